#pragma once
// The character classes reply text is trimmed and split by: "whitespace" (tab and
// the Unicode space separators) and "newlines" (LF, VT, FF, CR, U+0085, U+2028,
// U+2029), read from UTF-8; a byte that is not UTF-8 counts as a character of
// neither class.

#include <string_view>

namespace melko::replytext {

enum Classes : unsigned { whitespace = 1, newlines = 2, whitespaceAndNewlines = 3 };

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;  // bytes
};

// The character starting at `at` (at < text.size()).
CodePoint decodeAt(std::string_view text, std::size_t at);
// The character ending at `end` (end > 0).
CodePoint decodeBefore(std::string_view text, std::size_t end);

bool isWhitespace(char32_t c);
bool isNewline(char32_t c);
bool inClasses(char32_t c, unsigned classes);

std::string_view trim(std::string_view text, unsigned classes);

// Is `text` at `at` a newline character; its length in bytes, else 0.
std::size_t newlineLengthAt(std::string_view text, std::size_t at);

}  // namespace melko::replytext
