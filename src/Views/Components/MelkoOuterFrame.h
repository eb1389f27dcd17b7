#pragma once
// The rounded frame drawn behind the main window's console: a dark gradient
// plate, a gradient rim, an inner hairline, and a shadow under the whole. The
// shadow stays inside the widget: the plate is inset by `shadowMargins()`.

#include <QMargins>
#include <QWidget>

namespace melko {

class MelkoOuterFrame : public QWidget {
    Q_OBJECT
public:
    explicit MelkoOuterFrame(QWidget* parent = nullptr);
    // Draws the plate in `rect` (its shadow reaches outside it).
    static void paint(QPainter& painter, const QRectF& rect);
    static QMargins shadowMargins();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace melko
