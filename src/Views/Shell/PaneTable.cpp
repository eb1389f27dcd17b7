#include "Views/Shell/PaneTable.h"

#include "App/AppState.h"
#include "Views/Chat/ChatTab.h"
#include "Views/Update/UpdateBannerView.h"

namespace melko {

namespace {

QWidget* updateBanner(AppState& appState, QWidget* parent) {
    auto* banner = new UpdateBannerView(&appState.appUpdater(), parent);
    banner->setAvailableUpdate(appState.availableUpdate());
    QObject::connect(&appState, &AppState::changed, banner, [banner, &appState] {
        if (banner->availableUpdate() != appState.availableUpdate())
            banner->setAvailableUpdate(appState.availableUpdate());
    });
    return banner;
}

}  // namespace

const PaneTable& PaneTable::standard() {
    static const PaneTable table = [] {
        PaneTable t;
        t.panes[AppTab::chat] = [](AppState& appState, QWidget* parent) { return ChatTab::make(appState, parent); };
        // Filled by the screens as they come: session, setup, projectPrep,
        // settings, the wizard, the component-update and restart banners, and the
        // About window.
        t.banners.push_back(&updateBanner);
        return t;
    }();
    return table;
}

}  // namespace melko
