#pragma once
// The "Cue Notes" lines at the foot of the sidebar, per tab, and the panel's model.

#include <string>
#include <vector>

#include "Models/Shell/AppTab.h"

namespace melko {

enum class SidebarHintsPresentation { bottomOverlay };

struct SidebarHintsPanelModel {
    std::string sectionTitle;
    std::vector<std::string> lines;
    SidebarHintsPresentation presentation = SidebarHintsPresentation::bottomOverlay;
    bool operator==(const SidebarHintsPanelModel&) const = default;
};

namespace SidebarHintCatalog {
inline constexpr const char* sectionTitle = "Cue Notes";
const std::vector<std::string>& hints(AppTab tab);
}  // namespace SidebarHintCatalog

}  // namespace melko
