#pragma once
// The drawn art behind the window's content: the window gradient, two soft
// glows, faint hairlines and a group of faint tilted bars.

#include <QWidget>

namespace melko {

class MelkoInstrumentBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit MelkoInstrumentBackdrop(QWidget* parent = nullptr);

    // Draws the backdrop over `rect`.
    static void paint(QPainter& painter, const QRectF& rect);
    // The end radii of the accent and teal glows for a width.
    static double accentGlowRadius(double width);
    static double tealGlowRadius(double width);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace melko
