/*
 * Paints a rounded plate with its shadow, rim and hairline, in that order, so each layer lies over
 * the one before. The painting is static and takes any painter and rectangle; the widget's own
 * paintEvent() calls it with its box less the shadow margins.
 */
#include "Views/Components/MelkoOuterFrame.h"

#include <QPainter>

#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfacePainter.h"

namespace melko {

MelkoOuterFrame::MelkoOuterFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {
// Both shadowMargins() and paint() read this one style, so the inset follows the shadow when the
// style changes.
const ShadowStyle& frameShadow() {
    static const ShadowStyle shadow{withOpacity(Qt::black, 0.36), 16, 8};
    return shadow;
}
}  // namespace

QMargins MelkoOuterFrame::shadowMargins() {
    return SurfacePainter::shadowMargins(frameShadow());
}

void MelkoOuterFrame::paint(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    SurfacePainter::paintShadow(painter, rect, 24, frameShadow());
    const MelkoGradient plate{
        {withOpacity(Qt::black, 0.85), MelkoTheme::backgroundDeep(), withOpacity(Qt::black, 0.92)},
        UnitPoint::topLeading,
        UnitPoint::bottomTrailing};
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate.over(rect));
    painter.drawPath(SurfacePainter::outline(rect, 24));
    const MelkoGradient rim{{withOpacity(MelkoTheme::accentBright(), 0.45), withOpacity(Qt::white, 0.08),
                             withOpacity(MelkoTheme::teal(), 0.18)},
                            UnitPoint::topLeading,
                            UnitPoint::bottomTrailing};
    painter.setPen(QPen(QBrush(rim.over(rect)), 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width of 2, with the radius 1 less (24 to 23), so the stroke's outer
    // edge meets the plate's edge.
    painter.drawPath(SurfacePainter::outline(rect.adjusted(1, 1, -1, -1), 23));
    painter.setPen(QPen(withOpacity(Qt::white, 0.05), 1));
    // The half pixel keeps the 1 wide line crisp: in a whole-numbered rect it covers exactly 5 to
    // 6 from the edge.
    painter.drawPath(SurfacePainter::outline(rect.adjusted(5.5, 5.5, -5.5, -5.5), 20));
    painter.restore();
}

void MelkoOuterFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect().marginsRemoved(shadowMargins())));
}

}  // namespace melko
