// The provider history: the token estimate and the trimming with its step back to
// the tool calls a leading tool result answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "Agent/ConversationManager.h"

using namespace melko;

namespace {

std::string textOf(const APIMessage& m) {
    const auto* t = m.content.at(0).as<ContentBlock::Text>();
    return t ? t->text : std::string("<not text>");
}

// A history of `n` messages whose first message alone weighs `firstTokens` tokens;
// `results` marks messages made of tool results answering "call-<i-1>".
ConversationManager history(int n, std::int64_t firstTokens, const std::vector<int>& results = {},
                            const std::vector<int>& strayResults = {}) {
    ConversationManager m;
    m.appendUserMessage(std::string(static_cast<std::size_t>(firstTokens * 4), 'x'));
    for (int i = 1; i < n; ++i) {
        const bool result = std::find(results.begin(), results.end(), i) != results.end();
        const bool stray = std::find(strayResults.begin(), strayResults.end(), i) != strayResults.end();
        if (result || stray) {
            m.appendToolResults({ContentBlock::text("see"),
                                 ContentBlock::toolResult(stray ? "other" : "call-" + std::to_string(i - 1), "r")});
        } else if (i % 2 == 1) {
            m.appendAssistantMessage({ContentBlock::text("m" + std::to_string(i)),
                                      ContentBlock::toolUse("call-" + std::to_string(i), "get_x")});
        } else {
            m.appendUserMessage("m" + std::to_string(i));
        }
    }
    return m;
}

}  // namespace

TEST(ConversationManager, EstimateCountsCharactersOfEveryBlock) {
    ConversationManager m;
    m.appendUserMessage("abc");
    EXPECT_EQ(m.estimatedTokenCount(), 0);
    m.reset();
    m.appendUserMessage("abcd");
    EXPECT_EQ(m.estimatedTokenCount(), 1);

    // Emoji and combined characters count once each; a tool use counts its input in
    // the wire form ("\/" is two characters) plus 50, a tool result 30.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const struct {
        ContentBlock block;
        std::size_t chars;
    } cases[] = {
        {ContentBlock::text(family + "e\xCC\x81"), 2},
        {ContentBlock::thinking("hmm"), 3},
        {ContentBlock::toolUse("id1", "get_x", Json{{"path", "a/b"}}), 3 + 5 + 15 + 50},
        {ContentBlock::toolUse("id1", "get_x", Json{{"v", std::numeric_limits<double>::quiet_NaN()}}), 3 + 5 + 50},
        {ContentBlock::toolUse("id1", "get_x", Json{{"v", std::string("\xFF")}}), 3 + 5 + 50},
        {ContentBlock::toolResult("id1", "done", true), 3 + 4 + 30},
    };
    for (const auto& c : cases) EXPECT_EQ(ConversationManager::estimateChars(c.block), c.chars);

    m.reset();
    m.appendAssistantMessage({ContentBlock::toolUse("id1", "get_x", Json{{"path", "a/b"}})});  // 73 characters
    m.appendToolResults({ContentBlock::toolResult("id1", "done")});                            // 37 characters
    EXPECT_EQ(m.estimatedTokenCount(), 27);
}

TEST(ConversationManager, AppendsRemovesAndRestores) {
    ConversationManager m;
    m.removeLastMessage();
    EXPECT_TRUE(m.messages().empty());
    m.appendUserMessage("hi");
    m.appendAssistantMessage({ContentBlock::toolUse("a", "t"), ContentBlock::toolUse("b", "t")});
    m.appendToolResults({ContentBlock::toolResult("a", "1"), ContentBlock::toolResult("b", "2")});
    ASSERT_EQ(m.messages().size(), 3u);
    EXPECT_EQ(m.messages()[1].role, "assistant");
    EXPECT_EQ(m.messages()[2].role, "user");
    EXPECT_EQ(m.messages()[2].content.size(), 2u);
    const auto saved = m.messages();
    m.removeLastMessage();
    EXPECT_EQ(m.messages().size(), 2u);
    m.reset();
    EXPECT_TRUE(m.messages().empty());
    m.restore(saved);
    EXPECT_EQ(m.messages(), saved);
    EXPECT_EQ(m.maxContextTokens(), 200000);
}

TEST(ConversationManager, ThresholdAndSmallHistoriesAreLeftAlone) {
    ConversationManager exact;
    exact.appendUserMessage(std::string(680000, 'x'));
    for (int i = 0; i < 19; ++i) exact.appendUserMessage("");
    EXPECT_EQ(exact.estimatedTokenCount(), 170000);
    EXPECT_FALSE(exact.estimatedTokensExceed(170000));
    EXPECT_TRUE(exact.estimatedTokensExceed(169999));
    EXPECT_FALSE(exact.trimIfNeeded());
    EXPECT_EQ(exact.messages().size(), 20u);

    auto four = history(4, 1000000);
    EXPECT_FALSE(four.trimIfNeeded());
    EXPECT_EQ(four.messages().size(), 4u);

    // 5 to 11 messages whose window starts right after the first: nothing to drop,
    // so no note either (a note about 0 messages would pile up turn after turn).
    for (int n : {5, 8, 11}) {
        auto small = history(n, 170001);
        EXPECT_FALSE(small.trimIfNeeded()) << n;
        EXPECT_EQ(small.messages().size(), static_cast<std::size_t>(n));
    }
}

