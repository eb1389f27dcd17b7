#pragma once
// What the two-window picture lights up for the current step's illustration:
// each window's title, whether it is lit, and the badge it shows.

#include <optional>
#include <string>

#include "Models/Automation/AutomationStep.h"

namespace melko {

struct IllustrationWindowPlan {
    std::string label;
    bool isActive = false;
    // Shown only on a lit window.
    std::optional<std::string> badgeText;
    bool operator==(const IllustrationWindowPlan&) const = default;
};

struct AutomationIllustrationPlan {
    IllustrationWindowPlan left;
    IllustrationWindowPlan right;

    // No state: two unlit windows titled "Left" and "Right".
    static AutomationIllustrationPlan make(const std::optional<IllustrationState>& state);
    // "plugins-tab" -> "PLUGINS TAB".
    static std::string badgeText(const std::string& region);
    bool operator==(const AutomationIllustrationPlan&) const = default;
};

}  // namespace melko
