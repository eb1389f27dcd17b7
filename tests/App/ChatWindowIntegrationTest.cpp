// The real Melko, windowed on a private Xvfb display, in advanced mode with the LM
// Studio provider at fake-provider's chat-completions route and fake-live as Live:
// a message typed into the chat's input through the X server and sent with Return
// runs a turn whose tool call reaches fake-live, and the conversation file ends up
// holding the tool call and the streamed answer.

#include <gtest/gtest.h>

#include "WindowedChat.h"
#include "common/TestSupport.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

using WindowedChat = test::WindowedChatPeers;

TEST_F(WindowedChat, TypedMessageGoesThroughTheAgentLoopToFakeLiveAndBack) {
    const Json steps = Json::array(
        {{{"reply",
           {{"blocks", {{{"tool_use", {{"id", "t1"}, {"name", "get_session_info"}, {"input", Json::object()}}}}}},
            {"stop_reason", "tool_use"}}}},
         {{"match", {{"answers", "t1"}}},
          {"reply", {{"blocks", {{{"text", "Six tracks at 120 BPM."}}}}, {"stop_reason", "end_turn"}, {"chunk", 4}}}}});
    provider.converse("s", steps.dump());

    test::Melko melko(test::chatEnvironment(display, provider, live.port()), {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window shown"); }, 60s)) << melko.errors.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 30s));
    // The empty chat shows its prompt cards once its pane is up.
    test::Screen hand(display.name());
    ASSERT_TRUE(hand.ok());
    ASSERT_TRUE(hand.find(QStringLiteral("Kick off a session"))) << hand.m_lastSeen;

    test::typeIntoChat(display, "Tempo");

    EXPECT_TRUE(test::waitUntil([&] { return live.receivedCount("get_session_info") >= 1; }, 60s))
        << melko.errors.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return provider.requests().size() >= 2; }, 30s));
    EXPECT_NE(provider.requests().front().body.find("Tempo"), std::string::npos);

    EXPECT_TRUE(test::waitUntil(
        [] {
            return test::savedConversationHolds({"get_session_info", "Six tracks at 120 BPM."});
        },
        30s))
        << melko.errors.toStdString();
    provider.stop();
}

}  // namespace
}  // namespace melko
