#pragma once
// Every text, badge and button state of the Setup tab, made by `make` from one
// flat state; pure. The views lay it out and call back by the role of the button.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/PaneAccent.h"
#include "Models/Setup/SetupItem.h"

namespace melko {

// One row as shown; label, detail and accent always follow the status.
class SetupPaneItem {
public:
    SetupPaneItem(SetupItem item, std::string title, std::string subtitle, SetupItemStatus status);

    SetupItem item;
    std::string title;
    std::string subtitle;
    SetupItemStatus status;
    std::string statusLabel;
    std::optional<std::string> statusDetail;
    PaneAccent statusAccent;

    std::string id() const { return rawValue(item); }
    bool operator==(const SetupPaneItem&) const = default;
};

enum class SetupPaneActionRole {
    refreshStatus,
    combinedInstall,
    remoteScriptInstall,
    vst3Install,
    grantAccessibility,
    enableAllInAbleton,
    enableVST3InAbleton,
    openAppManagementSettings,
    goToAbletonDetection,
};

std::string rawValue(SetupPaneActionRole role);
// Exact text only.
std::optional<SetupPaneActionRole> setupPaneActionRoleFromRawValue(std::string_view raw);

struct SetupPaneAction {
    SetupPaneActionRole role = SetupPaneActionRole::refreshStatus;
    std::string title;
    std::optional<std::string> compactTitle;
    std::optional<std::string> help;  // the tooltip
    bool isBusy = false;
    bool isDisabled = false;
    bool operator==(const SetupPaneAction&) const = default;
};

struct SetupPaneModel {
    struct State {
        SetupItem selectedItem = SetupItem::abletonDetection;
        // A missing row counts as not done.
        std::map<SetupItem, SetupItemStatus> itemStatuses;
        bool isRefreshingInstallationStatus = false;
        bool requiresAdmin = false;
        bool isInstalling = false;
        bool installedScriptNeedsUpdate = false;
        bool installationComplete = false;
        bool isInstallingRemoteScript = false;
        bool isInstallingVST3 = false;
        bool vst3Installed = false;
        bool vst3NeedsUpdate = false;
        bool accessibilityGranted = false;
        bool isEnablingInAbleton = false;
        bool isEnablingVST3Plugins = false;
        bool controlSurfaceEnabled = false;
        bool vst3EnabledInAbleton = false;
    };

    std::string eyebrow;
    std::string sidebarTitle;
    std::string sidebarSubtitle;
    std::string remoteScriptLabel;
    SetupPaneItem selectedItem;
    std::vector<SetupPaneItem> items;  // always the four rows, in order
    SetupPaneAction refreshStatusAction;
    SetupPaneAction combinedInstallAction;
    SetupPaneAction remoteScriptInstallAction;
    SetupPaneAction vst3InstallAction;
    SetupPaneAction enableAllAction;
    SetupPaneAction enableVST3Action;
    SetupPaneAction appManagementAction;
    SetupPaneAction selectAbletonFirstAction;

    static SetupPaneModel make(const State& state);

    // The row of `items` for this item, or none.
    std::optional<SetupPaneItem> item(SetupItem which) const;

    static std::string title(SetupItem item);
    static std::string subtitle(SetupItem item);

    bool operator==(const SetupPaneModel&) const = default;
};

// The builders of the buttons, each usable on its own.
namespace SetupPaneActions {

SetupPaneAction refreshStatus(bool isRefreshing);
SetupPaneAction combinedInstall(bool isInstalling, bool requiresAdmin, bool needsUpdate);
SetupPaneAction remoteScriptInstall(bool isInstalling, bool isInstalled);
SetupPaneAction vst3Install(bool isInstalling, bool isInstalled);
// Without the Accessibility permission both enable buttons become its request.
SetupPaneAction enableAll(bool accessibilityGranted, bool isBusy, bool allEnabled);
SetupPaneAction enableVST3(bool accessibilityGranted, bool isBusy, bool isEnabled);

}  // namespace SetupPaneActions

}  // namespace melko
