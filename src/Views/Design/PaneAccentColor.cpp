/*
 * Picks the palette colour for a pane accent: accent takes the bright variant, while neutral and
 * any value outside the enumeration share the secondary text colour.
 */
#include "Views/Design/PaneAccentColor.h"

#include "Views/Design/MelkoTheme.h"

namespace melko {

QColor paneAccentColor(PaneAccent accent) {
    switch (accent) {
    case PaneAccent::info: return MelkoTheme::info();
    case PaneAccent::success: return MelkoTheme::success();
    case PaneAccent::warning: return MelkoTheme::warning();
    case PaneAccent::accent: return MelkoTheme::accentBright();
    case PaneAccent::neutral: return MelkoTheme::textSecondary();
    case PaneAccent::error: return MelkoTheme::error();
    }
    return MelkoTheme::textSecondary();
}

}  // namespace melko
