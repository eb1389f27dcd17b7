#include "Views/Shell/PaneTable.h"

#include <memory>

#include <QPointer>

#include "App/AppState.h"
#include "Models/Session/SessionViewModel.h"
#include "Models/Update/AppUpdater.h"
#include "Platform/Workspace.h"
#include "Views/About/AboutView.h"
#include "Views/ProjectPrep/ALSTab.h"
#include "Views/Session/SessionTab.h"
#include "Views/Settings/SettingsTab.h"
#include "Views/Shell/WidgetFileChooser.h"

namespace melko {

namespace {

QWidget* sessionPane(AppState& appState, QWidget* parent) {
    auto* tab = new SessionTab(
        *appState.sessionViewModel(), appState.modelSettings(), [&appState] { appState.setSelectedTab(AppTab::setup); },
        parent);
    return tab;
}

QWidget* settingsPane(AppState& appState, QWidget* parent) {
    return new SettingsTab(appState, std::make_shared<SystemWorkspace>(), {}, parent);
}

QWidget* projectPrepPane(AppState& appState, QWidget* parent) {
    auto workspace = std::make_shared<SystemWorkspace>();
    auto chooser = std::make_shared<WidgetFileChooser>(parent);
    ALSViewModel::Services services;
    services.workspace = workspace;
    services.fileChooser = chooser;
    PluginBrowserViewModel::Services browser;
    browser.workspace = workspace;
    browser.fileChooser = chooser;
    ALSTab::PendingFiles pending{&appState, [&appState] { return appState.takePendingALSFiles(); }};
    return new ALSTab(std::move(services), std::move(browser), std::move(pending), parent);
}

void showAbout(AppState& appState) {
    // The program's one updater, until the root state holds it.
    static AppUpdater* updater = new AppUpdater;
    QPointer<AppState> state(&appState);
    AboutWindowController::shared().show([state] {
        return new AboutView(
            *updater,
            [state]() -> std::optional<LatestVersionInfo> {
                if (!state) return std::nullopt;
                return state->availableUpdate();
            },
            state.data(), std::make_shared<SystemWorkspace>());
    });
}

}  // namespace

const PaneTable& PaneTable::standard() {
    static const PaneTable table = [] {
        PaneTable t;
        // Filled by the screens as they come: chat, session, setup, projectPrep,
        // settings, the wizard, the update, component-update and restart banners,
        // and the About window.
        t.panes[AppTab::session] = sessionPane;
        t.panes[AppTab::settings] = settingsPane;
        t.panes[AppTab::projectPrep] = projectPrepPane;
        t.showAboutWindow = showAbout;
        return t;
    }();
    return table;
}

}  // namespace melko
