#pragma once
// The DAWs the analyzer keeps data for. Built from text only on an exact,
// case-sensitive match of the raw value.

#include <optional>
#include <string>
#include <string_view>

namespace melko {

enum class DAW { ableton, logic };

inline const char* dawRawValue(DAW daw) {
    return daw == DAW::logic ? "logic" : "ableton";
}

inline std::optional<DAW> dawFromText(std::string_view text) {
    if (text == "ableton") return DAW::ableton;
    if (text == "logic") return DAW::logic;
    return std::nullopt;
}

}  // namespace melko
