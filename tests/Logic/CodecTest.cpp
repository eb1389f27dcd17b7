// The Mackie Control codec: encoders, decoders, the handshake and SysEx reassembly.

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Logic/MCUButton.h"
#include "Logic/MCUEncode.h"
#include "Logic/MCUEvent.h"
#include "Logic/MCUHandshake.h"
#include "Logic/SysExAccumulator.h"

namespace melko {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the message's view into a vector, so a test can compare it with a byte list and gtest can
// print both when they differ.
Bytes bytesOf(const MCUMessage& message) {
    return {message.view().begin(), message.view().end()};
}

// A strip button's note is its row's base plus the strip, with eight strips to a row: solo starts
// at 0x08, so strip 7 gives 0x0F; select starts at 0x18, so strip 3 gives 0x1B.
TEST(MCUButtonTest, StripButtonsAndNames) {
    EXPECT_EQ(MCUButton::rec(0), 0x00);
    EXPECT_EQ(MCUButton::solo(7), 0x0F);
    EXPECT_EQ(MCUButton::mute(2), 0x12);
    EXPECT_EQ(MCUButton::select(3), 0x1B);
    EXPECT_EQ(MCUButton::vpotPush(7), 0x27);
    // Without the range check a strip would spill into the neighbouring row: mute(8) would come
    // out as 0x10 + 8 = 0x18, which is select(0), and vpotPush(-1) as 0x1F, which is select(7).
    for (int strip : {-1, 8, 100}) {
        EXPECT_THROW(MCUButton::mute(strip), std::invalid_argument) << strip;
        EXPECT_THROW(MCUButton::vpotPush(strip), std::invalid_argument) << strip;
    }
    const auto& named = MCUButton::named();
    // The exact size is pinned, so adding or removing a named button has to be matched here.
    EXPECT_EQ(named.size(), 21u);
    EXPECT_EQ(named.at("play"), 94);
    EXPECT_EQ(named.at("chanright"), 49);
    EXPECT_EQ(named.at("zoom"), 100);
    // The strip buttons need a strip number, so a bare "mute" has no entry; count() asks without
    // the exception at() would throw.
    EXPECT_EQ(named.count("mute"), 0u);
}

TEST(MCUEncodeTest, FaderMessages) {
    struct Case {
        int strip, value14;
        Bytes expected;
    };
    // The strip goes into the low nibble of 0xE0, then the value follows as its low seven bits and
    // its high seven. 8192 is 64 * 128, hence 0x00, 0x40; 16384 + 5 keeps just the 5.
    const Case cases[] = {
        {8, 16383, {0xE8, 0x7F, 0x7F}},
        {3, 0, {0xE3, 0x00, 0x00}},
        {0, 8192, {0xE0, 0x00, 0x40}},
        {1, 16384 + 5, {0xE1, 0x05, 0x00}},  // bits above the fourteenth are dropped
    };
    for (const Case& c : cases) EXPECT_EQ(bytesOf(MCUEncode::fader(c.strip, c.value14)), c.expected) << c.value14;
    // Faders take strips 0 to 8, one more than the strip buttons and V-Pots, so 9 is the first one
    // refused here.
    EXPECT_THROW(MCUEncode::fader(9, 0), std::invalid_argument);
    EXPECT_THROW(MCUEncode::fader(-1, 0), std::invalid_argument);
}

TEST(MCUEncodeTest, PressesAndVPotRuns) {
    // One press is two messages, the note at 0x7F and its release at 0x00, and their order in the
    // array is the order to send them.
    const auto press = MCUEncode::buttonPress(94);
    EXPECT_EQ(bytesOf(press[0]), (Bytes{0x90, 0x5E, 0x7F}));
    EXPECT_EQ(bytesOf(press[1]), (Bytes{0x90, 0x5E, 0x00}));
    // A MIDI data byte has seven bits; 0x80 in the note's place would read as a status byte.
    EXPECT_THROW(MCUEncode::buttonPress(0x80), std::invalid_argument);

    // A run is one message and how often to send it. The tick count's sign goes into the message
    // (0x41 for left, 0x01 for right) and its magnitude into the count: -2 on strip 3 is
    // controller 0x10 + 3 = 0x13 with 0x41, twice.
    const MCUMessageRun left = MCUEncode::vpotTicks(3, -2);
    EXPECT_EQ(left.count, 2);
    EXPECT_EQ(bytesOf(left.message), (Bytes{0xB0, 0x13, 0x41}));
    const MCUMessageRun right = MCUEncode::vpotTicks(0, 3);
    EXPECT_EQ(right.count, 3);
    EXPECT_EQ(bytesOf(right.message), (Bytes{0xB0, 0x10, 0x01}));
    // Zero ticks is valid and means nothing to send, so callers must go by the count and not send
    // the message unconditionally.
    EXPECT_EQ(MCUEncode::vpotTicks(0, 0).count, 0);
    EXPECT_THROW(MCUEncode::vpotTicks(8, 1), std::invalid_argument);
}

TEST(MCUHandshakeTest, QueryAndAnswer) {
    // The query has to match whole: another device id, a byte after the F7 or a missing F7 each
    // make it something else.
    EXPECT_TRUE(MCUHandshake::isDeviceQuery(Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7}, 0x14));
    EXPECT_FALSE(MCUHandshake::isDeviceQuery(Bytes{0xF0, 0x00, 0x00, 0x66, 0x15, 0x00, 0xF7}, 0x14));
    EXPECT_FALSE(MCUHandshake::isDeviceQuery(Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7, 0x00}, 0x14));
    EXPECT_FALSE(MCUHandshake::isDeviceQuery(Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x00}, 0x14));

    const auto answer = MCUHandshake::announce(0x14);
    const Bytes expectedHead = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x01, 'M', 'E', 'L', 'K', 'O', '0', '1'};
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 13), expectedHead);
    EXPECT_EQ(answer.back(), 0xF7);
    // Between the opening F0 and the closing F7 every byte must stay below 0x80, since a higher
    // one would be a status byte inside the SysEx. The loop's bounds leave out those two ends.
    for (std::size_t i = 1; i + 1 < answer.size(); ++i) EXPECT_LT(answer[i], 0x80) << i;
}

