#pragma once

#include <string>
#include <string_view>

namespace melko {

// The text as it stands between the quotes of a JSON string (a"b gives a\"b),
// for fixed texts that carry a value; invalid UTF-8 becomes U+FFFD.
std::string jsonEscaped(std::string_view text);

}  // namespace melko
