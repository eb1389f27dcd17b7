/*
 * Checks that the decoder rebuilds length-prefixed frames however the bytes are cut, and that a
 * length outside 1 to 65536 fails it for good. Streams come from encodeFrame, or from prefix where
 * a length is needed that a test must set by hand.
 */
#include <gtest/gtest.h>

#include "Analyzer/BrokerFraming.h"

using namespace melko;

namespace {

// Four bytes, highest first; each cast keeps the low eight bits, so 65536 becomes 00 01 00 00.
std::string prefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

}  // namespace

TEST(BrokerFraming, FramesSurviveAnySplit) {
    const std::string stream = BrokerFraming::encodeFrame("one") + BrokerFraming::encodeFrame(std::string(70, 'x')) +
                               BrokerFraming::encodeFrame("three");
    // Chunks of five cut both payloads and prefixes: the first holds a prefix and "o", the second
    // "ne" and three bytes of the next prefix.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, stream.size()}) {
        BrokerFrameDecoder decoder;
        std::vector<std::string> frames;
        for (std::size_t i = 0; i < stream.size(); i += chunk)
            ASSERT_TRUE(decoder.feed(stream.data() + i, std::min(chunk, stream.size() - i),
                                     [&](std::string_view f) { frames.emplace_back(f); }));
        EXPECT_EQ(frames, (std::vector<std::string>{"one", std::string(70, 'x'), "three"})) << chunk;
        EXPECT_EQ(decoder.pendingBytes(), 0u);
    }
    // A zero length is an error to the decoder, so an empty payload encodes to nothing at all.
    EXPECT_TRUE(BrokerFraming::encodeFrame("").empty());
    EXPECT_EQ(BrokerFraming::greeting.size(), 24u);
}

TEST(BrokerFraming, OutOfRangeLengthsEndTheStream) {
    for (std::uint32_t bad : {0u, 65537u, 0xFFFFFFFFu}) {
        BrokerFrameDecoder decoder;
        int delivered = 0;
        const std::string bytes = BrokerFraming::encodeFrame("ok") + prefix(bad) + "zzzz";
        EXPECT_FALSE(decoder.feed(bytes.data(), bytes.size(), [&](std::string_view) { ++delivered; }));
        // The good frame ahead of the bad length is still delivered, although the same feed
        // returns false.
        EXPECT_EQ(delivered, 1);
        EXPECT_TRUE(decoder.failed());
        EXPECT_FALSE(decoder.feed("x", 1, [&](std::string_view) { ++delivered; }));
    }
    BrokerFrameDecoder decoder;
    const std::string largest = prefix(65536) + std::string(65536, 'a');
    // The comparison adds 1 only for a frame of exactly 65536 bytes, so a shortened one would
    // leave the count at 0.
    int delivered = 0;
    EXPECT_TRUE(
        decoder.feed(largest.data(), largest.size(), [&](std::string_view f) { delivered += f.size() == 65536; }));
    EXPECT_EQ(delivered, 1);
}
