#include "Views/Shell/PaneTable.h"

#include "Views/Chat/ChatTab.h"

namespace melko {

const PaneTable& PaneTable::standard() {
    static const PaneTable table = [] {
        PaneTable t;
        t.panes[AppTab::chat] = [](AppState& appState, QWidget* parent) { return ChatTab::make(appState, parent); };
        // Filled by the screens as they come: chat, session, setup, projectPrep,
        // settings, the wizard, the update, component-update and restart banners,
        // and the About window.
        return t;
    }();
    return table;
}

}  // namespace melko
