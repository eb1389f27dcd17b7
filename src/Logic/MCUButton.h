#pragma once
// Note numbers of the Mackie Control buttons. The same numbers are the LEDs that
// Logic lights with a note-on of that number.

#include <cstdint>
#include <map>
#include <string>

namespace melko {

struct MCUButton {
    // Per-strip buttons, strips 0-7 from the left; another strip throws std::invalid_argument.
    static std::uint8_t rec(int strip);
    static std::uint8_t solo(int strip);
    static std::uint8_t mute(int strip);
    static std::uint8_t select(int strip);
    static std::uint8_t vpotPush(int strip);

    static constexpr std::uint8_t assignTrack = 40;
    static constexpr std::uint8_t assignSend = 41;
    static constexpr std::uint8_t assignPan = 42;
    static constexpr std::uint8_t assignPlugin = 43;
    static constexpr std::uint8_t assignEQ = 44;
    static constexpr std::uint8_t assignInstrument = 45;
    static constexpr std::uint8_t bankLeft = 46;
    static constexpr std::uint8_t bankRight = 47;
    static constexpr std::uint8_t channelLeft = 48;
    static constexpr std::uint8_t channelRight = 49;
    static constexpr std::uint8_t flip = 50;
    static constexpr std::uint8_t rewind = 91;
    static constexpr std::uint8_t forward = 92;
    static constexpr std::uint8_t stop = 93;
    static constexpr std::uint8_t play = 94;
    static constexpr std::uint8_t record = 95;
    static constexpr std::uint8_t cursorUp = 96;
    static constexpr std::uint8_t cursorDown = 97;
    static constexpr std::uint8_t cursorLeft = 98;
    static constexpr std::uint8_t cursorRight = 99;
    static constexpr std::uint8_t zoom = 100;

    // Lower-case button names (the probe's language) to notes; no per-strip buttons.
    static const std::map<std::string, std::uint8_t>& named();
};

}  // namespace melko
