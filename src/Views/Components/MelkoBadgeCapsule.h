#pragma once
// A word in a tinted capsule: caption bold in the colour (or another font), padded
// 8 by 5, fill at 0.14, outline at 0.4 (or other opacities). Narrower than its
// text, it shortens it with an ellipsis.

#include <QColor>
#include <QFont>
#include <QWidget>

namespace melko {

class MelkoBadgeCapsule : public QWidget {
    Q_OBJECT
public:
    MelkoBadgeCapsule(QString text, QColor color, QWidget* parent = nullptr);
    MelkoBadgeCapsule(QString text, QColor color, const QFont& font, double outlineOpacity, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    void setFillOpacity(double opacity);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    double m_outlineOpacity = 0.4;
    double m_fillOpacity = 0.14;
};

}  // namespace melko
