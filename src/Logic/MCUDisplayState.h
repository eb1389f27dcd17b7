#pragma once
// The surface's two-line display: 2 rows of 56 characters, 8 cells of 7 per row.
// Bytes are kept as Logic wrote them; reading treats them as ASCII.

#include <array>
#include <cstdint>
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

}  // namespace melko
