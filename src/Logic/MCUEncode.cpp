#include "Logic/MCUEncode.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace melko {

namespace {

void checkStrip(int strip, int last) {
    if (strip < 0 || strip > last)
        throw std::invalid_argument("strip " + std::to_string(strip) + " is outside 0-" + std::to_string(last));
}

std::uint8_t byte(int value) {
    return static_cast<std::uint8_t>(value);
}

}  // namespace

MCUMessage MCUEncode::fader(int strip, int value14) {
    checkStrip(strip, 8);
    return {{byte(0xE0 | strip), byte(value14 & 0x7F), byte((value14 >> 7) & 0x7F)}, 3};
}

std::array<MCUMessage, 2> MCUEncode::buttonPress(std::uint8_t note) {
    if (note > 0x7F) throw std::invalid_argument("note " + std::to_string(note) + " is above 0x7F");
    return {MCUMessage{{0x90, note, 0x7F}, 3}, MCUMessage{{0x90, note, 0x00}, 3}};
}

MCUMessageRun MCUEncode::vpotTicks(int strip, int delta) {
    checkStrip(strip, 7);
    const MCUMessage tick{{0xB0, byte(0x10 + strip), byte(delta > 0 ? 0x01 : 0x41)}, 3};
    return {tick, std::abs(delta)};
}

}  // namespace melko
