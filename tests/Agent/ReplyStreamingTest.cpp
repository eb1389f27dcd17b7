// Reply streaming: the blocks a reply comes back as, however the blocks of its calls
// interleave, and a chat that stops the message, or deletes the loop, from its
// streaming-text slot while a batch of arrived deltas is read.

#include <map>

#include <QTimer>

#include <gtest/gtest.h>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Agent/MessageStream.h"
#include "Tools/ToolRegistry.h"
#include "fakes/ReplayChatClient.h"
#include "Support/Clock.h"
#include "common/TestSupport.h"

namespace melko {

class AgentLoopProbe {
public:
    struct Streamed {
        std::vector<ContentBlock> blocks;
        std::map<std::string, std::string> faultyInputs;  // id: "cut" or "not an object"
    };
    // Streams one reply as the running message; what it returns.
    static Streamed streamReply(AgentLoop& loop) {
        auto run = loop.newRun();
        loop.m_currentRun = run;
        MessageRequest request;
        auto reply = test::run(loop.streamResponse(std::move(request), run));
        Streamed out{std::move(reply.blocks), {}};
        for (const auto& [id, fault] : reply.faultyInputs)
            out.faultyInputs[id] = fault == AgentLoop::InputFault::cut ? "cut" : "not an object";
        return out;
    }
    static std::vector<ContentBlock> stream(AgentLoop& loop) { return streamReply(loop).blocks; }
};

}  // namespace melko

using namespace melko;

namespace {

std::vector<StreamEvent> fiveDeltas() {
    return test::ReplayChatClient::textReply({"a", "b", "c", "d", "e"});
}

struct Streaming {
    std::shared_ptr<test::ReplayChatClient> client = std::make_shared<test::ReplayChatClient>();
    ToolRegistry registry{nullptr, "1.0"};
    InferenceLogger logger{7};
    std::unique_ptr<AgentLoop> loop;
    std::vector<std::string> seen;

