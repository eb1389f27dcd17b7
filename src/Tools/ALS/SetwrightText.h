#pragma once
// The one form in which setwright prints a path or a name on a line of its report,
// and its reading back. A backslash, line breaks, a tab, a double quote and the
// round brackets are written with a backslash before a letter or the character
// (\\ \n \r \t \" \( \)); any other control byte, and each byte of a blank at
// either end (which a reader trims off its lines), as \xHH. So a name can neither
// add a line to the report nor move its brackets, and decoded(escaped(x)) == x.
// Standard C++ only: setwright prints with the same code that Melko reads with.

#include <string>
#include <string_view>

namespace melko::SetwrightText {

std::string escaped(std::string_view text);

// What escaped() wrote; an escape it never writes stays as it stands.
std::string decoded(std::string_view text);

// Where the first `c` that no backslash escapes stands in `text`, from `from` on;
// npos when none.
std::size_t findUnescaped(std::string_view text, char c, std::size_t from = 0);
// Where the last such `c` stands; npos when none.
std::size_t findLastUnescaped(std::string_view text, char c);

}  // namespace melko::SetwrightText
