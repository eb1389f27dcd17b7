#pragma once
// One channel message from Logic, decoded: an LED, a control change, a fader echo
// or a meter. Fields a kind does not use stay zero.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace melko {

struct MCUEvent {
    enum class Kind : std::uint8_t { noteLED, controlChange, faderEcho, meter };

    Kind kind = Kind::noteLED;
    std::uint8_t note = 0;   // noteLED
    bool on = false;         // noteLED
    std::uint8_t cc = 0;     // controlChange
    std::uint8_t value = 0;  // controlChange
    int strip = 0;           // faderEcho: the channel nibble
    int value14 = 0;         // faderEcho
    std::uint8_t byte = 0;   // meter

    static MCUEvent noteLED(std::uint8_t note, bool on) { return {.kind = Kind::noteLED, .note = note, .on = on}; }
    static MCUEvent controlChange(std::uint8_t cc, std::uint8_t value) {
        return {.kind = Kind::controlChange, .cc = cc, .value = value};
    }
    static MCUEvent faderEcho(int strip, int value14) {
        return {.kind = Kind::faderEcho, .strip = strip, .value14 = value14};
    }
    static MCUEvent meter(std::uint8_t byte) { return {.kind = Kind::meter, .byte = byte}; }

    bool operator==(const MCUEvent&) const = default;

    // One message; none for kinds the surface ignores, for cut messages and for
    // malformed ones (a data byte of 0x80 or more).
    static std::optional<MCUEvent> decode(std::span<const std::uint8_t> bytes);
    // Every channel message of one delivery in order. SysEx is skipped (it is the
    // accumulator's), stray data bytes are skipped one by one, a message cut short
    // by a new status byte is dropped and decoding goes on from that byte, and a
    // message cut by the end of the delivery ends decoding without carrying over.
    static std::vector<MCUEvent> decodeStream(std::span<const std::uint8_t> bytes);
    // The same, handing each event to `onEvent` without collecting them.
    template <typename F>
    static void forEachEvent(std::span<const std::uint8_t> bytes, F&& onEvent);

    // The length of a channel message starting with `status`, 0 for other bytes.
    static constexpr std::size_t messageLength(std::uint8_t status) {
        switch (status >> 4) {
        case 0x9:
        case 0xB:
        case 0xE: return 3;
        case 0xD: return 2;
        default: return 0;
        }
    }
};

template <typename F>
void MCUEvent::forEachEvent(std::span<const std::uint8_t> bytes, F&& onEvent) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b == 0xF0) {
            std::size_t end = i;
            while (end < n && bytes[end] != 0xF7) ++end;
            i = end < n ? end + 1 : n;
            continue;
        }
        const std::size_t length = messageLength(b);
        if (length == 0) {
            ++i;
            continue;
        }
        // A status byte where data should be starts the next message: the one it
        // cut short is lost, not the one it begins.
        const std::size_t end = i + length < n ? i + length : n;
        std::size_t next = i + 1;
        while (next < end && !(bytes[next] & 0x80)) ++next;
        if (next < end) {
            i = next;
            continue;
        }
        if (n - i < length) return;
        if (auto event = decode(bytes.subspan(i, length))) onEvent(*event);
        i += length;
    }
}

}  // namespace melko
