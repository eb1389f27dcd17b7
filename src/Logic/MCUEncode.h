#pragma once
// Messages the surface sends to Logic: fader moves, button presses, V-Pot ticks.

#include <array>
#include <cstdint>

#include "Logic/MCUMessage.h"

namespace melko {

struct MCUEncode {
    // Pitch bend on channel `strip` (0-7, 8 the master), low 7 bits first; bits
    // above the fourteenth are dropped. Another strip throws std::invalid_argument.
    static MCUMessage fader(int strip, int value14);
    // Press then release. A note above 0x7F throws std::invalid_argument.
    static std::array<MCUMessage, 2> buttonPress(std::uint8_t note);
    // |delta| ticks, clockwise when positive; a count of 0 for delta 0. Strips 0-7.
    static MCUMessageRun vpotTicks(int strip, int delta);
};

}  // namespace melko
