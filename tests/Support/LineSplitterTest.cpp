// The one line splitter under the rules of each protocol that uses it.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/LineSplitter.h"

using namespace melko;

namespace {

using Ends = LineSplitter::LineEnds;
using OverLong = LineSplitter::OverLong;

// Server-sent events.
LineSplitter::Rules events(std::size_t cap) {
    return {cap, Ends::anyOfCrLf, OverLong::refuse};
}
// The remote script's replies.
LineSplitter::Rules replies(std::size_t cap) {
    return {cap, Ends::lineFeed, OverLong::dropBuffered};
}

std::vector<std::string> lines(const std::string& text, std::size_t chunk, std::size_t cap = 1 << 20) {
    LineSplitter splitter(events(cap));
    std::vector<std::string> out;
    auto take = [&](std::string_view line) {
        out.emplace_back(line);
        return true;
    };
    for (std::size_t i = 0; i < text.size(); i += chunk) splitter.feed(std::string_view(text).substr(i, chunk), take);
    splitter.finish(take);
    return out;
}

struct Fed {
    std::vector<std::string> lines;
    bool overflow = false;
};

Fed feedAll(LineSplitter& framer, const std::vector<std::string>& chunks) {
    Fed fed;
    for (const auto& chunk : chunks) {
        framer.feed(chunk, [&](std::string_view line) { fed.lines.emplace_back(line); });
        fed.overflow |= framer.takeOverflow();
    }
    return fed;
}

}  // namespace

TEST(LineSplitter, BreaksAtLFCRAndCRLFWhereverTheChunksFall) {
    const std::string text = "a\nb\r\nc\rd\r\n\r\ne";
    const std::vector<std::string> expected = {"a", "b", "c", "d", "", "e"};
    for (std::size_t chunk : {1u, 2u, 3u, 64u}) EXPECT_EQ(lines(text, chunk), expected) << chunk;
}

TEST(LineSplitter, RefusesALineLongerThanTheCap) {
    LineSplitter splitter(events(8));
    auto take = [](std::string_view) { return true; };
    EXPECT_TRUE(splitter.feed("12345", take));
    EXPECT_FALSE(splitter.feed("6789\n", take));
    EXPECT_TRUE(splitter.overflowed());
    EXPECT_FALSE(splitter.feed("ok\n", take));
}

TEST(LineSplitter, SplitsAndJoinsChunks) {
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
        LineSplitter framer(replies(100));
        const Fed fed = feedAll(framer, c.chunks);
        EXPECT_EQ(fed.lines, c.lines);
        EXPECT_EQ(framer.buffered(), c.rest);
        EXPECT_FALSE(fed.overflow);
    }
}

TEST(LineSplitter, AnUnfinishedLineOfTheLimitStaysAndOneByteMoreIsDropped) {
    LineSplitter framer(replies(8));
    EXPECT_FALSE(feedAll(framer, {"12345678"}).overflow);
    EXPECT_EQ(framer.buffered(), 8u);
    const Fed fed = feedAll(framer, {"9", "tail\nnext\n"});
    EXPECT_TRUE(fed.overflow);
    // The rest of the dropped line comes out as a line of its own.
    EXPECT_EQ(fed.lines, (std::vector<std::string>{"tail", "next"}));
}

