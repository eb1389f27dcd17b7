#pragma once
// A box on a flat tint: its content (a vertical stack) padded, on a rounded
// rectangle of one colour, optionally outlined. The notices, result and error
// banners of the setup screens.

#include <QColor>
#include <QVBoxLayout>
#include <QWidget>

namespace melko {

class TintedPanel : public QWidget {
    Q_OBJECT
public:
    // `fill` as drawn (give it its opacity); `padding` on every edge.
    TintedPanel(QColor fill, double cornerRadius = 20, int padding = 12, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_layout; }
    QColor fill() const { return m_fill; }
    void setFill(const QColor& fill);
    // A line of `width` points along the edge; a transparent colour draws none.
    void setOutline(const QColor& color, double width);
    QColor outline() const { return m_outline; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_outline = Qt::transparent;
    double m_outlineWidth = 0;
    double m_radius;
    QVBoxLayout* m_layout;
};

}  // namespace melko
