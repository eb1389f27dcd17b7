/*
 * Draws a styled surface behind a padded column layout. Style, selection and tint are the state,
 * and spec() derives the look from them on every call. Painting reads it directly, but the shadow
 * belongs to a separate effect and has to be handed over again after each change.
 */
#include "Views/Components/MelkoPanel.h"

#include <QPainter>

#include "Views/Design/SurfaceEffect.h"
#include "Views/Design/SurfacePainter.h"

namespace melko {

MelkoPanel::MelkoPanel(MelkoPanelStyle style, bool selected, double padding, double cornerRadius, QWidget* parent)
    : QWidget(parent),
      m_style(style),
      m_selected(selected),
      m_radius(cornerRadius),
      m_tint(MelkoTheme::accent()),
      m_layout(new QVBoxLayout(this)) {
    // Layout margins are whole numbers, so a padding of 11.5 becomes 12.
    const int p = int(std::lround(padding));
    m_layout->setContentsMargins(p, p, p, p);
    m_layout->setSpacing(0);
    applyShadow();
}

SurfaceSpec MelkoPanel::spec() const {
    return panelSpec(m_style, m_selected, m_tint);
}

void MelkoPanel::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    applyShadow();
    update();
}

void MelkoPanel::setSelectionTint(const QColor& tint) {
    m_tint = tint;
    applyShadow();
    update();
}

void MelkoPanel::applyShadow() {
    // A setter that changes what spec() depends on must call this as well as update(), or the old
    // shadow stays.
    SurfaceEffect::of(this)->setShadow(spec().shadow, m_radius);
}

void MelkoPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SurfacePainter::paint(painter, QRectF(rect()), m_radius, spec(), false);
}

MelkoPanel* melkoPanel(QWidget* content, MelkoPanelStyle style, bool selected, double padding, double cornerRadius) {
    auto* panel = new MelkoPanel(style, selected, padding, cornerRadius);
    // The layout makes the panel the content's parent, so deleting the panel deletes the content
    // too. The panel itself has no parent until the caller gives it one.
    panel->contentLayout()->addWidget(content);
    return panel;
}

MelkoPanel* melkoCard(QWidget* content, bool selected) {
    return melkoPanel(content, MelkoPanelStyle::surface, selected, 16, 20);
}

}  // namespace melko
