// The chat's Stop during a Logic command: the agent loop's cancellation travels
// through the registry to the Logic transport, whose wait ends with it.

#include <algorithm>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Logic/MCUButton.h"
#include "LogicToolsFixture.h"
#include "fakes/ReplayChatClient.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// A reply that asks for one tool with `input`.
std::vector<StreamEvent> toolReply(const std::string& name, const Json& input) {
    MessageResponse head;
    head.id = "msg_tool";
    head.model = "m";
    return {
        {StreamEvent::MessageStart{head}},
        {StreamEvent::ContentBlockStart{0, ContentBlock::toolUse("toolu_1", name)}},
        {StreamEvent::InputJsonDelta{0, input.dump()}},
        {StreamEvent::ContentBlockStop{0}},
        {StreamEvent::MessageDelta{std::string("tool_use"), std::nullopt}},
        {StreamEvent::MessageStop{}},
    };
}

struct ChatStopFixture : LogicToolsFixture {
    std::shared_ptr<test::ReplayChatClient> model = std::make_shared<test::ReplayChatClient>();
    std::unique_ptr<InferenceLogger> logger = std::make_unique<InferenceLogger>(7);
    std::unique_ptr<AgentLoop> loop;

    void SetUp() override {
        LogicToolsFixture::SetUp();
        loop = std::make_unique<AgentLoop>(model, *registry, "m", *logger);
        loop->setChatDAW(DAW::logic);
    }
    void TearDown() override {
        loop.reset();
        LogicToolsFixture::TearDown();
    }
    int pressesOf(std::uint8_t note) const {
        const std::vector<std::uint8_t> press = {0x90, note, 0x7F};
        return static_cast<int>(std::count(logic->received().begin(), logic->received().end(), press));
    }
};

TEST_F(ChatStopFixture, AStopEndsALogicPlacementAtTheWaitItIsIn) {
    // Track 11 in the model's numbering. The turn's session read first finds where
    // the window of a Logic just connected stands (an assignment press and the sweep's
    // one bank press); the tool's placement then waits after the assignment press,
    // the sweep's bank press, then after each channel press: held at the second.
    model->events = toolReply("track_volume", {{"action", "set"}, {"track_index", 11}, {"volume_db", 0}});
    clock->holdFromWait(6);
    loop->sendMessage("Bring track 11 up to 0 dB");
    ASSERT_TRUE(test::waitUntil([&] { return clock->holding(); }, 20s)) << "the placement reaching its fourth wait";
    ASSERT_TRUE(test::waitUntil([&] { return pressesOf(MCUButton::channelRight) == 2; }, 20s))
        << "the two channel presses before it";
    EXPECT_EQ(loop->currentToolCall(), "track_volume");

    loop->cancel();
    // The held wait lasts an hour: only the Stop can end it.
    ASSERT_TRUE(test::waitUntil([&] { return !loop->hasRunningTask(); }, 20s)) << "the stopped message ending";
    const auto& messages = loop->chatMessages();
    const auto result = std::find_if(messages.begin(), messages.end(), [](const ChatMessage& message) {
        return message.role == ChatMessage::Role::toolResult;
    });
    ASSERT_NE(result, messages.end());
    EXPECT_EQ(result->content, "Error: cancelled");

    clock->release();
    test::spin(10ms);
    EXPECT_EQ(pressesOf(MCUButton::channelRight), 2);
    EXPECT_EQ(logic->tracks()[10].volume14, 11700);
    for (const auto& delivery : logic->received()) EXPECT_NE(delivery[0] & 0xF0, 0xE0) << "a fader moved";
}

}  // namespace
}  // namespace melko
