/*
 * Maps each tone that the Session display logic names to a theme colour, so that logic needs no
 * colours of its own.
 */
#include "Views/Session/SessionColors.h"

#include "Views/Design/MelkoTheme.h"

namespace melko {

QColor sessionColor(SessionTone tone) {
    switch (tone) {
    case SessionTone::accent: return MelkoTheme::accent();
    case SessionTone::accentBright: return MelkoTheme::accentBright();
    case SessionTone::info: return MelkoTheme::info();
    case SessionTone::success: return MelkoTheme::success();
    case SessionTone::warning: return MelkoTheme::warning();
    case SessionTone::error: return MelkoTheme::error();
    case SessionTone::textSecondary: return MelkoTheme::textSecondary();
    case SessionTone::textTertiary: return MelkoTheme::textTertiary();
    }
    // Reached only by a value outside the listed tones; it gives a usable colour.
    return MelkoTheme::info();
}

}  // namespace melko
