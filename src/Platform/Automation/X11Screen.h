#pragma once
// The size of the X display's screen (DISPLAY), or none without a display.

#include <optional>
#include <utility>

namespace melko {

std::optional<std::pair<int, int>> x11ScreenSize();

}  // namespace melko
