/*
 * Checks how LineFramer cuts a byte stream into lines, whatever chunks it comes in, and what
 * becomes of a line over its limit. feedAll passes the chunks in order to one framer, which keeps
 * an unfinished rest between calls, and gathers the lines and the overflow flag that the tests
 * compare.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Networking/LineFramer.h"

using namespace melko;

namespace {

struct Fed {
    std::vector<std::string> lines;
    bool overflow = false;
};

Fed feedAll(LineFramer& framer, const std::vector<std::string>& chunks) {
    Fed fed;
    // Each string_view is copied into a string that outlives the callback, and |= keeps an
    // overflow that an earlier chunk reported.
    for (const auto& chunk : chunks)
        fed.overflow |= framer.feed(chunk, [&](std::string_view line) { fed.lines.emplace_back(line); });
    return fed;
}

}  // namespace

TEST(LineFramer, SplitsAndJoinsChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::size_t rest;
    };
    const Case cases[] = {
        {"two lines in one chunk", {"a\nb\n"}, {"a", "b"}, 0},
        {"a line over three chunks", {"ab", "cd", "e\n"}, {"abcde"}, 0},
        {"empty lines pass as empty", {"\n\n"}, {"", ""}, 0},
        {"carriage return stays", {"a\r\n"}, {"a\r"}, 0},
        {"unfinished rest kept", {"a\nbc"}, {"a"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineFramer framer(100);
        const Fed fed = feedAll(framer, c.chunks);
        EXPECT_EQ(fed.lines, c.lines);
        EXPECT_EQ(framer.buffered(), c.rest);
        EXPECT_FALSE(fed.overflow);
    }
}

TEST(LineFramer, AnUnfinishedLineOfTheLimitStaysAndOneByteMoreIsDropped) {
    LineFramer framer(8);
    EXPECT_FALSE(feedAll(framer, {"12345678"}).overflow);
    EXPECT_EQ(framer.buffered(), 8u);
    // The eight bytes held and "9" make nine, over the limit of 8, so none of them comes out in
    // front of "tail".
    const Fed fed = feedAll(framer, {"9", "tail\nnext\n"});
    EXPECT_TRUE(fed.overflow);
    // The rest of the dropped line comes out as a line of its own.
    EXPECT_EQ(fed.lines, (std::vector<std::string>{"tail", "next"}));
}
