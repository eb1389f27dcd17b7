#include "Models/Automation/AutomationWindows.h"

namespace melko {

WindowLayout sideBySideLayout(const QRectF& screen, const QRectF& visible) {
    WindowLayout layout;
    const double half = visible.width() * 0.5;
    layout.melkoFrame = QRectF(visible.left(), visible.top(), half, visible.height());
    // Live's window is addressed from the top left: its top edge is the top of the visible frame.
    layout.abletonPosition = QPointF(visible.left() + half, screen.height() - (visible.top() + visible.height()));
    layout.abletonSize = QSizeF(half, visible.height());
    return layout;
}

}  // namespace melko
