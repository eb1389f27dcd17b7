#pragma once
// What a panel or control surface draws, as data: fill, strokes, seam, rails,
// highlight, scan lines and shadow. Pure functions turn a style and its state
// into a spec; `SurfacePainter` draws any spec.

#include <array>
#include <optional>

#include "Views/Design/MelkoTheme.h"

namespace melko {

enum class MelkoPanelStyle { surface, raised, inset, accent, brass, display, sidebar };
inline constexpr std::array<MelkoPanelStyle, 7> allPanelStyles = {
    MelkoPanelStyle::surface, MelkoPanelStyle::raised,  MelkoPanelStyle::inset,  MelkoPanelStyle::accent,
    MelkoPanelStyle::brass,   MelkoPanelStyle::display, MelkoPanelStyle::sidebar};
const char* panelStyleName(MelkoPanelStyle style);

struct SurfaceRails {
    QColor top;
    QColor bottom;
    bool operator==(const SurfaceRails&) const = default;
};

struct SurfaceSpec {
    MelkoGradient fill;
    QColor border;
    double borderWidth = 1.0;
    std::optional<QColor> innerSeam;  // 0.8 wide, inset 4
    std::optional<SurfaceRails> rails;
    double highlightOpacity = 0.14;
    double highlightBlur = 0.4;
    bool scanLines = false;
    ShadowStyle shadow;
    // Panels clip every layer to the outline (only the inner half of a stroke
    // shows); control surfaces leave the whole border visible.
    bool clipsToOutline = true;
    bool operator==(const SurfaceSpec&) const = default;
};

// The panel of a style, selected or not, with the selection tint.
SurfaceSpec panelSpec(MelkoPanelStyle style, bool selected, const QColor& selectionTint = MelkoTheme::accent());

// The six control surfaces.
SurfaceSpec accentControlSpec(bool isPressed, bool isEmphasized);
SurfaceSpec promptCardSpec(bool isHovered);
SurfaceSpec railControlSpec(bool isHovered);
SurfaceSpec selectableRowSpec(bool isSelected, const QColor& selectionTint, bool usesProminentSelection);
SurfaceSpec textInputSpec(bool isFocused, const QColor& selectionTint);
SurfaceSpec accentBubbleSpec();

}  // namespace melko
