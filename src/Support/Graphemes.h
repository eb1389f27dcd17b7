#pragma once
// Counting and cutting UTF-8 text by user-perceived characters (extended grapheme
// clusters), never by bytes. Invalid UTF-8 counts as U+FFFD per bad sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace melko {

std::size_t graphemeCount(std::string_view text);

// The byte length of the first `count` characters (the whole text when shorter).
// For invalid UTF-8 the cut is made on the repaired text; see graphemePrefix().
std::string graphemePrefix(std::string_view text, std::size_t count);

// The text after its first `count` characters; empty when it has no more.
std::string graphemeSuffix(std::string_view text, std::size_t count);

// The first `limit` characters and "..." when the text is longer, else the text.
std::string graphemeTruncated(std::string_view text, std::size_t limit);

}  // namespace melko
