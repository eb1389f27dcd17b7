#pragma once
// Messages the surface sends to Logic: fader moves, button presses, V-Pot ticks.

#include <array>
#include <bit>
#include <cstdint>

#include "Logic/MCUMessage.h"

namespace melko {

struct MCUEncode {
    // Pitch bend on channel `strip` (0-7, 8 the master), low 7 bits first; bits
    // above the fourteenth are dropped. Another strip throws std::invalid_argument.
    static MCUMessage fader(int strip, int value14) {
        if (strip < 0 || strip > 8) badStrip(strip, 8);
        return {{byte(0xE0 | strip), byte(value14 & 0x7F), byte((value14 >> 7) & 0x7F)}, 3};
    }
    // Press then release. A note above 0x7F throws std::invalid_argument.
    static const std::array<MCUMessage, 2>& buttonPress(std::uint8_t note) {
        if (note > 0x7F) badNote(note);
        return presses[note];
    }
    // |delta| ticks, clockwise when positive; a count of 0 for delta 0. Strips 0-7.
    static MCUMessageRun vpotTicks(int strip, int delta) {
        if (strip < 0 || strip > 7) badStrip(strip, 7);
        return wholeRun(ticks[static_cast<std::size_t>(strip)][delta > 0 ? 0 : 1], delta < 0 ? -delta : delta);
    }

private:
    static constexpr std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value); }
    // Every press and tick made when the program is built: a message put together a
    // byte at a time and read back at once (as a sender copies it) waits for those
    // stores to land, which cost more than the copy itself.
    static constexpr std::array<std::array<MCUMessage, 2>, 128> presses = [] {
        std::array<std::array<MCUMessage, 2>, 128> table{};
        for (int note = 0; note < 128; ++note)
            table[static_cast<std::size_t>(note)] = {MCUMessage{{0x90, static_cast<std::uint8_t>(note), 0x7F}, 3},
                                                     MCUMessage{{0x90, static_cast<std::uint8_t>(note), 0x00}, 3}};
        return table;
    }();
    // The run made whole in a register, not field by field in memory: a caller that
    // copies it reads it back in one piece.
    static constexpr MCUMessageRun wholeRun(MCUMessage message, int count) {
        if constexpr (std::endian::native == std::endian::little && sizeof(MCUMessageRun) == sizeof(std::uint64_t))
            return std::bit_cast<MCUMessageRun>(std::uint64_t{std::bit_cast<std::uint32_t>(message)} |
                                                std::uint64_t{static_cast<std::uint32_t>(count)} << 32);
        else return {message, count};
    }
    // Per strip: a clockwise tick, then a counter-clockwise one.
    static constexpr std::array<std::array<MCUMessage, 2>, 8> ticks = [] {
        std::array<std::array<MCUMessage, 2>, 8> table{};
        for (int strip = 0; strip < 8; ++strip)
            table[static_cast<std::size_t>(strip)] = {
                MCUMessage{{0xB0, static_cast<std::uint8_t>(0x10 + strip), 0x01}, 3},
                MCUMessage{{0xB0, static_cast<std::uint8_t>(0x10 + strip), 0x41}, 3}};
        return table;
    }();
    [[noreturn]] static void badStrip(int strip, int last);
    [[noreturn]] static void badNote(int note);
};

}  // namespace melko