TEST(MCUEventTest, DecodesOneMessage) {
    struct Case {
        Bytes bytes;
        std::optional<MCUEvent> expected;
    };
    // For notes the channel nibble is ignored and any velocity above zero means on, so 0x9F with
    // velocity 1 lights note 16. For faders the nibble is the strip: 0xE1, 0x00, 0x40 is strip 1
    // at 0x40 * 128 = 8192. Note-off (0x80) is not decoded; an LED goes off by velocity 0.
    const Case cases[] = {
        {{}, std::nullopt},
        {{0x90, 0x5E, 0x00}, MCUEvent::noteLED(94, false)},
        {{0x9F, 0x10, 0x01}, MCUEvent::noteLED(16, true)},
        {{0x80, 0x5E, 0x40}, std::nullopt},
        {{0xB0, 0x10, 0x41}, MCUEvent::controlChange(16, 0x41)},
        {{0xE1, 0x00, 0x40}, MCUEvent::faderEcho(1, 8192)},
        {{0xD0, 0x25}, MCUEvent::meter(0x25)},
        {{0x90, 0x10}, std::nullopt},
        {{0x25}, std::nullopt},
        {{0xF0, 0x00}, std::nullopt},
        {{0xA0, 0x01, 0x02}, std::nullopt},
        // A data byte of 0x80 or more is malformed, whichever the kind and the byte.
        {{0x90, 0xDE, 0x7F}, std::nullopt},
        {{0x90, 0x5E, 0x80}, std::nullopt},
        {{0xB0, 0x90, 0x01}, std::nullopt},
        {{0xE0, 0x7F, 0xFF}, std::nullopt},
        {{0xD0, 0x80}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MCUEvent::decode(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
}

TEST(MCUEventTest, DecodesAPacketInOrder) {
    struct Case {
        Bytes packet;
        std::vector<MCUEvent> expected;
    };
    // There is no running status: after 0xD0, 0x25 the further 0x25 bytes are skipped until a
    // status byte comes. In 0x90, 0xDE, 0x7F the 0xDE cuts the note short and is itself a meter
    // message taking 0x7F, where decode() on the same three bytes gives nothing. Complete SysEx
    // messages are stepped over.
    const Case cases[] = {
        {{0x90, 0x10, 0x7F, 0xE1, 0x00, 0x40}, {MCUEvent::noteLED(16, true), MCUEvent::faderEcho(1, 8192)}},
        {{0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0x41, 0xF7, 0xB0, 0x10, 0x01}, {MCUEvent::controlChange(16, 1)}},
        {{0x90, 0x10}, {}},
        {{0xD0, 0x25, 0x25, 0x25}, {MCUEvent::meter(0x25)}},
        {{0x25, 0x7F, 0x90, 0x5E, 0x7F}, {MCUEvent::noteLED(94, true)}},
        {{0xF0, 0x01, 0x02, 0x90, 0x5E, 0x7F}, {}},  // an unended SysEx swallows the rest
        {{0x90, 0x5E, 0x7F, 0xE0, 0x01}, {MCUEvent::noteLED(94, true)}},
        {{0x80, 0x5E, 0x40, 0xD1, 0x12}, {MCUEvent::meter(0x12)}},
        // A status byte inside a message cuts it short and starts the next one there.
        {{0x90, 0x5E, 0x90, 0x5E, 0x7F}, {MCUEvent::noteLED(94, true)}},
        {{0x90, 0x90, 0x5E, 0x7F}, {MCUEvent::noteLED(94, true)}},
        {{0xE0, 0x01, 0xB0, 0x10, 0x41, 0xD0, 0x05}, {MCUEvent::controlChange(16, 0x41), MCUEvent::meter(5)}},
        {{0x90, 0xDE, 0x7F, 0x90, 0x12, 0x7F}, {MCUEvent::meter(0x7F), MCUEvent::noteLED(18, true)}},
        {{0xB0, 0x10, 0xF0, 0x01, 0xF7, 0x90, 0x5E, 0x7F}, {MCUEvent::noteLED(94, true)}},
        {{0x90, 0x5E, 0xB0, 0x10}, {}},  // the new message is itself cut by the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(MCUEvent::decodeStream(c.packet), c.expected) << ::testing::PrintToString(c.packet);
}

// The accumulator keeps its unfinished message between feed() calls and returns what each delivery
// completes, with F0 and F7 included.
TEST(SysExAccumulatorTest, ReassemblesAcrossDeliveries) {
    SysExAccumulator accumulator;
    EXPECT_TRUE(accumulator.feed(Bytes{0xF0, 0x00, 0x00}).empty());
    EXPECT_TRUE(accumulator.inSysEx());
    const auto done = accumulator.feed(Bytes{0x66, 0x14, 0x12, 0x00, 0x41, 0xF7});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0x41, 0xF7}));
    EXPECT_FALSE(accumulator.inSysEx());

    // A new F0 discards the unfinished message; bytes outside a message are ignored.
    EXPECT_EQ(accumulator.feed(Bytes{0xF0, 0x01, 0xF0, 0x02, 0xF7}), (std::vector<Bytes>{{0xF0, 0x02, 0xF7}}));
    // An F7 with no message open completes nothing, so the note's bytes are not handed out as a
    // SysEx.
    EXPECT_TRUE(accumulator.feed(Bytes{0x90, 0x10, 0x7F, 0xF7}).empty());
    // Two messages and channel bytes in one delivery.
    const auto two = accumulator.feed(Bytes{0xF0, 0x01, 0xF7, 0x90, 0x10, 0x7F, 0xF0, 0x02, 0xF7});
    EXPECT_EQ(two, (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}));
}

