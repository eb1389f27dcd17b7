/*
 * Turns a panel style or a control's state into a SurfaceSpec value. Panels go through panelSpec,
 * which copies a row of a static table and lays the selection's border and shadow over it. Control
 * surfaces skip the table: their functions pick fill, border and shadow from the flags and hand
 * them to control(), which sets what they share. The colour helpers read the theme at the time of
 * the call, whereas the table keeps the colours it was first built with.
 */
#include "Views/Design/SurfaceSpec.h"

namespace melko {

namespace {

QColor white(double opacity) {
    return withOpacity(Qt::white, opacity);
}
QColor black(double opacity) {
    return withOpacity(Qt::black, opacity);
}

// The table fills these fields by position, so moving or inserting one shifts the values of the
// rows. `fill` is a function, called anew for each spec, while the colours are stored values.
struct PanelRow {
    MelkoPanelStyle style;
    const MelkoGradient& (*fill)();
    QColor border;
    std::optional<QColor> seam;
    std::optional<SurfaceRails> rails;
    double highlight;
    bool scanLines;
    QColor shadow;
    double shadowRadius;
    double shadowY;
};

const std::vector<PanelRow>& panelTable() {
    using namespace MelkoTheme;
    // Built once, on the first call. The rows must stand in the order of MelkoPanelStyle because
    // panelSpec uses the enum value as the index: brass is 4, so it must be the fifth row.
    static const std::vector<PanelRow> table = {
        {MelkoPanelStyle::surface, panelGradient, border(), {}, {}, 0.14, false, shadowCard().color, 20, 10},
        {MelkoPanelStyle::raised, raisedGradient, border(), {}, {}, 0.14, false, shadowCard().color, 20, 10},
        {MelkoPanelStyle::inset, insetGradient, border(), black(0.18), SurfaceRails{white(0.06), black(0.18)}, 0.14,
         false, shadowCard().color, 20, 10},
        {MelkoPanelStyle::accent, accentGradient, white(0.18), white(0.14), SurfaceRails{white(0.16), black(0.22)},
         0.22, false, withOpacity(accent(), 0.16), 16, 10},
        {MelkoPanelStyle::brass, brassGradient, withOpacity(brass(), 0.38), black(0.18),
         SurfaceRails{white(0.16), black(0.18)}, 0.22, false, shadowCard().color, 20, 10},
        {MelkoPanelStyle::display, displayGradient, withOpacity(teal(), 0.28), withOpacity(teal(), 0.18),
         SurfaceRails{withOpacity(teal(), 0.12), black(0.28)}, 0.10, true, withOpacity(teal(), 0.10), 10, 4},
        {MelkoPanelStyle::sidebar, sidebarGradient, border(), {}, {}, 0.14, false, shadowCard().color, 20, 10},
    };
    return table;
}

// Seam, rails and scan lines stay at the spec's defaults, so a control has none. Clipping is off,
// which leaves a 1.2 border visible at its full width.
SurfaceSpec control(MelkoGradient fill, QColor border, double width, double highlight, ShadowStyle shadow) {
    SurfaceSpec spec;
    spec.fill = std::move(fill);
    spec.border = border;
    spec.borderWidth = width;
    spec.highlightOpacity = highlight;
    spec.highlightBlur = 0.3;
    spec.shadow = shadow;
    spec.clipsToOutline = false;
    return spec;
}

MelkoGradient diagonal(std::vector<QColor> colors) {
    return {std::move(colors), UnitPoint::topLeading, UnitPoint::bottomTrailing};
}
MelkoGradient vertical(std::vector<QColor> colors) {
    return {std::move(colors), UnitPoint::top, UnitPoint::bottom};
}
QColor accentAt(double o) {
    return withOpacity(MelkoTheme::accent(), o);
}
QColor brightAt(double o) {
    return withOpacity(MelkoTheme::accentBright(), o);
}
QColor copperAt(double o) {
    return withOpacity(MelkoTheme::copper(), o);
}
QColor raisedAt(double o) {
    return withOpacity(MelkoTheme::backgroundRaised(), o);
}
QColor surfaceAt(double o) {
    return withOpacity(MelkoTheme::backgroundSurface(), o);
}

}  // namespace

const char* panelStyleName(MelkoPanelStyle style) {
    // Indexed by the enum value, so a new style needs its name at the same position.
    static constexpr std::array<const char*, 7> names = {"surface", "raised",  "inset",  "accent",
                                                         "brass",   "display", "sidebar"};
    return names[static_cast<std::size_t>(style)];
}

SurfaceSpec panelSpec(MelkoPanelStyle style, bool selected, const QColor& selectionTint) {
    const PanelRow& row = panelTable()[static_cast<std::size_t>(style)];
    const bool display = style == MelkoPanelStyle::display;
    SurfaceSpec spec;
    spec.fill = row.fill();
    // Selection replaces the row's border colour with the tint, much fainter on the display style
    // (0.34 against 0.8). As panels clip to the outline, the 1.4 stroke shows about 0.7 of its
    // width.
    spec.border = selected ? withOpacity(selectionTint, display ? 0.34 : 0.8) : row.border;
    spec.borderWidth = selected ? 1.4 : 1.0;
    spec.innerSeam = row.seam;
    spec.rails = row.rails;
    spec.highlightOpacity = row.highlight;
    spec.highlightBlur = 0.4;
    spec.scanLines = row.scanLines;
    // Selection recolours the shadow but keeps the row's radius and offset, so the panel's shadow
    // margins don't change with it.
    spec.shadow = {selected ? withOpacity(selectionTint, display ? 0.14 : 0.22) : row.shadow, row.shadowRadius,
                   row.shadowY};
    spec.clipsToOutline = true;
    return spec;
}

SurfaceSpec accentControlSpec(bool isPressed, bool isEmphasized) {
    // Pressed wins over emphasized: the second flag is not looked at here. Otherwise emphasis
    // alters just the first gradient stop and the shadow's opacity.
    if (isPressed)
        return control(diagonal({accentAt(0.96), copperAt(0.96)}), white(0.12), 1.0, 0.08, {accentAt(0.14), 6, 3});
    return control(diagonal({brightAt(isEmphasized ? 1.0 : 0.96), accentAt(0.98), copperAt(0.94)}), white(0.20), 1.1,
                   0.18, {accentAt(isEmphasized ? 0.30 : 0.22), 14, 8});
}

SurfaceSpec promptCardSpec(bool isHovered) {
    if (isHovered)
        return control(vertical({raisedAt(0.94), surfaceAt(0.96)}), white(0.14), 1.2, 0.12, {black(0.24), 18, 10});
    return control(vertical({raisedAt(0.88), surfaceAt(0.92)}), white(0.08), 1.0, 0.08, {black(0.14), 10, 6});
}

SurfaceSpec railControlSpec(bool isHovered) {
    if (isHovered)
        return control(vertical({raisedAt(0.96), surfaceAt(0.98)}), accentAt(0.28), 1.2, 0.12, {black(0.18), 14, 5});
    return control(vertical({raisedAt(0.84), surfaceAt(0.92)}), white(0.08), 1.0, 0.08, {black(0.10), 8, 5});
}

SurfaceSpec selectableRowSpec(bool isSelected, const QColor& selectionTint, bool usesProminentSelection) {
    if (!isSelected)
        return control(vertical({raisedAt(0.92), surfaceAt(0.98)}), white(0.08), 1.0, 0.08, {black(0.10), 8, 4});
    // The prominent form takes its fill from the accent colours, so `selectionTint` reaches just
    // its shadow. The plain selected form below uses the tint for border and shadow, and an
    // unselected row ignores both the tint and the prominence flag.
    if (usesProminentSelection)
        return control(diagonal({brightAt(0.98), accentAt(0.98), copperAt(0.94)}), white(0.18), 1.2, 0.14,
                       {withOpacity(selectionTint, 0.18), 14, 6});
    return control(vertical({raisedAt(0.98), surfaceAt(0.98)}), withOpacity(selectionTint, 0.52), 1.2, 0.14,
                   {withOpacity(selectionTint, 0.10), 14, 6});
}

SurfaceSpec textInputSpec(bool isFocused, const QColor& selectionTint) {
    // Shared by both states: focus shows in the border, highlight and shadow, not in the fill.
    const MelkoGradient fill =
        vertical({withOpacity(MelkoTheme::backgroundDisplay(), 0.98), withOpacity(MelkoTheme::backgroundWell(), 0.94)});
    if (isFocused)
        return control(fill, withOpacity(selectionTint, 0.34), 1.3, 0.12, {withOpacity(selectionTint, 0.14), 12, 4});
    return control(fill, white(0.08), 1.0, 0.08, {withOpacity(selectionTint, 0.06), 7, 4});
}

SurfaceSpec accentBubbleSpec() {
    return control(diagonal({brightAt(0.98), accentAt(0.98), copperAt(0.94)}), white(0.18), 1.0, 0.14,
                   {accentAt(0.18), 12, 6});
}

}  // namespace melko
