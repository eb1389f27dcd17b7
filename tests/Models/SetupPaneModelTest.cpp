// The Setup tab's pane model: rows, badges and every button's state.

#include <gtest/gtest.h>

#include "Models/Setup/SetupPaneModel.h"

namespace melko {
namespace {

using Role = SetupPaneActionRole;
using Status = SetupItemStatus;

TEST(SetupItemStatus, BadgeLabelDetailAndAccentFollowTheCase) {
    struct Case {
        Status status;
        const char* label;
        // Filled for warning and error, the two cases that carry a text; the other three must give
        // no detail at all rather than an empty string.
        std::optional<std::string> detail;
        PaneAccent accent;
    };
    const Case cases[] = {
        {Status::warning("Not found"), "Attention", "Not found", PaneAccent::warning},
        {Status::error("Disk full"), "Blocked", "Disk full", PaneAccent::error},
        {Status::notDone(), "Pending", std::nullopt, PaneAccent::neutral},
        {Status::inProgress(), "In Progress", std::nullopt, PaneAccent::info},
        {Status::done(), "Ready", std::nullopt, PaneAccent::success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.status.badgeLabel(), c.label);
        EXPECT_EQ(c.status.detail(), c.detail);
        EXPECT_EQ(c.status.badgeAccent(), c.accent);
    }
    // Equality covers both the case and its text. The row comparisons further down rely on this to
    // tell one warning from another.
    EXPECT_EQ(Status::warning("a"), Status::warning("a"));
    EXPECT_NE(Status::warning("a"), Status::warning("b"));
    EXPECT_NE(Status::warning("a"), Status::error("a"));
}

TEST(SetupVocabulary, RawValuesRoundTripAndOnlyExactTextParses) {
    for (SetupItem item : allSetupItems) EXPECT_EQ(setupItemFromRawValue(rawValue(item)), item);
    EXPECT_EQ(rawValue(SetupItem::vst3Plugin), "vst3Plugin");
    // The loop casts each number from 0 up to goToAbletonDetection, so the roles must be numbered
    // without gaps and this one must stay last; a role placed after it would not be visited.
    for (int i = 0; i <= static_cast<int>(Role::goToAbletonDetection); ++i)
        EXPECT_EQ(setupPaneActionRoleFromRawValue(rawValue(static_cast<Role>(i))), static_cast<Role>(i));
    EXPECT_EQ(rawValue(Role::openAppManagementSettings), "openAppManagementSettings");
    // Parsing neither trims, ignores case nor accepts a prefix: the list holds an empty text, a
    // wrong first letter, a trailing space and the start of "vst3Plugin".
    for (const char* bad : {"", "AbletonDetection", "abletonDetection ", "vst3"}) {
        EXPECT_FALSE(setupItemFromRawValue(bad)) << bad;
        EXPECT_FALSE(setupPaneActionRoleFromRawValue(bad)) << bad;
    }
}

TEST(SetupPaneModel, RowsAreTheFourItemsInOrderWithMissingStatusesPending) {
    SetupPaneModel::State state;
    state.selectedItem = SetupItem::vst3Plugin;
    // Two of the four items get a status. The other two stay out of the map, and make() has to
    // fill them in as notDone instead of leaving their rows out.
    state.itemStatuses[SetupItem::abletonDetection] = Status::warning("Not found");
    state.itemStatuses[SetupItem::vst3Plugin] = Status::error("No bundle");
    const SetupPaneModel model = SetupPaneModel::make(state);

    ASSERT_EQ(model.items.size(), 4u);
    const char* titles[] = {"Ableton Detection", "Ableton Setup", "Install VST3 Plugin", "Enable VST3 in Ableton"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model.items[i].item, allSetupItems[i]);
        EXPECT_EQ(model.items[i].title, titles[i]);
        EXPECT_EQ(model.items[i].id(), rawValue(allSetupItems[i]));
        // Lookup by item must return the same row as lookup by position, which ties the order of
        // the rows to allSetupItems.
        EXPECT_EQ(model.item(allSetupItems[i]), model.items[i]);
    }
    EXPECT_EQ(model.items[0].statusLabel, "Attention");
    EXPECT_EQ(model.items[0].statusDetail, "Not found");
    EXPECT_EQ(model.items[1].status, Status::notDone());
    EXPECT_EQ(model.items[1].statusLabel, "Pending");
    EXPECT_EQ(model.items[1].statusAccent, PaneAccent::neutral);
    EXPECT_FALSE(model.items[1].statusDetail);
    // The selection is the complete row, not just the item's name, so the detail pane can show the
    // status label without another lookup.
    EXPECT_EQ(model.selectedItem, model.items[2]);
    EXPECT_EQ(model.selectedItem.statusLabel, "Blocked");
    EXPECT_EQ(SetupPaneModel::subtitle(SetupItem::abletonSetup),
              "Install the Remote Script and enable Melko as a control surface in Ableton.");