TEST(ConversationManager, TrimKeepsFirstNoteAndWindow) {
    // The note joins the first message, and a window that starts with a user message
    // joins it too: the roles alternate as they did before.
    const struct {
        const char* name;
        int n;
        std::vector<int> results;
        std::vector<int> stray;
        int dropped;
        int firstKept;  // the original index the window starts at; n when empty
    } cases[] = {
        {"plain window of ten", 20, {}, {}, 9, 10},
        {"steps back to the calls", 20, {10}, {}, 8, 9},
        {"unpaired result moves forward", 20, {}, {10, 11}, 11, 12},
        {"every message a result", 12, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 11, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = history(c.n, 170001, c.results, c.stray);
        const auto before = m.messages();
        ASSERT_TRUE(m.trimIfNeeded());
        const auto& after = m.messages();
        const bool joins = c.firstKept < c.n && before[c.firstKept].role == "user";
        std::vector<ContentBlock> head = before[0].content;
        head.push_back(ContentBlock::text(ConversationManager::trimNote(c.dropped)));
        if (joins) head.insert(head.end(), before[c.firstKept].content.begin(), before[c.firstKept].content.end());
        const int firstAfterHead = c.firstKept + (joins ? 1 : 0);
        ASSERT_EQ(after.size(), static_cast<std::size_t>(1 + c.n - firstAfterHead));
        EXPECT_EQ(after[0], (APIMessage{"user", head}));
        for (int i = firstAfterHead; i < c.n; ++i) EXPECT_EQ(after[1 + i - firstAfterHead], before[i]) << i;
        for (std::size_t i = 1; i < after.size(); ++i) EXPECT_NE(after[i].role, after[i - 1].role) << i;
    }
    EXPECT_EQ(ConversationManager::trimNote(9),
              "[Earlier conversation with 9 messages was trimmed to fit context window]");
}

TEST(ConversationManager, ALaterTrimReplacesTheNoteAndCountsBothCuts) {
    auto m = history(21, 170001);  // ends with a user message, as before a request
    ASSERT_TRUE(m.trimIfNeeded());
    ASSERT_EQ(m.messages().size(), 11u);  // first and note, then assistant 11 to user 20
    for (int i = 21; i < 31; ++i) {
        if (i % 2 == 1) m.appendAssistantMessage({ContentBlock::text("m" + std::to_string(i))});
        else m.appendUserTurn("m" + std::to_string(i));
    }
    ASSERT_TRUE(m.trimIfNeeded());
    const auto& head = m.messages().front().content;
    std::size_t notes = 0;
    for (const auto& block : head)
        if (const auto* t = block.as<ContentBlock::Text>(); t && t->text.starts_with("[Earlier conversation")) {
            ++notes;
            EXPECT_EQ(t->text, ConversationManager::trimNote(10 + 10));
        }
    EXPECT_EQ(notes, 1u);
    EXPECT_EQ(m.messages().size(), 11u);
    EXPECT_EQ(m.messages()[1].role, "assistant");
}

TEST(ConversationManager, AUserTurnJoinsAUserMessageLeftWithoutReply) {
    ConversationManager m;
    m.appendUserTurn("third question");
    m.appendUserTurn("fourth question");
    ASSERT_EQ(m.messages().size(), 1u);
    EXPECT_EQ(m.messages()[0].content,
              (std::vector<ContentBlock>{ContentBlock::text("third question"), ContentBlock::text("fourth question")}));

    // After the results of a stopped turn: the results stay first, as providers require.
    m.appendAssistantMessage({ContentBlock::toolUse("c1", "t"), ContentBlock::toolUse("c2", "t")});
    m.appendToolResults({ContentBlock::toolResult("c1", "1"), ContentBlock::toolResult("c2", "not run", true)});
    m.appendUserTurn("next");
    ASSERT_EQ(m.messages().size(), 3u);
    EXPECT_EQ(m.messages()[2].content,
              (std::vector<ContentBlock>{ContentBlock::toolResult("c1", "1"),
                                         ContentBlock::toolResult("c2", "not run", true), ContentBlock::text("next")}));

    m.appendAssistantMessage({ContentBlock::text("Done.")});
    m.appendUserTurn("thanks");
    EXPECT_EQ(m.messages().size(), 5u);

    APIMessage into{"user", {ContentBlock::text("a")}};
    ConversationManager::joinUserMessages(into,
                                          {"user", {ContentBlock::toolResult("c", "r"), ContentBlock::text("b")}});
    EXPECT_EQ(into.content, (std::vector<ContentBlock>{ContentBlock::toolResult("c", "r"), ContentBlock::text("a"),
                                                       ContentBlock::text("b")}));
}

TEST(ConversationManager, EleventhMessageToolResultsStepForwardNotBack) {
    // Message 1 answers message 0's calls, but stepping back would reach the first message.
    ConversationManager m;
    m.appendAssistantMessage({ContentBlock::text(std::string(680004, 'x')), ContentBlock::toolUse("c0", "t")});
    m.appendToolResults({ContentBlock::toolResult("c0", "r")});
    for (int i = 2; i < 11; ++i) m.appendUserMessage("m" + std::to_string(i));
    ASSERT_TRUE(m.trimIfNeeded());
    // The first message is no user's, so the note is a message of its own, which the
    // window's first user message joins.
    ASSERT_EQ(m.messages().size(), 10u);
    EXPECT_EQ(textOf(m.messages()[1]), "[Earlier conversation with 1 messages was trimmed to fit context window]");
    EXPECT_EQ(m.messages()[1].content.at(1), ContentBlock::text("m2"));
    EXPECT_EQ(textOf(m.messages()[2]), "m3");
}