TEST(LineSplitter, ALineOverTheLimitIsSkippedAndReportedOnce) {
    struct Seen {
        std::string text;
        bool overLong;
        bool operator==(const Seen&) const = default;
    };
    LineSplitter splitter({8, Ends::lineFeedOrCrLf, OverLong::skipLine});
    std::vector<Seen> seen;
    auto take = [&](std::string_view line, bool overLong) { seen.push_back({std::string(line), overLong}); };
    for (const char* chunk : {"ok\r\n12345", "6789abc", "def\nnext", "\r\n", "last"}) splitter.feed(chunk, take);
    EXPECT_LE(splitter.buffered(), 8u);
    splitter.finish(take);
    EXPECT_EQ(seen, (std::vector<Seen>{{"ok", false}, {"", true}, {"next", false}, {"last", false}}));

    // A reader that cannot tell an over-long line from another never sees one.
    LineSplitter quiet({4, Ends::lineFeed, OverLong::skipLine});
    std::vector<std::string> lines;
    quiet.feed("abcdefgh\nok\n", [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
}

// For a reader whose caller waits on the line: reported the moment it passes the
// limit, with its first bytes, wherever the chunks fall; the rest is skipped.
TEST(LineSplitter, ALineOverTheLimitIsReportedAsItPassesIt) {
    struct Seen {
        std::string text;
        bool overLong;
        bool operator==(const Seen&) const = default;
    };
    const std::string text = "ok\n123456789abcdef\nnext\n";
    for (std::size_t chunk : {1u, 3u, 7u, 64u}) {
        SCOPED_TRACE(chunk);
        LineSplitter splitter({8, Ends::lineFeed, OverLong::reportAndSkipLine});
        std::vector<Seen> seen;
        std::size_t fedWhenReported = 0, fed = 0;
        for (std::size_t i = 0; i < text.size(); i += chunk) {
            const std::string_view part = std::string_view(text).substr(i, chunk);
            fed += part.size();
            splitter.feed(part, [&](std::string_view line, bool overLong) {
                seen.push_back({std::string(line), overLong});
                if (overLong) fedWhenReported = fed;
            });
            EXPECT_LE(splitter.buffered(), 8u);
        }
        EXPECT_EQ(seen, (std::vector<Seen>{{"ok", false}, {"12345678", true}, {"next", false}}));
        // Before its line feed came, unless that came in the same chunk.
        if (chunk < text.size()) {
            EXPECT_LT(fedWhenReported, text.find('\n', 3) + 1);
        }
        EXPECT_TRUE(splitter.overflowed());
    }
}

TEST(LineSplitter, ClearingFromALineDropsTheRestOfTheChunk) {
    LineSplitter framer(replies(100));
    std::vector<std::string> seen;
    framer.feed("a\nb\nc", [&](std::string_view line) {
        seen.emplace_back(line);
        framer.clear();  // the connection ended while this line was handled
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
    EXPECT_EQ(framer.buffered(), 0u);
}

// A line is as long as its text: its break, "\n" or "\r\n", does not count, under
// every rule for a line that passes the limit and wherever the chunks fall.
TEST(LineSplitter, TheLimitCountsTheLineWithoutItsBreak) {
    const std::string limit(8, 'x');
    struct Case {
        std::string text;
        bool taken;  // the first line comes out as "xxxxxxxx"-like text
    };
    const Case cases[] = {
        {limit + "\n", true},
        {limit + "\r\n", true},
        {limit + "y\n", false},
        {limit + "y\r\n", false},
        // A "\r" that does not end the line is text of it.
        {"xxxxxxx\ry\n", false},
        {"xxxxxx\ry\n", true},
    };
    for (const OverLong rule :
         {OverLong::skipLine, OverLong::refuse, OverLong::dropBuffered, OverLong::reportAndSkipLine}) {
        for (const Case& c : cases) {
            // That rule drops only the unfinished rest of a chunk: a longer line in one passes.
            if (rule == OverLong::dropBuffered && !c.taken) continue;
            for (std::size_t chunk : {1u, 2u, 3u, 64u}) {
                SCOPED_TRACE(::testing::Message()
                             << int(rule) << " " << c.text.size() << " bytes, chunks of " << chunk);
                LineSplitter splitter({8, Ends::lineFeedOrCrLf, rule});
                std::vector<std::string> seen;
                const std::string text = c.text + "next\n";
                for (std::size_t i = 0; i < text.size(); i += chunk)
                    splitter.feed(std::string_view(text).substr(i, chunk),
                                  [&](std::string_view line) { seen.emplace_back(line); });
                const std::string first = c.text.substr(0, c.text.find_last_not_of("\r\n") + 1);
                if (c.taken) {
                    EXPECT_EQ(seen, (std::vector<std::string>{first, "next"}));
                    EXPECT_FALSE(splitter.overflowed());
                } else {
                    EXPECT_TRUE(splitter.overflowed());
                    EXPECT_TRUE(std::find(seen.begin(), seen.end(), first) == seen.end());
                }
            }
        }
    }
}
