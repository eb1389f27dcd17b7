// Reply streaming against a chat that stops the message, or deletes the loop, from
// its streaming-text slot while a batch of arrived deltas is read.

#include <gtest/gtest.h>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Agent/MessageStream.h"
#include "Tools/ToolRegistry.h"
#include "fakes/ReplayChatClient.h"
#include "common/TestSupport.h"

namespace melko {

class AgentLoopProbe {
public:
    // Streams one reply as the running message; the blocks it returns.
    static std::vector<ContentBlock> stream(AgentLoop& loop) {
        auto run = loop.newRun();
        loop.m_currentRun = run;
        MessageRequest request;
        return test::run(loop.streamResponse(std::move(request), run)).blocks;
    }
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
    struct Case {
        std::size_t stopAfter;  // streaming-text updates before the stop; 0: never
        std::vector<std::string> seen;
        std::string shown;
        std::size_t blocks;
    };
    const std::vector<Case> cases = {
        {2, {"", "a", ""}, "a", 0},
        {4, {"", "a", "ab", "abc", ""}, "abc", 0},
        {6, {"", "a", "ab", "abc", "abcd", "abcde", ""}, "abcde", 0},
        {0, {"", "a", "ab", "abc", "abcd", "abcde", ""}, "abcde", 1},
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
        EXPECT_EQ(blocks.size(), c.blocks);
        ASSERT_EQ(s.loop->chatMessages().size(), 1u);
        EXPECT_EQ(s.loop->chatMessages().back().content, c.shown);
        EXPECT_FALSE(s.loop->chatMessages().back().isStreaming);
    }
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

}  // namespace