// A delivery is one event as it was sent: one that begins with a status byte is a
// message of its own, so a SysEx left unended before it is dropped, not joined onto
// it; one of data bytes only may still finish a SysEx split across deliveries.
TEST(SysExAccumulatorTest, ADeliveryOpeningWithAStatusByteEndsAnUnendedMessage) {
    struct Case {
        const char* name;
        std::vector<Bytes> deliveries;
        std::vector<Bytes> expected;
    };
    const Bytes unended = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0x41, 0x41, 0x41, 0x41};
    const Case cases[] = {
        {"a note between the halves", {unended, {0x90, 0x5E, 0x7F}, {0x42, 0x42, 0x42, 0xF7}}, {}},
        {"a clock byte between them", {unended, {0xF8}, {0x42, 0xF7}}, {}},
        {"a note and a whole SysEx", {unended, {0x90, 0x5E, 0x7F, 0xF0, 0x01, 0xF7}}, {{0xF0, 0x01, 0xF7}}},
        {"a new SysEx", {unended, {0xF0, 0x02, 0xF7}}, {{0xF0, 0x02, 0xF7}}},
        {"data bytes finish it",
         {unended, {0x42, 0x42, 0xF7}},
         {{0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0x41, 0x41, 0x41, 0x41, 0x42, 0x42, 0xF7}}},
        {"a lone F7 finishes it", {{0xF0, 0x01}, {0x02}, {0xF7}}, {{0xF0, 0x01, 0x02, 0xF7}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh accumulator, which then lives through all its deliveries, so what
        // one delivery leaves open is there for the next.
        SysExAccumulator accumulator;
        std::vector<Bytes> completed;
        for (const Bytes& delivery : c.deliveries)
            for (Bytes& message : accumulator.feed(delivery)) completed.push_back(std::move(message));
        EXPECT_EQ(completed, c.expected) << c.name;
        EXPECT_FALSE(accumulator.inSysEx()) << c.name;
    }
}

// The scans read in blocks and overlap the last one: a status byte is found at
// every place relative to those blocks, bytes before `from` never count, and
// nothing outside the buffer is read (each buffer is exactly `size` long).
TEST(SysExAccumulatorTest, ScansFindTheFirstStatusByteWhereverItIs) {
    // Tries every size up to 140 with every start and status position, nearly half a million
    // combinations, so block edges and short tails are all met. The empty range, from equal to
    // size, is among them.
    for (std::size_t size = 0; size <= 140; ++size) {
        for (std::size_t from = 0; from <= size; ++from) {
            for (std::size_t status = from; status <= size; ++status) {  // size: none
                Bytes bytes(size, 0x41);
                // A decoy just before the start: a scan that steps back to overlap its last block
                // would wrongly report it.
                if (from > 0) bytes[from - 1] = 0xF0;
                if (status < size) bytes[status] = 0xF7;
                // A second status byte at the end shows that the first one wins. With size 5, from
                // 2 and status 3 the bytes are 41 F0 41 F7 90, and the answer must be 3. The
                // condition keeps it from overwriting the F7.
                if (status + 1 < size) bytes.back() = 0x90;
                // With no status byte in range the result is the size itself, which is why the
                // status loop runs up to size. ASSERT stops at the first failure instead of
                // printing one for each combination.
                ASSERT_EQ(SysExAccumulator::firstStatusByte(bytes.data(), from, size), status)
                    << "size " << size << " from " << from;
                ASSERT_EQ(SysExAccumulator::anyStatusByte(bytes.data(), from, size), status < size)
                    << "size " << size << " from " << from << " status " << status;
            }
        }
    }
}

TEST(SysExAccumulatorTest, ADeliveryOfOneMessageOrMore) {
    // A display write of 7 + 112 + 1 = 120 bytes; the changing letters make a shifted or shortened
    // copy show up in the comparison.
    const Bytes display = [] {
        Bytes write = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00};
        for (int i = 0; i < 112; ++i) write.push_back(static_cast<std::uint8_t>('A' + i % 26));
        write.push_back(0xF7);
        return write;
    }();
    const Bytes query = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    Bytes withStatus = display;
    withStatus[60] = 0x90;  // a status byte inside: whole still, as it ends with F7 and holds no F0
    // One byte over the limit and properly ended by F7, so its length alone is the reason it is
    // dropped.
    Bytes tooLong(SysExAccumulator::maxMessageBytes + 1, 0x20);
    tooLong.front() = 0xF0;
    tooLong.back() = 0xF7;
    struct Case {
        Bytes delivery;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {display, {display}},
        {join({display, query}), {display, query}},
        {join({{0x90, 0x10, 0x7F}, display}), {display}},
        {join({display, {0x90, 0x10, 0x7F}}), {display}},
        {withStatus, {withStatus}},
        {join({{0xF0, 0x01}, display}), {display}},
        {tooLong, {}},
    };
    for (const Case& c : cases) {
        SysExAccumulator accumulator;
        EXPECT_EQ(accumulator.feed(c.delivery), c.expected) << c.delivery.size() << " bytes";
        EXPECT_FALSE(accumulator.inSysEx());
    }
}

TEST(SysExAccumulatorTest, DropsAMessageThatNeverEnds) {
    SysExAccumulator accumulator;
    // 20480 bytes with no F7, well past the limit; the buffer must stay bounded however much
    // arrives without an end.
    Bytes huge(20 * 1024, 0x20);
    huge.front() = 0xF0;
    EXPECT_TRUE(accumulator.feed(huge).empty());
    EXPECT_LE(accumulator.buffer().size(), SysExAccumulator::maxMessageBytes);
    // Its end delivers nothing; the next message is whole again.
    EXPECT_TRUE(accumulator.feed(Bytes{0x20, 0xF7}).empty());
    // The same accumulator is used on purpose: dropping a message must leave nothing behind that
    // spoils the one after it.
    const auto next = accumulator.feed(Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7});
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(MCUHandshake::isDeviceQuery(next[0], 0x14));

    // The longest message allowed still arrives.
    Bytes longest(SysExAccumulator::maxMessageBytes, 0x20);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    // The limit counts F0 and F7 and is inclusive; together with the message one byte longer in
    // the test above, this pins it from both sides.
    EXPECT_EQ(accumulator.feed(longest).size(), 1u);
}

}  // namespace
}  // namespace melko
