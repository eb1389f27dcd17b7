/*
 * Maps each badge severity to its theme colour through one switch; a value outside the named cases
 * falls back to the neutral colour.
 */
#include "Views/Shell/SidebarColors.h"

#include "Views/Design/MelkoTheme.h"

namespace melko {

QColor colorFor(BadgeSeverity severity) {
    switch (severity) {
    case BadgeSeverity::neutral: return MelkoTheme::textTertiary();
    case BadgeSeverity::info: return MelkoTheme::info();
    case BadgeSeverity::warning: return MelkoTheme::warning();
    case BadgeSeverity::success: return MelkoTheme::success();
    case BadgeSeverity::error: return MelkoTheme::error();
    }
    return MelkoTheme::textTertiary();
}

}  // namespace melko