    EXPECT_EQ(model.eyebrow, "Setup Rack");
    EXPECT_EQ(model.sidebarTitle, "Signal Chain");
    EXPECT_EQ(model.remoteScriptLabel, "Ableton Remote Script:");
    // The fields are the role, the title, a shorter title, the help text, then busy and disabled.
    // Both navigation buttons have no short title or help and can be pressed whatever the statuses
    // are.
    const SetupPaneAction appManagement{
        Role::openAppManagementSettings, "Open App Management Settings", std::nullopt, std::nullopt, false, false};
    const SetupPaneAction goBack{
        Role::goToAbletonDetection, "Go to Ableton Detection", std::nullopt, std::nullopt, false, false};
    EXPECT_EQ(model.appManagementAction, appManagement);
    EXPECT_EQ(model.selectAbletonFirstAction, goBack);
}

struct ActionCase {
    SetupPaneAction actual;
    SetupPaneAction expected;
};

void expectActions(const std::vector<ActionCase>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index is part of the trace because titles repeat: "Installing..." is expected for
        // three different builders in one list.
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].expected.title);
        EXPECT_EQ(cases[i].actual, cases[i].expected);
    }
}

TEST(SetupPaneActions, InstallButtonsTitlesAndBusyFollowTheirOwnFlags) {
    using namespace SetupPaneActions;
    const std::optional<std::string> none;
    const std::string refreshHelp = "Re-scan Ableton, Remote Script, VST3, and control surface status.";
    // The flags of combinedInstall are installing, admin and update, in that order. Admin adds its
    // suffix to the long title but not to the short one: (false, true, true) gives "Update Melko
    // (Admin)" with "Update". The two single-component builders take installing and already
    // installed. A running action is both busy and disabled.
    expectActions({
        {refreshStatus(true), {Role::refreshStatus, "Refreshing...", "Refreshing...", refreshHelp, true, true}},
        {refreshStatus(false),
         {Role::refreshStatus, "Refresh Setup Status", "Check install", refreshHelp, false, false}},
        // Installing wins over update and admin.
        {combinedInstall(true, true, true),
         {Role::combinedInstall, "Installing...", "Installing...", none, true, true}},
        {combinedInstall(false, true, true),
         {Role::combinedInstall, "Update Melko (Admin)", "Update", none, false, false}},
        {combinedInstall(false, false, true), {Role::combinedInstall, "Update Melko", "Update", none, false, false}},
        {combinedInstall(false, true, false),
         {Role::combinedInstall, "Install Melko (Admin)", "Install", none, false, false}},
        {combinedInstall(false, false, false), {Role::combinedInstall, "Install Melko", "Install", none, false, false}},
        {remoteScriptInstall(true, true),
         {Role::remoteScriptInstall, "Installing...", "Installing...", none, true, true}},
        {remoteScriptInstall(false, true),
         {Role::remoteScriptInstall, "Update Remote Script", "Update", none, false, false}},
        {remoteScriptInstall(false, false),
         {Role::remoteScriptInstall, "Install Remote Script", "Install", none, false, false}},
        {vst3Install(true, false), {Role::vst3Install, "Installing...", "Installing...", none, true, true}},
        {vst3Install(false, true), {Role::vst3Install, "Update VST3 Plugin", "Update VST3", none, false, false}},
        {vst3Install(false, false), {Role::vst3Install, "Install VST3 Plugin", "Install VST3", none, false, false}},
    });
}

