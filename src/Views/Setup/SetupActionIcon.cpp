/*
 * Maps a button's role to the system symbol name that the Setup panes put on it.
 */
#include "Views/Setup/SetupActionIcon.h"

namespace melko {

std::string setupActionIcon(const SetupPaneAction& action) {
    switch (action.role) {
    case SetupPaneActionRole::refreshStatus: return "arrow.clockwise";
    case SetupPaneActionRole::combinedInstall:
    case SetupPaneActionRole::remoteScriptInstall:
    case SetupPaneActionRole::vst3Install: return "square.and.arrow.down";
    case SetupPaneActionRole::grantAccessibility: return "lock.open";
    case SetupPaneActionRole::enableAllInAbleton: return "gear.badge.checkmark";
    case SetupPaneActionRole::enableVST3InAbleton: return "puzzlepiece.extension.fill";
    case SetupPaneActionRole::openAppManagementSettings: return "app.badge";
    case SetupPaneActionRole::goToAbletonDetection: return "arrow.left";
    }
    // Reached only by a value outside the listed roles; the caller then gets an empty name.
    return {};
}

}  // namespace melko
