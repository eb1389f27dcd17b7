#pragma once
// The small vocabulary the pane models share: a labelled readout, a titled hint
// and a button by role. The views choose icons, colours and the operations.

#include <optional>
#include <string>
#include <string_view>

#include "Models/PaneAccent.h"

namespace melko {

struct PaneChip {
    std::string label;
    std::string value;
    PaneAccent accent = PaneAccent::neutral;
    bool operator==(const PaneChip&) const = default;
};

struct PaneInfoStrip {
    std::string title;
    std::string detail;
    PaneAccent accent = PaneAccent::neutral;
    bool operator==(const PaneInfoStrip&) const = default;
};

enum class PaneButtonRole { refresh, play, stop, record, autoEnable, scanForSession, reset };
std::string rawValue(PaneButtonRole role);
// Exact text only.
std::optional<PaneButtonRole> paneButtonRoleFromRawValue(std::string_view raw);

struct PaneButton {
    PaneButtonRole role = PaneButtonRole::refresh;
    std::string title;
    bool destructive = false;
    bool operator==(const PaneButton&) const = default;
};

}  // namespace melko
