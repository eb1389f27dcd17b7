#pragma once
// The surface's two-line display: 2 rows of 56 characters, 8 cells of 7 per row.
// Bytes are kept as Logic wrote them; reading treats them as ASCII.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace melko {

class MCUDisplayState {
public:
    static constexpr int rowLength = 56;
    static constexpr int cellWidth = 7;
    static constexpr int size = 112;

    MCUDisplayState();

    // Applies a display write F0 00 00 66 <any device> 12 <start> <text...> F7;
    // text past the end is dropped. False (and nothing changed) for other messages.
    bool apply(std::span<const std::uint8_t> sysex);

    // Row 0 (top) or 1 as ASCII text, untrimmed; empty text when a byte is above
    // 0x7F. Another row throws std::out_of_range.
    std::string row(int row) const;
    // One cell, spaces and tabs trimmed from both ends. Rows 0-1, strips 0-7.
    std::string cell(int row, int strip) const;

    const std::array<std::uint8_t, size>& chars() const { return m_chars; }
    bool operator==(const MCUDisplayState&) const = default;

    // The text between the first and the last double quote; none without two.
    static std::optional<std::string> selectedTrackName(std::string_view text);

private:
    std::array<std::uint8_t, size> m_chars;
};

inline bool MCUDisplayState::apply(std::span<const std::uint8_t> b) {
    // F0 00 00 66 <device> 12 compared as one word, the device byte masked out.
    constexpr std::array<std::uint8_t, 8> header = {0xF0, 0x00, 0x00, 0x66, 0x00, 0x12, 0x00, 0x00};
    constexpr std::array<std::uint8_t, 8> compared = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00};
    const std::size_t n = b.size();
    if (n < 9 || b[n - 1] != 0xF7) return false;
    std::uint64_t word;
    std::memcpy(&word, b.data(), sizeof word);
    if ((word & std::bit_cast<std::uint64_t>(compared)) != std::bit_cast<std::uint64_t>(header)) return false;
    const std::size_t start = b[6];
    if (start == 0 && n == size + 8) {
        // The whole display, as Logic usually writes it: a copy of known length.
        std::memcpy(m_chars.data(), b.data() + 7, size);
        return true;
    }
    if (start < static_cast<std::size_t>(size)) {
        const std::size_t count = std::min(n - 8, static_cast<std::size_t>(size) - start);
        std::copy_n(b.begin() + 7, count, m_chars.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return true;
}

}  // namespace melko
