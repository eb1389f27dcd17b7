#pragma once

#include <string>
#include <string_view>

namespace melko {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

}  // namespace melko
