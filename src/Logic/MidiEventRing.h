#pragma once
// Whole MIDI events handed from one thread to another through one preallocated
// byte ring: one producer and one consumer (one of them the MIDI service's
// real-time thread). The
// producer copies an event in, or drops and counts it when it does not fit whole;
// it never allocates, locks, blocks or logs. The consumer takes events out in the
// order they went in.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace melko {

class MidiEventRing {
public:
    // Room for `capacityBytes` (rounded up to a power of two) of events, each taking
    // its bytes plus headerBytes.
    explicit MidiEventRing(std::size_t capacityBytes);
    MidiEventRing(const MidiEventRing&) = delete;
    MidiEventRing& operator=(const MidiEventRing&) = delete;

    static constexpr std::size_t headerBytes = sizeof(std::uint32_t);

    // Producer: the event whole, or false and counted as dropped when the ring lacks
    // room for it. An empty event is no event: nothing is stored or counted. (Not
    // noexcept: JACK may cancel its threads anywhere, and an unwind that meets a
    // noexcept frame ends the program.)
    bool push(std::span<const std::uint8_t> event);
    // Producer: a mark in the order of the events, which the consumer is handed as an
    // empty event; false and counted as dropped when there is no room for it.
    bool pushMarker();

    // Consumer: hands every event stored when it is called to `onEvent(std::span<const
    // std::uint8_t>)`, in order (those pushed meanwhile wait for the next call: a
    // producer that keeps pushing cannot hold the consumer); the span is valid only
    // during the call. Returns how many. `onEvent` must not destroy the ring.
    template <typename F>
    std::size_t drain(F&& onEvent);
    // The same while `take(span)` returns true: the event it returns false for stays
    // first in the ring, for the next call. Returns how many were taken.
    template <typename F>
    std::size_t drainWhile(F&& take);

    // Events dropped since creation; any thread.
    std::uint64_t dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }

private:
    void copyOut(std::size_t at, std::uint8_t* to, std::size_t length) const;

    std::vector<std::uint8_t> m_bytes;
    std::vector<std::uint8_t> m_unwrapped;  // the consumer's copy of an event that wraps
    std::size_t m_mask;
    // Bytes written and read since creation; each written by one side only.
    alignas(64) std::atomic<std::size_t> m_written{0};
    alignas(64) std::atomic<std::size_t> m_read{0};
    alignas(64) std::atomic<std::uint64_t> m_dropped{0};
};

template <typename F>
std::size_t MidiEventRing::drainWhile(F&& take) {
    std::size_t read = m_read.load(std::memory_order_relaxed);
    const std::size_t written = m_written.load(std::memory_order_acquire);
    std::size_t count = 0;
    while (read != written) {
        std::uint32_t length = 0;
        copyOut(read, reinterpret_cast<std::uint8_t*>(&length), headerBytes);
        const std::size_t at = (read + headerBytes) & m_mask;
        std::span<const std::uint8_t> event;
        if (at + length <= m_bytes.size()) {
            event = std::span<const std::uint8_t>(m_bytes.data() + at, length);
        } else {
            copyOut(read + headerBytes, m_unwrapped.data(), length);
            event = std::span<const std::uint8_t>(m_unwrapped.data(), length);
        }
        if (!take(event)) return count;
        read += headerBytes + length;
        // Its room is the producer's again at once.
        m_read.store(read, std::memory_order_release);
        ++count;
    }
    return count;
}

template <typename F>
std::size_t MidiEventRing::drain(F&& onEvent) {
    return drainWhile([&onEvent](std::span<const std::uint8_t> event) {
        onEvent(event);
        return true;
    });
}

}  // namespace melko
