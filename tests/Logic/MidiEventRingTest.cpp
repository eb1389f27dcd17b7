// The ring that carries MIDI events off JACK's thread: whole events in order, a
// drop counted only when an event does not fit, events that wrap at the ring's end
// read back whole, and one producer and one consumer on two threads.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Logic/MidiEventRing.h"

namespace melko {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> drained(MidiEventRing& ring) {
    std::vector<Bytes> events;
    ring.drain([&](std::span<const std::uint8_t> event) { events.emplace_back(event.begin(), event.end()); });
    return events;
}

TEST(MidiEventRing, AnEventThatDoesNotFitWholeIsDroppedAndCounted) {
    MidiEventRing ring(60);  // rounded up to 64
    // Nine notes of 3 bytes and their 4-byte lengths take 63 bytes: a tenth has no room.
    std::vector<Bytes> notes;
    for (std::uint8_t i = 0; i < 10; ++i) notes.push_back({0x90, i, 0x7F});
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(ring.push(notes[static_cast<std::size_t>(i)])) << i;
    EXPECT_EQ(ring.dropped(), 0u);
    EXPECT_FALSE(ring.push(notes[9]));
    EXPECT_FALSE(ring.push(Bytes{0xF8}));  // 5 bytes with its length, 1 free
    EXPECT_EQ(ring.dropped(), 2u);
    EXPECT_EQ(drained(ring), std::vector<Bytes>(notes.begin(), notes.begin() + 9));

    // Room again once drained; an empty event is no event.
    EXPECT_TRUE(ring.push(notes[9]));
    EXPECT_TRUE(ring.push(Bytes{}));
    EXPECT_EQ(drained(ring), std::vector<Bytes>{notes[9]});
    EXPECT_EQ(ring.dropped(), 2u);

    // An event exactly as large as the ring takes it whole; one byte more never fits.
    EXPECT_TRUE(ring.push(Bytes(60, 0x41)));
    EXPECT_EQ(drained(ring), std::vector<Bytes>{Bytes(60, 0x41)});
    EXPECT_FALSE(ring.push(Bytes(61, 0x41)));
    EXPECT_EQ(ring.dropped(), 3u);
    EXPECT_TRUE(drained(ring).empty());
}

// A drain takes what was stored when it began: a producer that keeps pushing cannot
// keep the consumer in it.
TEST(MidiEventRing, ADrainTakesOnlyWhatWasStoredWhenItBegan) {
    MidiEventRing ring(256);
    ASSERT_TRUE(ring.push(Bytes{0x90, 0x01, 0x7F}));
    ASSERT_TRUE(ring.push(Bytes{0x90, 0x02, 0x7F}));
    std::vector<Bytes> taken;
    const std::size_t count = ring.drain([&](std::span<const std::uint8_t> event) {
        taken.emplace_back(event.begin(), event.end());
        ring.push(Bytes{0x90, static_cast<std::uint8_t>(0x10 + taken.size()), 0x7F});
    });
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(taken, (std::vector<Bytes>{{0x90, 0x01, 0x7F}, {0x90, 0x02, 0x7F}}));
    EXPECT_EQ(drained(ring), (std::vector<Bytes>{{0x90, 0x11, 0x7F}, {0x90, 0x12, 0x7F}}));
}

TEST(MidiEventRing, EventsThatWrapAtTheEndComeBackWhole) {
    MidiEventRing ring(64);
    // Sizes that put the ends of lengths and of bytes at every place of the ring.
    std::uint8_t next = 0;
    for (int round = 0; round < 500; ++round) {
        std::vector<Bytes> sent;
        for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t(round % 23 + 1)}) {
            Bytes event(size);
            for (auto& b : event) b = next++ & 0x7F;
            ASSERT_TRUE(ring.push(event)) << "round " << round;
            sent.push_back(std::move(event));
        }
        ASSERT_EQ(drained(ring), sent) << "round " << round;
    }
    EXPECT_EQ(ring.dropped(), 0u);
}

// Each event carries its number: what arrives is whole, in order, and every number
// either arrived or was counted as dropped.
TEST(MidiEventRing, OneProducerAndOneConsumerOnTwoThreads) {
    constexpr std::uint32_t events = 200000;
    MidiEventRing ring(4096);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < events; ++n) {
            Bytes event(4 + n % 29, static_cast<std::uint8_t>(n & 0x7F));
            std::memcpy(event.data(), &n, sizeof n);
            ring.push(event);
        }
        done.store(true);
    });
    std::uint64_t received = 0;
    std::int64_t last = -1;
    bool whole = true;
    const auto take = [&](std::span<const std::uint8_t> event) {
        std::uint32_t n = 0;
        std::memcpy(&n, event.data(), sizeof n);
        whole = whole && event.size() == 4 + n % 29 && static_cast<std::int64_t>(n) > last;
        for (std::size_t i = 4; i < event.size(); ++i) whole = whole && event[i] == (n & 0x7F);
        last = n;
        ++received;
    };
    while (!done.load()) ring.drain(take);
    producer.join();
    ring.drain(take);
    EXPECT_TRUE(whole);
    EXPECT_EQ(received + ring.dropped(), events);
}

}  // namespace
}  // namespace melko
