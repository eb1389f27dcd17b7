#pragma once
// A system-symbol icon at a size, tinted; an unknown name draws nothing.

#include <QColor>
#include <QWidget>

namespace melko {

class MelkoSymbol : public QWidget {
    Q_OBJECT
public:
    // `frameWidth` widens the box the symbol is centred in (0: the symbol's size).
    MelkoSymbol(QString name, double pointSize, QColor color, double frameWidth = 0, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    void setColor(const QColor& color);
    // Degrees, clockwise, about the centre.
    void setRotation(double degrees);
    double rotation() const { return m_rotation; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_size;
    QColor m_color;
    double m_frameWidth;
    double m_rotation = 0;
};

}  // namespace melko
