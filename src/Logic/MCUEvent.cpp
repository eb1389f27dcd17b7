#include "Logic/MCUEvent.h"

namespace melko {

std::optional<MCUEvent> MCUEvent::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t status = bytes[0];
    const std::size_t length = messageLength(status);
    if (length == 0 || bytes.size() < length) return std::nullopt;
    // A data byte with its top bit set is no data byte: whoever else is on the MIDI
    // graph must not light an LED or place a fader through one.
    for (std::size_t i = 1; i < length; ++i)
        if (bytes[i] & 0x80) return std::nullopt;
    switch (status >> 4) {
    case 0x9: return noteLED(bytes[1], bytes[2] != 0);
    case 0xB: return controlChange(bytes[1], bytes[2]);
    case 0xE: return faderEcho(status & 0x0F, bytes[1] + bytes[2] * 128);
    default: return meter(bytes[1]);
    }
}

std::vector<MCUEvent> MCUEvent::decodeStream(std::span<const std::uint8_t> bytes) {
    std::vector<MCUEvent> events;
    forEachEvent(bytes, [&](const MCUEvent& event) { events.push_back(event); });
    return events;
}

}  // namespace melko
