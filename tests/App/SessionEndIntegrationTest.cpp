// A desktop session that ends: the program is asked to quit (SIGTERM) and its X
// server goes at once, with a message still waiting for its reply and the usage
// events' send hanging on a TLS service that never answers. Again and again it ends
// by itself, never by a signal, with the message it was sent in a conversation file,
// and its status says whether its quit sequence finished.

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <QTcpServer>

#include "WindowedChat.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"

// Last: Xlib's macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

using SessionEnd = test::WindowedChatPeers;

// Asks the top-level window titled `title` to close, as a window manager's close
// button does (WM_DELETE_WINDOW); false when there is no such window.
bool askWindowToClose(const test::PrivateDisplay& display, const char* title) {
    Display* x = XOpenDisplay(display.name().toLatin1().constData());
    if (!x) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool asked = false;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !asked; ++i) {
            char* name = nullptr;
            if (!XFetchName(x, children[i], &name) || !name) continue;
            const bool named = std::strcmp(name, title) == 0;
            XFree(name);
            if (!named) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            asked = XSendEvent(x, children[i], False, NoEventMask, &event) != 0;
        }
        if (children) XFree(children);
    }
    XSync(x, False);
    XCloseDisplay(x);
    return asked;
}

TEST_F(SessionEnd, SigtermThenTheDisplayGoneNeverCrashesAndKeepsTheConversation) {
    // Takes the connection and never says a word: the usage events' send waits.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const char* const messages[] = {"Firstnote", "Secondnote", "Thirdnote"};
    Json steps = Json::array();
    for (std::size_t i = 0; i < std::size(messages); ++i)
        steps.push_back(
            {{"reply", {{"blocks", {{{"text", "Later."}}}}, {"stop_reason", "end_turn"}}}, {"head_delay_ms", 600000}});
    provider.converse("s", steps.dump());
    for (const char* message : messages) {
        SCOPED_TRACE(message);
        // Each run on a display of its own, which it loses.
        test::PrivateDisplay ending;
        ASSERT_TRUE(ending.ok()) << ending.problem();
        QProcessEnvironment environment = test::chatEnvironment(ending, provider, live.port());
        environment.insert(QStringLiteral("MELKO_API_BASE_URL"),
                           QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
        test::Melko melko(environment, {});
        ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 60s))
            << melko.errors.toStdString();
        test::typeIntoChat(ending, message);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                for (const auto& request : provider.requests())
                    if (request.body.find(message) != std::string::npos) return true;
                return false;
            },
            60s))
            << "waited 60 s for the message to reach the model\n"
            << melko.errors.toStdString();

        ::kill(static_cast<pid_t>(melko.process.processId()), SIGTERM);
        ending.endServer();
        ASSERT_TRUE(melko.process.waitForFinished(30000)) << "waited 30 s for the end\n" << melko.errors.toStdString();
        EXPECT_EQ(melko.process.exitStatus(), QProcess::NormalExit) << "ended by a signal\n"
                                                                    << melko.errors.toStdString();
        const int status = melko.process.exitCode();
        if (status == 0) EXPECT_TRUE(melko.said("quit sequence finished")) << melko.errors.toStdString();
        else {
            EXPECT_TRUE(melko.said("the display is gone; Melko ends before")) << melko.errors.toStdString();
            // It says what the save did: here it wrote the conversation.
            EXPECT_TRUE(melko.said("(the conversation was saved")) << melko.errors.toStdString();
        }
        EXPECT_TRUE(status == 0 || status == 1) << status;
        EXPECT_TRUE(test::savedConversationHolds({message})) << melko.errors.toStdString();
    }
    provider.stop();
}

// The session ends (SIGTERM) while the "Conversation Not Saved" question is open, its
// conversation not written for a full disk: the program closes the question and
// quits within the quit's bound, its log naming the conversation not written, as
// when nothing is asked. (A quit Qt first asks every window about was dropped by the
// question, which may not be closed, and the program waited for an answer.)
TEST(SessionEndWithAQuestion, SigtermWithTheNotSavedQuestionOpenQuitsAndLogsWhatWasNotWritten) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    // The program's own writes fail only where its home is a small filesystem.
    if (!disk.isFilesystem()) GTEST_SKIP() << "no mount namespace for a small disk here";
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    fakelive::FakeLive live;
    ASSERT_TRUE(live.listen(0));
    fake::FakeProvider provider;
    ASSERT_GT(provider.start(), 0);
    Json steps = Json::array();
    for (const char* answer : {"Cut 200 Hz.", "Boost 5 kHz."})
        steps.push_back({{"reply", {{"blocks", {{{"text", answer}}}}, {"stop_reason", "end_turn"}}}});
    provider.converse("s", steps.dump());
    test::Melko melko(test::chatEnvironment(display, provider, live.port()), {});
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 60s)) << melko.errors.toStdString();
    test::typeIntoChat(display, "Firstnote");
    ASSERT_TRUE(test::waitUntil(
        [] {
            return test::savedConversationHolds({"Firstnote", "Cut 200 Hz."});
        },
        60s))
        << "waited for the first turn's save\n"
        << melko.errors.toStdString();

    disk.fill();
    test::typeIntoChat(display, "Secondnote");
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("Failed to save conversation"); }, 60s))
        << "waited for the second turn's save to fail\n"
        << melko.errors.toStdString();
    ASSERT_TRUE(askWindowToClose(display, "Melko"));
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("closing asked first"); }, 30s)) << "waited for the question\n"
                                                                                         << melko.errors.toStdString();

    ::kill(static_cast<pid_t>(melko.process.processId()), SIGTERM);
    ASSERT_TRUE(melko.process.waitForFinished(20000)) << "waited 20 s for the end\n" << melko.errors.toStdString();
    EXPECT_EQ(melko.process.exitStatus(), QProcess::NormalExit) << melko.errors.toStdString();
    EXPECT_EQ(melko.process.exitCode(), 0) << melko.errors.toStdString();
    EXPECT_TRUE(melko.said("the session ends with the question of what is not saved unanswered"))
        << melko.errors.toStdString();
    EXPECT_TRUE(melko.said("was not written: the disk is full")) << melko.errors.toStdString();
    EXPECT_TRUE(melko.said("quit sequence finished")) << melko.errors.toStdString();
    provider.stop();
}

}  // namespace
}  // namespace melko
