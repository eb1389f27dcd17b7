#pragma once
// Cuts a byte stream that arrives in arbitrary chunks into lines ended by LF, CR
// or CR LF (a CR LF split across two chunks is one break). A line that grows past
// the cap is refused, so a hostile stream cannot make the buffer grow without end.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace melko {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes = 8 * 1024 * 1024) : m_maxLineBytes(maxLineBytes) {}

    // Calls `onLine` for every line completed by `chunk`, without its break. False
    // when a line exceeds the cap (the splitter then refuses further input), or
    // when `onLine` returns false (stop).
    bool feed(std::string_view chunk, const std::function<bool(std::string_view line)>& onLine);

    // The text after the last break, as a last line when not empty.
    bool finish(const std::function<bool(std::string_view line)>& onLine);

    bool overflowed() const { return m_overflowed; }
    std::size_t maxLineBytes() const { return m_maxLineBytes; }

private:
    std::size_t m_maxLineBytes;
    std::string m_pending;
    bool m_skipLineFeed = false;
    bool m_overflowed = false;
};

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

}  // namespace melko
