#pragma once
// A word in a tinted capsule: caption bold in the colour, fill at 0.14, outline at 0.4.

#include <QColor>
#include <QWidget>

namespace melko {

class MelkoBadgeCapsule : public QWidget {
    Q_OBJECT
public:
    MelkoBadgeCapsule(QString text, QColor color, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

}  // namespace melko