    Streaming() {
        client->events = fiveDeltas();
        loop = std::make_unique<AgentLoop>(client, registry, "m", logger);
    }
};

TEST(ReplyStreaming, StopFromTheChatEndsAtTheNextEvent) {
    // A stopped reply's text is one block all the same, as far as it was shown: it
    // goes into the history, so the model sees what the user saw.
    struct Case {
        std::size_t stopAfter;  // streaming-text updates before the stop; 0: never
        std::vector<std::string> seen;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {2, {"", "a", ""}, "a"},
        {4, {"", "a", "ab", "abc", ""}, "abc"},
        {6, {"", "a", "ab", "abc", "abcd", "abcde", ""}, "abcde"},
        {0, {"", "a", "ab", "abc", "abcd", "abcde", ""}, "abcde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAfter);
        Streaming s;
        QObject::connect(s.loop.get(), &AgentLoop::streamingTextChanged, [&] {
            s.seen.push_back(s.loop->streamingText());
            if (s.seen.size() == c.stopAfter) s.loop->cancel();
        });
        const auto blocks = AgentLoopProbe::stream(*s.loop);
        EXPECT_EQ(s.seen, c.seen);
        EXPECT_EQ(blocks, std::vector<ContentBlock>{ContentBlock::text(c.shown)});
        ASSERT_EQ(s.loop->chatMessages().size(), 1u);
        EXPECT_EQ(s.loop->chatMessages().back().content, c.shown);
        EXPECT_FALSE(s.loop->chatMessages().back().isStreaming);
    }
}

// A reply that has arrived whole is read a batch at a time, with turns of the
// event loop between: a stop queued there (a click on Stop) ends it at once.
TEST(ReplyStreaming, ALongArrivedReplyLeavesTheEventLoopItsTurns) {
    // Program time runs fast, so each batch outlasts the reader's share of a turn.
    ScopedClock fast(std::make_shared<ScaledClock>(10000.0));
    Streaming s;
    s.client->events = test::ReplayChatClient::textReply(std::vector<std::string>(10000, "x"));
    std::size_t updatesBeforeStop = 0;
    QObject::connect(s.loop.get(), &AgentLoop::streamingTextChanged, [&] { ++updatesBeforeStop; });
    QTimer::singleShot(0, s.loop.get(), [&] {
        QObject::disconnect(s.loop.get(), &AgentLoop::streamingTextChanged, nullptr, nullptr);
        s.loop->cancel();
    });
    AgentLoopProbe::stream(*s.loop);
    ASSERT_EQ(s.loop->chatMessages().size(), 1u);
    const std::string shown = s.loop->chatMessages().back().content;
    EXPECT_FALSE(s.loop->chatMessages().back().isStreaming);
    EXPECT_GT(shown.size(), 0u);
    EXPECT_LE(shown.size(), 64u) << "the stop waited for more than one batch";
    EXPECT_EQ(shown, std::string(shown.size(), 'x'));
    EXPECT_LE(updatesBeforeStop, 65u);
}

TEST(ReplyStreaming, LoopDeletedFromTheChatReadsNoFurther) {
    Streaming s;
    AgentLoop* loop = s.loop.get();
    QObject::connect(loop, &AgentLoop::streamingTextChanged, [&] {
        s.seen.push_back(loop->streamingText());
        if (s.seen.size() == 3) s.loop.reset();
    });
    EXPECT_TRUE(AgentLoopProbe::stream(*loop).empty());
    EXPECT_EQ(s.seen, (std::vector<std::string>{"", "a", "ab"}));
}

// The events of one reply: a message start, `body`, a tool_use stop reason.
std::vector<StreamEvent> reply(std::vector<StreamEvent> body) {
    std::vector<StreamEvent> out;
    MessageResponse head;
    head.id = "msg";
    out.push_back({StreamEvent::MessageStart{head}});
    for (auto& event : body) out.push_back(std::move(event));
    out.push_back({StreamEvent::MessageDelta{std::string("tool_use"), std::nullopt}});
    out.push_back({StreamEvent::MessageStop{}});
    return out;
}

StreamEvent start(std::int64_t index, const std::string& id) {
    return {StreamEvent::ContentBlockStart{index, ContentBlock::toolUse(id, "get_x")}};
}
StreamEvent input(std::int64_t index, const std::string& json) {
    return {StreamEvent::InputJsonDelta{index, json}};
}
StreamEvent stop(std::int64_t index) {
    return {StreamEvent::ContentBlockStop{index}};
}

// "id input" per tool_use block, "text" per text block.
std::vector<std::string> summary(const std::vector<ContentBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& block : blocks) {
        if (const auto* use = block.as<ContentBlock::ToolUse>()) out.push_back(use->id + " " + use->input.dump());
        else if (const auto* text = block.as<ContentBlock::Text>()) out.push_back("text " + text->text);
    }
    return out;
}

TEST(ReplyStreaming, EachOpenCallKeepsItsOwnInputAndItsPlace) {
    struct Case {
        const char* name;
        std::vector<StreamEvent> body;
        std::vector<std::string> blocks;
        std::map<std::string, std::string> faulty;
    };
    const std::vector<Case> cases = {
        {"fragments of two open calls interleave",
         {start(0, "a"), start(1, "b"), input(1, "{\"n\":"), input(0, "{\"n\":1}"), input(1, "22}"), stop(0), stop(1)},
         {"a {\"n\":1}", "b {\"n\":22}"},
         {}},
        {"stops in the other order keep the order the calls began in",
         {start(0, "a"), start(1, "b"), input(0, "{}"), input(1, "{\"n\":2}"), stop(1), stop(0)},
         {"a {}", "b {\"n\":2}"},
         {}},
        {"text, then calls that close at the end",
         {{StreamEvent::ContentBlockStart{0, ContentBlock::text("")}},
          {StreamEvent::ContentBlockDelta{0, "Two."}},
          stop(0),
          start(1, "a"),
          start(2, "b"),
          stop(1),
          stop(2)},
         {"text Two.", "a {}", "b {}"},
         {}},
        {"a call whose block never stops is left out",
         {start(0, "a"), start(1, "b"), input(1, "{}"), stop(1)},
         {"b {}"},
         {}},
        // Block indexes are not places in the reply: an empty text block holds no
        // place, and a start of an open index opens a call of its own.
        {"an empty text block before a call",
         {{StreamEvent::ContentBlockStart{0, ContentBlock::text("")}},
          stop(0),
          start(1, "a"),
          input(1, "{\"n\":1}"),
          stop(1)},
         {"a {\"n\":1}"},
         {}},
        {"an index started again while its call is open",
         {start(0, "a"), input(0, "{\"n\":1}"), start(0, "b"), input(0, "{\"n\":2}"), stop(0)},
         {"b {\"n\":2}"},
         {}},
        {"a cut input and an input that is not an object are told apart",
         {start(0, "a"), start(1, "b"), input(0, "{\"n\": 4, \"m"), input(1, "[1, 2]"), stop(0), stop(1)},
         {"a {}", "b {}"},
         {{"a", "cut"}, {"b", "not an object"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Streaming s;
        s.client->events = reply(c.body);
        const auto streamed = AgentLoopProbe::streamReply(*s.loop);
        EXPECT_EQ(summary(streamed.blocks), c.blocks);
        EXPECT_EQ(streamed.faultyInputs, c.faulty);
    }
}

}  // namespace
