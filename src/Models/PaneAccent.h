#pragma once
// The accent of a pane element; the views turn each into a colour of the palette.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace melko {

enum class PaneAccent { info, success, warning, accent, neutral, error };

inline constexpr std::array<PaneAccent, 6> allPaneAccents = {PaneAccent::info,    PaneAccent::success,
                                                             PaneAccent::warning, PaneAccent::accent,
                                                             PaneAccent::neutral, PaneAccent::error};

std::string rawValue(PaneAccent accent);
// Exact text only.
std::optional<PaneAccent> paneAccentFromRawValue(std::string_view raw);

}  // namespace melko
