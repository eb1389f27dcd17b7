#pragma once
// The effect a surfaced widget carries: its drop shadow drawn outside its own
// rectangle (from the painter's cache), and an opacity for reveal and press fades.
// A widget holds one graphics effect, so both live here.

#include <functional>

#include <QGraphicsEffect>
#include <QPointer>

#include "Views/Design/MelkoTheme.h"

namespace melko {

class SurfaceEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
public:
    explicit SurfaceEffect(QObject* parent = nullptr);

    // The plate lies in the widget's rectangle less `plateInsets`.
    void setShadow(const ShadowStyle& shadow, double cornerRadius, QMarginsF plateInsets = {});
    const ShadowStyle& shadow() const { return m_shadow; }
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

    // Drawn under (`above` false) and over the widget, reaching up to `margin`
    // beyond its rectangle (a status light's glow and pulse ring).
    using Decoration = std::function<void(QPainter&, const QRectF& widgetRect, bool above)>;
    void setDecoration(Decoration decoration, double margin);

    // The effect of `widget`, installed when it has none. Qt cannot draw an effect
    // inside another one, so an effect under an ancestor's stays off (the widget
    // is drawn plainly, without its shadow or fade).
    static SurfaceEffect* of(QWidget* widget);
    // Removes the effect of `widget` when it draws nothing of its own any more (fully
    // opaque, no shadow, no decoration), so that the effects inside it work again.
    static void releaseIfPlain(QWidget* widget);

    bool eventFilter(QObject* watched, QEvent* event) override;

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    void updateNesting(QWidget* widget);

    ShadowStyle m_shadow;
    double m_cornerRadius = 0;
    QMarginsF m_insets;
    double m_opacity = 1.0;
    Decoration m_overlay;
    double m_overlayMargin = 0;
};

}  // namespace melko
