#pragma once
// Draws any surface spec with QPainter: rounded outline, gradient fill, border,
// seam, rails, masked edge highlight, scan lines, and a drop shadow taken from a
// cache keyed by size, radius, blur and colour (the blur runs once per key).

#include <QImage>
#include <QMargins>
#include <QPainterPath>

#include "Views/Design/SurfaceSpec.h"

class QPainter;

namespace melko {

class SurfacePainter {
public:
    // The rounded outline of a surface.
    static QPainterPath outline(const QRectF& rect, double cornerRadius);

    // The whole surface in `rect`, its shadow first when `withShadow` (the
    // shadow reaches outside `rect` by `shadowMargins`).
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius, const SurfaceSpec& spec,
                      bool withShadow = true);
    // The drop shadow of a rounded plate in `rect`.
    static void paintShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const ShadowStyle& shadow);
    // How far a shadow reaches beyond its plate on each side.
    static QMargins shadowMargins(const ShadowStyle& shadow);

    // The keyboard's focus ring inside `box`, its outer edge rounded by `cornerRadius`
    // (a circle or a capsule when that is half the box's side): the bright line along
    // the edge, the dark one inside it, `focusRingWidth` deep in all. Drawn at full
    // opacity whatever the painter's.
    static constexpr double focusRingWidth = 4;
    static void paintFocusRing(QPainter& painter, const QRectF& box, double cornerRadius);

    // The plate behind the secondary and accessory buttons: the selected panel
    // of `style` (dimmed while pressed) with a bevel and two hairlines, except
    // for the accent style.
    static void paintSkinnedButtonPlate(QPainter& painter, const QRectF& rect, MelkoPanelStyle style, bool isPressed,
                                        bool withShadow = true);

    // The blurred shadow image of a plate of `size` (for tests and the bench):
    // the plate sits at (margin, margin) in it.
    static QImage shadowImage(QSize size, double cornerRadius, double blur, const QColor& color, int* margin = nullptr);
    // The same image blurred whole, as shadowImage does only for a plate small
    // enough (a larger one repeats the straight middle of a smaller one's).
    static QImage blurredShadow(QSize size, double cornerRadius, double blur, const QColor& color);
    // How often a shadow was blurred since the start (cache misses).
    static int shadowBlurCount();
    static void clearShadowCache();
};

}  // namespace melko
