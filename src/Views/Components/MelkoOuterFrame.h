#pragma once
// The rounded frame drawn behind the main window's console: a dark gradient
// plate, a gradient rim, an inner hairline, and a shadow under the whole.

#include <QWidget>

namespace melko {

class MelkoOuterFrame : public QWidget {
    Q_OBJECT
public:
    explicit MelkoOuterFrame(QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace melko
