#pragma once
// One channel message of at most three bytes, held by value: encoding a fader
// move, a press or a V-Pot run allocates nothing.

#include <array>
#include <cstdint>
#include <span>

namespace melko {

struct MCUMessage {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;

    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
    bool operator==(const MCUMessage&) const = default;
};

// `count` copies of one message, sent back to back (a run of V-Pot ticks).
struct MCUMessageRun {
    MCUMessage message;
    int count = 0;

    bool operator==(const MCUMessageRun&) const = default;
};

}  // namespace melko
