// The Settings scripts through System Events on Linux (the UI bridge), against
// fake-live-ui running offscreen as "Ableton Live 12 Suite.app".

#include <gtest/gtest.h>

#include <future>

#include <QLocalServer>
#include <QLocalSocket>

#include "Platform/Automation/AbletonSettingsScripts.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/Workspace.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

namespace melko {
namespace {

using Request = AutomationAppleScriptRequest;
using Kind = AutomationAppleScriptRequest::Kind;

// One events object serves all the steps of a test, so a different answer to the same request
// comes from a change in the running Live.
struct ScriptsFixture : ::testing::Test {
    UiBridgeSystemEvents events{std::make_shared<SystemWorkspace>()};

    std::string run(const Request& request) { return AbletonSettingsScripts::run(request, events); }
    std::string run(Kind kind) { return run(Request::of(kind)); }
    // Gives the exception's text. A script that answers after all yields "answered ..." instead,
    // so the comparison fails and shows the answer.
    std::string failure(Kind kind) {
        try {
            return "answered " + run(kind);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(ScriptsFixture, WithoutLiveTheScriptsAnswerAsWhenLiveIsNotRunning) {
    EXPECT_FALSE(events.processExists());
    EXPECT_EQ(run(Kind::abletonUIReady), "false");
    EXPECT_EQ(run(Kind::abletonSettingsOpen), "false");
    EXPECT_EQ(run(Kind::dismissAbletonStartupAudioWarning), "not-running");
    // Questions answer with a word when Live is absent, while steps that must act on it throw.
    EXPECT_EQ(failure(Kind::requestAbletonSettings), "Ableton Live is not running");
    EXPECT_EQ(failure(Kind::navigateToPlugins), "Setup automation error: Can't get process \"Live\".");
    // These two need no Live, so they succeed here.
    EXPECT_EQ(run(Kind::requestAuthorization), "System Events");
    EXPECT_EQ(run(Request::healthCheck(0)), "worker-ok");
    // The one-shot puts the failure into its answer, where the single step above throws it.
    EXPECT_EQ(AbletonSettingsScripts::enableVST3OneShot(events), "Error: Ableton Live is not running");
    EXPECT_EQ(AbletonSettingsScripts::dismissAudioWarnings(events), "not-running");
}

TEST_F(ScriptsFixture, AWholeSetupThroughTheBridge) {
    test::FakeLiveUiProcess live(test::makeFakeLiveUiBundle());
    // A started process is not enough: the steps below need an interface that already answers.
    ASSERT_TRUE(test::waitUntil([&] { return run(Kind::abletonUIReady) == "true"; }, std::chrono::seconds(10)));
    EXPECT_EQ(run(Kind::abletonSettingsOpen), "false");
    EXPECT_EQ(run(Kind::dismissAbletonStartupAudioWarning), "not-needed");
    // The process is found now, so the message names the missing window where it named the process
    // without Live.
    EXPECT_EQ(failure(Kind::navigateToPlugins),
              "Setup automation error: Can't get window \"Settings\" of process \"Live\".");
    EXPECT_EQ(run(Kind::requestAbletonSettings), "requested");
    EXPECT_EQ(run(Kind::abletonSettingsOpen), "true");
    EXPECT_EQ(run(Kind::requestAbletonSettings), "already-open");
    // The MIDI page is not showing yet. The slot search does not turn to it by itself, so
    // navigateToMIDI has to come first.
    EXPECT_EQ(failure(Kind::findControlSurfaceSlot),
              "Setup automation error: Can't get group \"MIDI Settings\" of group 1 of window \"Settings\" of "
              "process \"Live\".");
    EXPECT_EQ(run(Kind::navigateToPlugins), "");
    EXPECT_EQ(run(Kind::enableVST3), "VST3 plugins enabled successfully");
    // A repeat finds the switch on and leaves it, so the step can be run again without turning
    // VST3 off.
    EXPECT_EQ(run(Kind::enableVST3), "VST3 plugins already enabled");
    EXPECT_EQ(run(Kind::navigateToMIDI), "");
    EXPECT_EQ(run(Kind::findControlSurfaceSlot), "slot:1");
    // The number is the one from "slot:1" above. Once Melko is chosen, the same search answers
    // "already:1".
    EXPECT_EQ(run(Request::selectMelko(1)), "selected");
    EXPECT_EQ(run(Kind::findControlSurfaceSlot), "already:1");
    EXPECT_EQ(run(Kind::closeAbletonSettings), "");
    EXPECT_EQ(run(Kind::abletonSettingsOpen), "false");
    EXPECT_EQ(run(Kind::closeAbletonSettings), "");  // nothing to close
    // The fake's own log shows that the changes took place in the interface, which the scripts'
    // answers alone would not prove.
    const QStringList log = test::fakeLiveUiLogLines();
    for (const char* line : {"settings opened", "page Plug-Ins", "vst3 On", "page Link, Tempo & MIDI", "menu opened 1",
                             "slot 1 Melko", "settings closed"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.join('\n').toStdString();
    // The Settings request found the menu item: no keystroke was needed.
    EXPECT_FALSE(log.contains(QStringLiteral("key command-comma")));
}

TEST_F(ScriptsFixture, LiveFaultsGiveTheScriptsOwnAnswers) {
    // Each name switches on one fault: a warning at startup, a VST3 switch that ignores its click,
    // and a menu without Melko.
    test::FakeLiveUiProcess live(test::makeFakeLiveUiBundle(),
                                 test::fakeLiveUiEnvironment({"FAKE_LIVE_UI_AUDIO_WARNING", "FAKE_LIVE_UI_STUCK_SWITCH",
                                                              "FAKE_LIVE_UI_MELKO_MISSING"}));
    ASSERT_TRUE(test::waitUntil([&] { return run(Kind::abletonUIReady) == "true"; }, std::chrono::seconds(10)));
    EXPECT_EQ(run(Kind::dismissAbletonStartupAudioWarning), "dismissed");
    EXPECT_EQ(run(Kind::dismissAbletonStartupAudioWarning), "not-needed");
    EXPECT_EQ(run(Kind::requestAbletonSettings), "requested");
    run(Kind::navigateToPlugins);
    // The switch did not take: an error answer, not a success.
    EXPECT_EQ(run(Kind::enableVST3), "Error: The VST3 toggle in Plugin Settings did not switch on");
    run(Kind::navigateToMIDI);
    EXPECT_EQ(run(Kind::findControlSurfaceSlot), "slot:1");
    // The slot itself is free; it is the entry for Melko that its menu lacks.
    EXPECT_EQ(run(Request::selectMelko(1)), "missing");
    const QStringList log = test::fakeLiveUiLogLines();
    EXPECT_TRUE(log.contains(QStringLiteral("warning dismissed")));
    EXPECT_TRUE(log.contains(QStringLiteral("vst3 click ignored")));
    // The menu had to be opened to look for Melko. Escape and the closing show that it is not left
    // open over Live, and the last check that the slot kept its value.
    EXPECT_TRUE(log.contains(QStringLiteral("key escape")));
    EXPECT_TRUE(log.contains(QStringLiteral("menu closed")));
    EXPECT_FALSE(log.contains(QStringLiteral("slot 1 Melko")));
}

TEST_F(ScriptsFixture, NoFreeSlotOpensNoMenuAndTheOneShotsDoTheirWholeChange) {
    test::FakeLiveUiProcess live(test::makeFakeLiveUiBundle(),
                                 test::fakeLiveUiEnvironment({"FAKE_LIVE_UI_SLOTS_TAKEN"}));
    ASSERT_TRUE(test::waitUntil([&] { return run(Kind::abletonUIReady) == "true"; }, std::chrono::seconds(10)));
    // The one-shot opens Settings by itself and leaves the window open, which is why
    // navigateToMIDI can follow at once.
    EXPECT_EQ(AbletonSettingsScripts::enableVST3OneShot(events), "VST3 plugins enabled successfully");
    run(Kind::navigateToMIDI);
    EXPECT_EQ(failure(Kind::findControlSurfaceSlot),
              "No empty Control Surface slot available. Please disable one of the existing control surfaces first.");
    // The search reads the slots' values without opening a menu, so a failed search changes
    // nothing in Live.
    EXPECT_FALSE(test::fakeLiveUiLogLines().join('\n').contains(QStringLiteral("menu opened")));
    // The in-process control-surface enable closes Settings (Command-W) before failing.
    EXPECT_THROW(AbletonSettingsScripts::enableMelkoOneShot(events), AppleScriptError);
    EXPECT_EQ(run(Kind::abletonSettingsOpen), "false");
}

TEST_F(ScriptsFixture, TheInstallerCoresInProcessOperations) {
    test::FakeLiveUiProcess live(test::makeFakeLiveUiBundle(),
                                 test::fakeLiveUiEnvironment({"FAKE_LIVE_UI_AUDIO_WARNING"}));
    ASSERT_TRUE(test::waitUntil([&] { return run(Kind::abletonUIReady) == "true"; }, std::chrono::seconds(10)));
    MelkoInstallerCore core;
    EXPECT_EQ(core.enableMelkoInAbleton(), "Melko enabled in slot 1");  // dismisses the warning first
    // The first call has already set the slot, so this one finds Melko there and reports it
    // instead of taking a second slot.
    EXPECT_EQ(core.enableMelkoInAbleton(), "Melko is already enabled in slot 1");
    EXPECT_EQ(core.enableVST3PluginsInAbleton(), "VST3 plugins enabled successfully");
    EXPECT_EQ(run(Kind::abletonSettingsOpen), "false");  // closed again
    const QStringList log = test::fakeLiveUiLogLines();
    EXPECT_TRUE(log.contains(QStringLiteral("warning dismissed")));
    EXPECT_TRUE(log.contains(QStringLiteral("slot 1 Melko")));
}

// `line` padded with spaces to `length` bytes.
QByteArray atLength(const QByteArray& line, std::size_t length) {
    // Spaces after a JSON value are allowed, so the padded line still parses and only its length
    // changes. A line already longer than the length comes back as it is, since a negative count
    // adds nothing.
    return line + QByteArray(qsizetype(length) - line.size(), ' ');
}

// A "Live" that serves the bridge badly: replies come from the test's own server.
TEST(UiBridgeTest, MalformedOversizedAndLateRepliesFailTheRequest) {
    const QString bundle = test::home() + QStringLiteral("/Applications/Ableton Live 12 Suite.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    test::makeBundle(bundle.toStdString(), test::plistEntry("CFBundleIdentifier", "com.ableton.live"));
    // A copy of sleep at the place of Live's executable gives a running process that passes for
    // Live but serves no bridge, leaving the socket to the test.
    QFile::copy(QStringLiteral("/bin/sleep"), bundle + QStringLiteral("/Contents/MacOS/Live"));
    QProcess live;
    live.start(bundle + QStringLiteral("/Contents/MacOS/Live"), {QStringLiteral("60")});
    ASSERT_TRUE(live.waitForStarted());
    QLocalServer server;
    // The path is made from the process id, so Live has to be started before the server can
    // listen.
    const QString path = QString::fromStdString(UiBridgeSystemEvents::socketPath(live.processId()));
    // Clears a socket file left by an earlier run, which would make listen fail.
    QLocalServer::removeServer(path);
    ASSERT_TRUE(server.listen(path));
    // The handler holds this by reference and reads it at each request, so setting it before a
    // request chooses the reply. Empty means no answer.
    QByteArray reply;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &reply] {
            // A request may arrive in pieces; readyRead comes again with the rest, and the reply
            // waits for the full line.
            if (!socket->canReadLine()) return;
            socket->readLine();
            if (!reply.isEmpty()) socket->write(reply);
        });
    });
    // The short limit keeps the unanswered case to about half a second.
    UiBridgeSystemEvents events(std::make_shared<SystemWorkspace>(), std::chrono::milliseconds(500));
    // windowNames blocks until the reply, while the server answers from this thread's event loop.
    // The request therefore runs on a second thread and this one keeps the loop turning; waiting
    // without test::spin would let each request time out.
    auto ask = [&] {
        auto answer = std::async(std::launch::async, [&]() -> std::string {
            try {
                const auto names = events.windowNames();
                return names.empty() ? "none" : names.front();
            } catch (const std::exception& e) {
                return e.what();
            }
        });
        while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            test::spin(std::chrono::milliseconds(5));
        return answer.get();
    };
    // A name that is not a string reads as an empty one and is no error. The run of x, 2 << 20 or
    // 2097152 bytes, has no line feed and is refused for its size, not waited on. The next two
    // stand at the bound: maxReplyBytes passes and one byte more fails. The nested reply that
    // passes is 64 levels deep: the object, the outer array and 62 arrays inside it.
    const std::pair<QByteArray, std::string> cases[] = {
        {"{\"result\":[\"Untitled\"]}\n", "Untitled"},
        {"{\"error\":\"Can't get window 1.\"}\n", "Setup automation error: Can't get window 1."},
        {"not json\n", "Setup automation error: Ableton Live's interface sent a malformed reply."},
        {"{\"result\":[1]}\n", ""},
        {"{\"result\":[]}\n", "none"},
        {"{\"error\":7}\n", "Setup automation error: Ableton Live's interface sent a malformed reply."},
        {QByteArray(2 << 20, 'x'), "Setup automation error: Ableton Live's interface sent an oversized reply."},
        // The bound is the line's: what comes after its line feed does not count.
        {atLength("{\"result\":[\"Untitled\"]}", UiBridgeSystemEvents::maxReplyBytes) + "\n" + QByteArray(100, 'x'),
         "Untitled"},
        {atLength("{\"result\":[\"Untitled\"]}", UiBridgeSystemEvents::maxReplyBytes + 1) + "\n",
         "Setup automation error: Ableton Live's interface sent an oversized reply."},
        // Nested past any element tree, within the size: refused before anything
        // reads or copies it (both recurse).
        {"{\"result\":" + QByteArray(2000, '[') + QByteArray(2000, ']') + "}\n",
         "Setup automation error: Ableton Live's interface sent a malformed reply."},
        {"{\"result\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}\n",
         "Setup automation error: Ableton Live's interface sent a malformed reply."},
        {"{\"result\":[" + QByteArray(62, '[') + QByteArray(62, ']') + "]}\n", ""},
        {"", "Setup automation error: Ableton Live's interface did not answer in time."},
    };
    // The same events object takes the cases in turn, so a refused reply must not spoil the
    // request after it.
    for (const auto& [bytes, expected] : cases) {
        reply = bytes;
        EXPECT_EQ(ask(), expected) << bytes.left(40).toStdString();
    }
    // Ends the sleep at once instead of waiting out its 60 seconds.
    live.kill();
    live.waitForFinished();
}

}  // namespace
}  // namespace melko
