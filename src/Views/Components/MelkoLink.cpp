/*
 * Sizes a button to its own text and paints it as a link. The fixed size policy keeps the box at
 * sizeHint() in a layout, and paintEvent() reads colour and underline afresh from the pressed and
 * hover state.
 */
#include "Views/Components/MelkoLink.h"

#include <cmath>

#include <QPainter>

#include "Views/Components/FocusRing.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

MelkoLink::MelkoLink(const QString& text, const QFont& font, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Qt then repaints on enter and leave, which the hover underline relies on.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
    // Its box is its text: the keyboard's ring runs around it, not through its letters.
    FocusRing::of(this)->setOutset(5);
    FocusRing::of(this)->setRadius(4);
}

QColor MelkoLink::color() const {
    return isDown() ? withOpacity(MelkoTheme::accentBright(), 0.7) : MelkoTheme::accentBright();
}

QSize MelkoLink::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up: a text 40.2 wide gets 41, so its end is not cut off.
    return {int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height()))};
}

void MelkoLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont f = font();
    f.setUnderline(isUnderlined());
    painter.setFont(f);
    painter.setPen(color());
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace melko
