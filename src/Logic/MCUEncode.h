#pragma once
// Messages the surface sends to Logic: fader moves, button presses, V-Pot ticks.

#include <array>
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
    static std::array<MCUMessage, 2> buttonPress(std::uint8_t note) {
        if (note > 0x7F) badNote(note);
        return {MCUMessage{{0x90, note, 0x7F}, 3}, MCUMessage{{0x90, note, 0x00}, 3}};
    }
    // |delta| ticks, clockwise when positive; a count of 0 for delta 0. Strips 0-7.
    static MCUMessageRun vpotTicks(int strip, int delta) {
        if (strip < 0 || strip > 7) badStrip(strip, 7);
        return {MCUMessage{{0xB0, byte(0x10 + strip), byte(delta > 0 ? 0x01 : 0x41)}, 3}, delta < 0 ? -delta : delta};
    }

private:
    static constexpr std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value); }
    [[noreturn]] static void badStrip(int strip, int last);
    [[noreturn]] static void badNote(int note);
};

}  // namespace melko