TEST(SetupPaneActions, EnableButtonsBecomeThePermissionRequestWithoutAccessibility) {
    using namespace SetupPaneActions;
    const std::optional<std::string> none;
    const SetupPaneAction grant{Role::grantAccessibility, "Grant Accessibility Permission", none, none, false, false};
    // The flags are permission, enabling and enabled, and the first that decides wins: (true,
    // true, true) is still "Enabling", not "Enabled". A finished button is disabled without being
    // busy, while a running one is both.
    expectActions({
        // Whatever the busy and enabled flags say.
        {enableAll(false, true, true), grant},
        {enableAll(false, false, false), grant},
        {enableVST3(false, true, true), grant},
        {enableAll(true, true, true), {Role::enableAllInAbleton, "Enabling Melko...", "Enabling...", none, true, true}},
        {enableAll(true, false, true), {Role::enableAllInAbleton, "All Enabled", "Enabled", none, false, true}},
        {enableAll(true, false, false), {Role::enableAllInAbleton, "Enable in Ableton", "Enable", none, false, false}},
        {enableVST3(true, true, true),
         {Role::enableVST3InAbleton, "Enabling VST3...", "Enabling...", none, true, true}},
        {enableVST3(true, false, true), {Role::enableVST3InAbleton, "VST3 Enabled", "Enabled", none, false, true}},
        {enableVST3(true, false, false),
         {Role::enableVST3InAbleton, "Enable VST3 in Ableton", "Enable VST3", none, false, false}},
    });
}

// How make() feeds the builders from the flat state.
TEST(SetupPaneModel, StateFlagsReachTheRightButtons) {
    // Permission is granted by default, since without it both enable buttons turn into the
    // permission request and their titles could not be tested. The change is applied afterwards,
    // so a case can take the permission away again. Each call starts from a new State, so no flag
    // carries over from the case before.
    const auto make = [](auto change) {
        SetupPaneModel::State state;
        state.accessibilityGranted = true;
        change(state);
        return SetupPaneModel::make(state);
    };
    // A stale plug-in alone makes the combined button an update.
    auto m = make([](auto& s) {
        s.vst3NeedsUpdate = true;
        s.requiresAdmin = true;
    });
    EXPECT_EQ(m.combinedInstallAction.title, "Update Melko (Admin)");
    // The stale script on its own is enough as well, and without the admin flag the title has no
    // suffix.
    m = make([](auto& s) { s.installedScriptNeedsUpdate = true; });
    EXPECT_EQ(m.combinedInstallAction.title, "Update Melko");

    // The combined install does not disable the single-component buttons.
    m = make([](auto& s) { s.isInstalling = true; });
    EXPECT_TRUE(m.combinedInstallAction.isDisabled);
    EXPECT_FALSE(m.remoteScriptInstallAction.isDisabled);
    EXPECT_FALSE(m.vst3InstallAction.isDisabled);

    // The VST3 flow makes both enable buttons busy; the full flow only its own.
    m = make([](auto& s) { s.isEnablingVST3Plugins = true; });
    EXPECT_TRUE(m.enableAllAction.isBusy);
    EXPECT_TRUE(m.enableVST3Action.isBusy);
    m = make([](auto& s) { s.isEnablingInAbleton = true; });
    EXPECT_TRUE(m.enableAllAction.isBusy);
    EXPECT_FALSE(m.enableVST3Action.isBusy);

    // All enabled needs both results.
    m = make([](auto& s) { s.controlSurfaceEnabled = true; });
    EXPECT_EQ(m.enableAllAction.title, "Enable in Ableton");
    EXPECT_FALSE(m.enableAllAction.isDisabled);
    m = make([](auto& s) { s.controlSurfaceEnabled = s.vst3EnabledInAbleton = true; });
    EXPECT_EQ(m.enableAllAction.title, "All Enabled");
    EXPECT_EQ(m.enableVST3Action.title, "VST3 Enabled");

    m = make([](auto& s) {
        // The missing permission must win on the way through make() too: the full flow is marked
        // as running, yet the button shows the request and is not busy.
        s.accessibilityGranted = false;
        s.isEnablingInAbleton = true;
    });
    EXPECT_EQ(m.enableAllAction.role, Role::grantAccessibility);
    EXPECT_FALSE(m.enableAllAction.isBusy);

    m = make([](auto& s) {
        // For the single-component buttons, being installed is what turns "Install" into "Update";
        // no stale flag is set here.
        s.installationComplete = true;
        s.vst3Installed = true;
        s.isRefreshingInstallationStatus = true;
    });
    EXPECT_EQ(m.remoteScriptInstallAction.title, "Update Remote Script");
    EXPECT_EQ(m.vst3InstallAction.title, "Update VST3 Plugin");
    EXPECT_TRUE(m.refreshStatusAction.isBusy);

    // Two models built from equal states compare equal, so a caller can compare the old and new
    // model to see whether anything shown has changed.
    EXPECT_EQ(make([](auto&) {}), make([](auto&) {}));
}

}  // namespace
}  // namespace melko
