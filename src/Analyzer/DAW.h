#pragma once
// The DAWs the analyzer keeps data for: the program's one DAW type. Built from
// text only on an exact, case-sensitive match of the raw value.

#include <optional>
#include <string_view>

#include "Platform/DAW.h"

namespace melko {

inline std::optional<DAW> dawFromText(std::string_view text) {
    return dawFromRawValue(text);
}

}  // namespace melko
