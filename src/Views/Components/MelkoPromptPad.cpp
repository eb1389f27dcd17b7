/*
 * Builds a clickable card whose look is blended between a resting and a hovered state. Enter and
 * leave events set the target, an animation moves m_hover towards it, and each step asks for a
 * repaint. The plate is painted by the widget and its shadows by a decoration on the surface
 * effect, both reading the same m_hover so that they move together.
 */
#include "Views/Components/MelkoPromptPad.h"

#include <QPainter>

#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/SurfaceEffect.h"
#include "Views/Design/SurfacePainter.h"

namespace melko {

namespace {
constexpr double kRadius = 20;
}

MelkoPromptPad::MelkoPromptPad(const QString& icon, const QString& title, const QString& subtitle,
                               std::function<void()> action, QWidget* parent)
    : MelkoTapButton(0.84, parent), m_action(std::move(action)) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(104);
    // The ring follows the card's corners, clear of its icons and texts.
    FocusRing::of(this)->setRadius(kRadius);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->setContentsMargins(12, 12, 12, 12);
    contentLayout()->addLayout(column);

    auto* iconRow = new QHBoxLayout;
    iconRow->addWidget(
        new MelkoSymbol(icon, MelkoTheme::textStyleSpec(TextStyle::title3).pointSize, MelkoTheme::accentBright()));
    iconRow->addStretch(1);
    iconRow->addWidget(new MelkoSymbol(QStringLiteral("arrow.up.forward"),
                                       MelkoTheme::textStyleSpec(TextStyle::caption).pointSize,
                                       MelkoTheme::accentBright()));
    column->addLayout(iconRow);
    m_title = new MelkoText(title, MelkoTheme::font(TextStyle::headline), MelkoTheme::textPrimary());
    m_title->setWrap(true);
    column->addWidget(m_title);
    m_subtitle = new MelkoText(subtitle, MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary());
    m_subtitle->setWrap(true);
    column->addWidget(m_subtitle);
    column->addStretch(1);
    setAccessibleName(title);

    // An empty action is allowed: the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
    // Both shadows (card and surface) under the plate, crossfaded by the hover.
    QPointer<MelkoPromptPad> self(this);
    SurfaceEffect::of(this)->setDecoration(
        [self](QPainter& painter, const QRectF& rect, bool above) {
            // The decoration tells its passes apart by this flag; drawing in the one above would
            // lay the shadows over the plate.
            if (!self || above) return;
            const double h = self->m_hover;
            painter.save();
            // The weights add up to 1: at a hover of 0.25 the resting shadows are drawn at 0.75
            // and the hovered ones at 0.25.
            for (const auto& [weight, hovered] : {std::pair{1.0 - h, false}, std::pair{h, true}}) {
                // Also skips a negative weight, as when a hover of 1.05 leaves the resting side at
                // -0.05.
                if (weight <= 0.001) continue;
                painter.setOpacity(weight);
                const ShadowStyle card = hovered ? ShadowStyle{withOpacity(Qt::black, 0.26), 20, 12}
                                                 : ShadowStyle{withOpacity(Qt::black, 0.16), 10, 6};
                SurfacePainter::paintShadow(painter, rect, kRadius, card);
                SurfacePainter::paintShadow(painter, rect, kRadius, promptCardSpec(hovered).shadow);
            }
            painter.restore();
        },
        36);
}

int MelkoPromptPad::heightForWidth(int width) const {
    // The floor repeats the minimum height set in the constructor; change the two together.
    return std::max(104, contentLayout()->heightForWidth(width));
}

void MelkoPromptPad::setHovering(bool hovering) {
    // A repeated call with the same state must not start the animation again.
    if (hovering == m_hovering) return;
    m_hovering = hovering;
    QPointer<MelkoPromptPad> self(this);
    MelkoMotion::animate(this, m_hover, hovering ? 1.0 : 0.0, MelkoMotion::springDurationMs(0.28),
                         MelkoMotion::spring(), [self](const QVariant& v) {
                             if (!self) return;
                             self->m_hover = v.toDouble();
                             self->update();
                             // The shadows are painted through the effect, so it is asked to
                             // redraw along with the plate.
                             if (auto* effect = self->graphicsEffect()) effect->update();
                         });
}

void MelkoPromptPad::enterEvent(QEnterEvent* event) {
    MelkoTapButton::enterEvent(event);
    setHovering(true);
}

void MelkoPromptPad::leaveEvent(QEvent* event) {
    MelkoTapButton::leaveEvent(event);
    setHovering(false);
}

void MelkoPromptPad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF plate = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    // Progress outside 0 to 1 would be no valid blend, so 1.05 paints as fully hovered.
    const double h = std::clamp(m_hover, 0.0, 1.0);
    // The resting plate stays at full opacity underneath until the hovered one covers it. Fading
    // both would let the background through: two solid plates at 0.5 cover only 0.75.
    if (h < 1.0) SurfacePainter::paint(painter, plate, kRadius, promptCardSpec(false), false);
    if (h > 0.0) {
        painter.setOpacity(h);
        SurfacePainter::paint(painter, plate, kRadius, promptCardSpec(true), false);
    }
}

}  // namespace melko
