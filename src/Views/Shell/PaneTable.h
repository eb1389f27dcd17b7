#pragma once
// The main window's panes, one builder per tab, and the wizard and banner slots.
// The screens' own work fills the table in PaneTable.cpp; a tab without a builder
// shows an empty area. The chat pane is built only while the embedded chat exists,
// the Session pane only while the Session view's model exists: the main window
// shows its placeholder panels otherwise.

#include <functional>
#include <map>
#include <vector>

#include "Models/Shell/AppTab.h"

class QWidget;

namespace melko {

class AppState;

using PaneBuilder = std::function<QWidget*(AppState& appState, QWidget* parent)>;

struct PaneTable {
    std::map<AppTab, PaneBuilder> panes;
    // The first-run wizard, shown alone while the first run lasts.
    PaneBuilder wizard;
    // The banner column above the pane, top to bottom; each hides itself when idle.
    std::vector<PaneBuilder> banners;
    // The About window, opened by the application menu.
    std::function<void(AppState& appState)> showAboutWindow;

    // The program's table.
    static const PaneTable& standard();
};

}  // namespace melko
