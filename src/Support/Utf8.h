#pragma once

#include <string>
#include <string_view>

namespace melko {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

// Unicode lower case; ASCII text takes a fast path.
std::string lowercasedUtf8(std::string_view text);

// The start of the character at byte `at` (at most the text's size): a cut there
// leaves whole characters on both sides.
std::size_t utf8CharacterStart(std::string_view text, std::size_t at);

// Characters as a reader counts them, approximated by code points.
std::size_t characterCount(std::string_view text);

// Whether the text holds a control character (C0, DEL or C1): one that a line of
// a report or a log would not show as it is.
bool hasControlCharacters(std::string_view text);
// The text with each control character shown as an escape: "\n", "\r", "\t",
// else "\u001B"; everything else as it is.
std::string withControlCharactersEscaped(std::string_view text);

}  // namespace melko
