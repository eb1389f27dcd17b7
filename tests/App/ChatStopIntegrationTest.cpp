// The real Melko, windowed on a private Xvfb display, with fake-live as Live and the
// LM Studio provider at fake-provider, which streams a reply in 10-character pieces back to back and does
// not stop, as a fast local model writing a very long answer: the window stays
// usable, Stop pressed with the pointer ends the stream within a second, and the
// conversation keeps the text that had arrived (saved as the program quits). A quit
// while the reply still streams keeps the question and the text shown the same way.

#include <csignal>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "Models/Chat/ChatHistoryStore.h"
#include "WindowedChat.h"
#include "common/TestSupport.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

using WindowedChatStop = test::WindowedChatPeers;

TEST_F(WindowedChatStop, StopDuringAFastLongStreamEndsItWithinASecondAndKeepsTheText) {
    // Five pieces of 10 characters; the last one then comes again and again, 500
    // a second: ten times a fast model, yet a minute short of the reply's bound,
    // which counts every byte read.
    const std::string opening = "Streaming a long answer, ten characters at a time.";
    const Json steps =
        Json::array({{{"reply", {{"blocks", {{{"text", opening}}}}, {"stop_reason", "end_turn"}, {"chunk", 10}}},
                      {"fault", "flood"},
                      {"flood_burst", 50}}});
    provider.converse("s", steps.dump());

    test::Melko melko(test::chatEnvironment(display, provider, live.port()), {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 60s)) << melko.errors.toStdString();
    test::Screen hand(display.name());
    ASSERT_TRUE(hand.ok());
    ASSERT_TRUE(hand.find(QStringLiteral("Kick off a session"))) << hand.m_lastSeen;

    test::typeIntoChat(display, "Explain it all");

    // Pieces pour in; the window still answers: the stop button is found as a user
    // finds it, by reading the screen, while they keep coming.
    ASSERT_TRUE(test::waitUntil([&] { return provider.endlessEventsSent() > 2000; }, 60s))
        << "waited for the stream to run; " << melko.errors.toStdString();
    const auto stop = hand.find(QStringLiteral("Stop"), 60s, true);
    ASSERT_TRUE(stop) << hand.m_lastSeen;
    ASSERT_EQ(provider.clientDisconnects(), 0) << "the stream ended before Stop";

    hand.pressAt(*stop);
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    const bool ended = test::waitUntil([&] { return provider.clientDisconnects() > 0; }, 1s);
    const qint64 took = sinceRelease.elapsed();
    EXPECT_TRUE(ended) << "Stop had not ended the stream " << took << " ms after the click";

    // The text that arrived is kept: quitting saves the conversation with it.
    ::kill(static_cast<pid_t>(melko.process.processId()), SIGTERM);
    ASSERT_TRUE(melko.process.waitForFinished(30000)) << "waited for the quit sequence";
    EXPECT_TRUE(test::savedConversationHolds({opening + "at a time.at a time."})) << melko.errors.toStdString();
    provider.stop();
}

TEST_F(WindowedChatStop, AQuitWhileAReplyStreamsKeepsTheQuestionAndTheTextShown) {
    const std::string opening = "Streaming a long answer, ten characters at a time.";
    const Json steps =
        Json::array({{{"reply", {{"blocks", {{{"text", opening}}}}, {"stop_reason", "end_turn"}, {"chunk", 10}}},
                      {"fault", "flood"}}});
    provider.converse("s", steps.dump());

    test::Melko melko(test::chatEnvironment(display, provider, live.port()), {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 60s)) << melko.errors.toStdString();
    test::Screen hand(display.name());
    ASSERT_TRUE(hand.ok());
    ASSERT_TRUE(hand.find(QStringLiteral("Kick off a session"))) << hand.m_lastSeen;

    test::typeIntoChat(display, "Explain");
    ASSERT_TRUE(test::waitUntil([&] { return provider.endlessEventsSent() > 1000; }, 60s))
        << "waited for the stream to run; " << melko.errors.toStdString();
    ::kill(static_cast<pid_t>(melko.process.processId()), SIGTERM);
    ASSERT_TRUE(melko.process.waitForFinished(30000)) << "waited for the quit sequence";

    ChatHistoryStore store(test::home() + QStringLiteral("/.config/melko/chats"));
    const auto listed = store.listAll();
    ASSERT_EQ(listed.size(), 1u) << melko.errors.toStdString();
    const auto saved = store.load(listed[0].id);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->chatMessages.size(), 2u);
    EXPECT_EQ(saved->chatMessages[0].content, "Explain");
    const std::string shown = saved->chatMessages[1].content;
    EXPECT_EQ(saved->chatMessages[1].role, ChatMessage::Role::assistant);
    EXPECT_FALSE(saved->chatMessages[1].isStreaming);
    EXPECT_TRUE(shown.starts_with(opening + "at a time.")) << shown.substr(0, 80);
    // The provider history holds the same text as the model's turn.
    ASSERT_EQ(saved->apiMessages.size(), 2u);
    const APIMessage reply = APIMessage::fromJson(saved->apiMessages[1]);
    EXPECT_EQ(reply.role, "assistant");
    ASSERT_EQ(reply.content.size(), 1u);
    const auto* text = reply.content[0].as<ContentBlock::Text>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.substr(0, text->text.find_last_not_of(' ') + 1), shown);
    provider.stop();
}

}  // namespace
}  // namespace melko
