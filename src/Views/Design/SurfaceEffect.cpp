/*
 * Draws a widget together with its shadow, fade and decoration. Callers obtain the effect through
 * of, which installs it and lets it watch its widget's events; the setters then store values and
 * ask for a repaint. Qt takes the area to cover from boundingRectFor and calls draw to fill it.
 * updateNesting switches an effect off while an ancestor carries one, and is run again whenever
 * that may have changed.
 */
#include "Views/Design/SurfaceEffect.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "Views/Design/SurfacePainter.h"

namespace melko {

SurfaceEffect::SurfaceEffect(QObject* parent) : QGraphicsEffect(parent) {}

void SurfaceEffect::setShadow(const ShadowStyle& shadow, double cornerRadius, QMarginsF plateInsets) {
    if (shadow == m_shadow && cornerRadius == m_cornerRadius && plateInsets == m_insets) return;
    m_shadow = shadow;
    m_cornerRadius = cornerRadius;
    m_insets = plateInsets;
    // Qt keeps the bounding rectangle it last computed, so without this call a larger shadow would
    // be cut off at the old edge.
    updateBoundingRect();
    update();
}

void SurfaceEffect::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity) return;
    m_opacity = opacity;
    update();
}

// std::function objects cannot be compared, so unlike the other setters this one repaints on every
// call.
void SurfaceEffect::setDecoration(Decoration overlay, double margin) {
    m_overlay = std::move(overlay);
    m_overlayMargin = margin;
    updateBoundingRect();
    update();
}

SurfaceEffect* SurfaceEffect::of(QWidget* widget) {
    if (auto* existing = qobject_cast<SurfaceEffect*>(widget->graphicsEffect())) return existing;
    auto* effect = new SurfaceEffect(widget);
    // The widget takes ownership, and a graphics effect of another class that it already carried
    // is deleted.
    widget->setGraphicsEffect(effect);
    widget->installEventFilter(effect);
    effect->updateNesting(widget);
    // Effects already inside this widget are now nested.
    for (auto* inner : widget->findChildren<QWidget*>())
        if (auto* innerEffect = qobject_cast<SurfaceEffect*>(inner->graphicsEffect()))
            innerEffect->updateNesting(inner);
    return effect;
}

void SurfaceEffect::releaseIfPlain(QWidget* widget) {
    auto* effect = qobject_cast<SurfaceEffect*>(widget->graphicsEffect());
    if (!effect || effect->m_opacity < 1.0 || effect->m_overlay) return;
    if (effect->m_shadow.color.isValid() && effect->m_shadow.color.alpha() > 0) return;
    widget->setGraphicsEffect(nullptr);  // deletes it
    // Must follow the removal, since updateNesting looks at the effects the ancestors carry at
    // that moment.
    for (auto* inner : widget->findChildren<QWidget*>())
        if (auto* innerEffect = qobject_cast<SurfaceEffect*>(inner->graphicsEffect()))
            innerEffect->updateNesting(inner);
}

void SurfaceEffect::updateNesting(QWidget* widget) {
    bool nested = false;
    // The walk starts at the parent, so the widget's own effect does not count; any class of
    // effect on an ancestor does.
    for (QWidget* ancestor = widget->parentWidget(); ancestor && !nested; ancestor = ancestor->parentWidget())
        nested = ancestor->graphicsEffect() != nullptr;
    setEnabled(!nested);
}

bool SurfaceEffect::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::ParentChange) && watched->isWidgetType())
        updateNesting(static_cast<QWidget*>(watched));
    return QGraphicsEffect::eventFilter(watched, event);
}

QRectF SurfaceEffect::boundingRectFor(const QRectF& rect) const {
    QRectF result = rect;
    if (m_overlay)
        result = result.marginsAdded(QMarginsF(m_overlayMargin, m_overlayMargin, m_overlayMargin, m_overlayMargin));
    if (!m_shadow.color.isValid() || m_shadow.color.alpha() == 0) return result;
    const QRectF plate = rect.marginsRemoved(m_insets);
    // For a widget of 100 by 50 at the origin, without insets and with shadowCard, the area runs
    // from (-22, -12) to (122, 82).
    return result.united(plate.marginsAdded(QMarginsF(SurfacePainter::shadowMargins(m_shadow))));
}

// The order of the calls is the stacking: shadow, lower decoration, widget, upper decoration.
void SurfaceEffect::draw(QPainter* painter) {
    painter->save();
    if (m_opacity < 1.0) painter->setOpacity(painter->opacity() * m_opacity);
    if (m_shadow.color.isValid() && m_shadow.color.alpha() > 0) {
        const QRectF plate = sourceBoundingRect(Qt::LogicalCoordinates).marginsRemoved(m_insets);
        SurfacePainter::paintShadow(*painter, plate, m_cornerRadius, m_shadow);
    }
    if (m_overlay) m_overlay(*painter, sourceBoundingRect(Qt::LogicalCoordinates), false);
    drawSource(painter);
    if (m_overlay) m_overlay(*painter, sourceBoundingRect(Qt::LogicalCoordinates), true);
    painter->restore();
}

}  // namespace melko
