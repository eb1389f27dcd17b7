#pragma once
// Logic's device query and the main unit's answer to it.

#include <array>
#include <cstdint>
#include <span>

namespace melko {

struct MCUHandshake {
    static constexpr std::uint8_t mcuDeviceID = 0x14;
    static constexpr std::uint8_t xtDeviceID = 0x15;
    static constexpr std::size_t announceSize = 18;

    // Exactly F0 00 00 66 <deviceID> 00 F7.
    static bool isDeviceQuery(std::span<const std::uint8_t> bytes, std::uint8_t deviceID);
    // The query itself (what Logic sends).
    static std::array<std::uint8_t, 7> deviceQuery(std::uint8_t deviceID);
    // F0 00 00 66 <deviceID> 01, the serial "MELKO01", four challenge bytes, F7.
    static std::array<std::uint8_t, announceSize> announce(std::uint8_t deviceID);
};

}  // namespace melko
