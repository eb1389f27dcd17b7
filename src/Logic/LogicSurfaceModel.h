#pragma once
// The mirror of the surface: display, LEDs, faders, the bank window and the track
// names seen so far. What Logic never reported reads as none, never a default.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "Logic/MCUDisplayState.h"
#include "Logic/MCUEvent.h"

namespace melko {

class LogicSurfaceModel {
public:
    LogicSurfaceModel();

    MCUDisplayState display;
    // Global index (0-based) of the track believed to be on strip 0, and whether a
    // placement found it since the mirror last lost its Logic (else names are filed
    // where it is assumed to be, 0, until a placement files them anew).
    int bankOffset = 0;
    bool bankPlaced = false;
    // While set, display writes file no names (the window's place, or whether the
    // top row shows names at all, is not known).
    bool nameCaptureHeld = false;

    // LEDs (notes 0-0x7F) and fader echoes are stored; control changes and meters
    // change nothing.
    void apply(const MCUEvent& event);
    // A display write, after which the top row's names are captured (unless held);
    // false for any other message.
    bool apply(std::span<const std::uint8_t> sysex);

    std::optional<bool> led(std::uint8_t note) const;
    std::optional<bool> muteLED(int strip) const;
    std::optional<bool> soloLED(int strip) const;
    std::optional<int> faderValue(int strip) const;
    std::optional<bool> isPlaying() const;
    // The top-row cell of the strip, none when blank.
    std::optional<std::string> trackName(int strip) const;
    const std::map<int, std::string>& globalTrackNames() const { return m_knownNames; }

    // Files the visible names under bankOffset + strip (after a bank offset change
    // the transport may file them again).
    void captureVisibleNames();
    // Display to spaces, LEDs, faders and names forgotten; bankOffset kept.
    void reset();
    // reset(), and the bank forgotten too: the mirror of a Logic that is gone, or
    // one whose window's place is not known.
    void forgetLogic();
    void forgetNames() { m_knownNames.clear(); }

private:
    // -1 for an LED or fader never reported.
    std::array<std::int8_t, 128> m_leds;
    std::array<int, 16> m_faders;
    std::map<int, std::string> m_knownNames;
};

}  // namespace melko
