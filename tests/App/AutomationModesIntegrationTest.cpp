// The worker and headless automation modes of the real executable.

#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "Support/ProcessRunner.h"
#include "ForeignUser.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

using namespace melko;
using namespace std::chrono_literals;

namespace {

QProcessEnvironment environment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);
    return env;
}

}  // namespace

TEST(AutomationModes, AWorkerStartedFromAnotherProgramIsRefusedWithoutReadingItsInput) {
    ProcessOptions options;
    options.standardInput = R"({"healthCheck":{"delaySeconds":0}})";
    const auto result =
        test::run(runProcess(test::binary("Melko"), {"--melko-automation-applescript-worker"}, options));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_EQ(result.standardError, "Automation worker rejected an untrusted parent process");
}

struct HeadlessRun {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// `Melko <flag>` with fake-live-ui bundles in ~/Applications and the system
// folders under a private root.
HeadlessRun runHeadless(const QString& flag, const QStringList& faults = {},
                        const QString& platform = QStringLiteral("offscreen")) {
    const QString root = test::home() + QStringLiteral("/root");
    QDir().mkpath(root);
    QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc"));
    ProcessOptions options;
    QProcessEnvironment env = test::fakeLiveUiEnvironment(faults, platform);
    env.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);
    options.environment = env;
    options.timeout = std::chrono::seconds(120);
    const auto result = test::run(runProcess(test::binary("Melko"), {flag}, options));
    test::stopFakeLiveUis();
    return {result.exitCode, QString::fromUtf8(result.standardOutput), QString::fromUtf8(result.standardError)};
}

TEST(AutomationModes, HeadlessRunLaunchesLiveAndSetsItUp) {
    test::makeFakeLiveUiBundle();
    const HeadlessRun run = runHeadless(QStringLiteral("--test-enable-all"), {"FAKE_LIVE_UI_AUDIO_WARNING"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(
        run.standardOutput,
        "VST3: VST3 plugins enabled successfully\nMelko: Melko enabled in slot 1\nAbleton automation completed.\n");
    const QStringList log = test::fakeLiveUiLogLines();
    for (const char* line : {"warning dismissed", "vst3 On", "slot 1 Melko", "settings closed"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.join('\n').toStdString();
}

// "Melko" is not in Live's list until Live has seen the new script: one restart, then it is.
// Live keeps none of Melko's streams: a reader of Melko's output through a pipe
// is done when Melko is, while the Live it started runs on. The run's process
// table holds only the Live it starts (linked in as the peer logs its start), so
// no other program of the machine counts as a running Live.
TEST(AutomationModes, APipeFromTheHeadlessRunEndsWithMelkoWhileLiveRunsOn) {
    test::makeFakeLiveUiBundle();
    const QString root = test::home() + QStringLiteral("/root");
    const QString table = root + QStringLiteral("/proc");
    QDir().mkpath(table);
    QProcessEnvironment env = test::fakeLiveUiEnvironment();
    env.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" --test-enable-all | cat"), test::melkoProgram()});
    std::set<qint64> linked;
    const bool ended = test::waitUntil(
        [&] {
            for (qint64 pid : test::fakeLiveUiPids())
                if (linked.insert(pid).second)
                    QFile::link(QStringLiteral("/proc/%1").arg(pid), table + QStringLiteral("/%1").arg(pid));
            return shell.state() == QProcess::NotRunning;
        },
        120s);
    const auto lives = test::fakeLiveUiPids();
    const bool liveRuns = !lives.empty() && QFileInfo::exists(QStringLiteral("/proc/%1").arg(lives.back()));
    if (!ended) {
        shell.kill();
        shell.waitForFinished(5000);
    }
    test::stopFakeLiveUis();
    ASSERT_TRUE(ended) << "the pipe stayed open after Melko ended";
    const QByteArray said = shell.readAllStandardOutput();
    EXPECT_TRUE(said.endsWith("Ableton automation completed.\n"))
        << said.toStdString() << shell.readAllStandardError().toStdString();
    EXPECT_TRUE(liveRuns) << "Live had ended too, so the pipe proved nothing";
}

TEST(AutomationModes, AMissingControlSurfaceIsFoundAfterOneRestart) {
    test::makeFakeLiveUiBundle();
    const HeadlessRun run = runHeadless(QStringLiteral("--test-enable-all"), {"FAKE_LIVE_UI_MELKO_MISSING"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardOutput.contains("Melko: Melko enabled in slot 1\n")) << run.standardOutput.toStdString();
    EXPECT_EQ(test::fakeLiveUiPids().size(), 2u);
}

// A switch that does not take fails the step instead of passing for success.
TEST(AutomationModes, AVst3SwitchThatDoesNotTakeFailsTheRun) {
    test::makeFakeLiveUiBundle();
    const HeadlessRun run = runHeadless(QStringLiteral("--test-enable-vst3"), {"FAKE_LIVE_UI_STUCK_SWITCH"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardOutput.isEmpty()) << run.standardOutput.toStdString();
    EXPECT_TRUE(run.standardError.endsWith(
        "Ableton automation failed: Installation failed: The VST3 toggle in Plugin Settings did not switch on\n"))
        << run.standardError.toStdString();
}

TEST(AutomationModes, WithoutAnyLiveTheRunFails) {
    const HeadlessRun run = runHeadless(QStringLiteral("--test-enable-vst3"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardError.toStdString(),
              "Ableton automation failed: Installation failed: Could not find Ableton Live application\n");
}

// Live 11 on a real X display: capture, text recognition and XTest clicks.
TEST(AutomationModes, Live11PassesTheVst3RunByReadingTheScreen) {
    const QByteArray display = qgetenv("MELKO_TEST_DISPLAY");
    if (display.isEmpty()) GTEST_SKIP() << "no X display (MELKO_TEST_DISPLAY)";
    qputenv("DISPLAY", display);
    test::makeFakeLiveUiBundle(QStringLiteral("Ableton Live 11 Suite"));
    const HeadlessRun run = runHeadless(QStringLiteral("--test-enable-vst3"), {}, QStringLiteral("xcb"));
    qunsetenv("DISPLAY");
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(run.standardOutput, "VST3: VST3 plugins enabled successfully\nAbleton automation completed.\n");
    EXPECT_TRUE(test::fakeLiveUiLogLines().contains(QStringLiteral("vst3 On")));
}

TEST(AutomationModes, TwoRunningCopiesOfLiveStopTheHeadlessRun) {
    const QString root = test::home() + QStringLiteral("/root");
    QDir().mkpath(root);
    QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc"));
    std::vector<std::unique_ptr<QProcess>> lives;
    for (const char* name : {"Ableton Live 12 Suite.app", "Ableton Live 11 Suite.app"}) {
        const QString bundle = test::home() + QStringLiteral("/Applications/") + QLatin1String(name);
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
        plist.open(QIODevice::WriteOnly);
        plist.write("<plist><dict><key>CFBundleIdentifier</key><string>com.ableton.live</string></dict></plist>");
        plist.close();
        QFile::copy(QStringLiteral("/bin/sleep"), bundle + QStringLiteral("/Contents/MacOS/Live"));
        auto live = std::make_unique<QProcess>();
        live->start(bundle + QStringLiteral("/Contents/MacOS/Live"), {QStringLiteral("30")});
        ASSERT_TRUE(live->waitForStarted());
        lives.push_back(std::move(live));
    }
    ProcessOptions options;
    options.environment = environment(root);
    const auto result = test::run(runProcess(test::binary("Melko"), {"--test-enable-all"}, options));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        result.standardError.contains("Ableton automation failed: Multiple Ableton Live instances are running: "))
        << result.standardError.toStdString();
    for (auto& live : lives) {
        live->kill();
        live->waitForFinished();
    }
}

// Without XDG_RUNTIME_DIR the UI bridge's folder is ~/.config/melko/run. What is
// not this user's own private folder, what listens there for another user, or
// what stands in the socket's place and is no socket, is refused with its reason
// before anything is sent: the run fails at once (no two-minute wait for an
// interface that will not become usable), and never reports success.
TEST(AutomationModes, AUiBridgeThatIsNotTheUsersOwnIsRefusedAndTheRunFails) {
    // Live is a program that never answers: every request goes to the bridge.
    const QString bundle = test::home() + QStringLiteral("/Applications/Ableton Live 12 Suite.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/App-Resources/MIDI Remote Scripts"));
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<plist><dict><key>CFBundleIdentifier</key><string>com.ableton.live</string>"
                "<key>CFBundleExecutable</key><string>Live</string></dict></plist>");
    plist.close();
    QFile::copy(QStringLiteral("/bin/sleep"), bundle + QStringLiteral("/Contents/MacOS/Live"));
    // The run and its Live share the temporary folder, which marks the run's own
    // processes when there is no runtime folder to: other tests' Lives are not its Live.
    QTemporaryDir temporary;
    QProcessEnvironment env = environment(test::home() + QStringLiteral("/root"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), temporary.path());
    QProcess live;
    live.setProcessEnvironment(env);
    live.start(bundle + QStringLiteral("/Contents/MacOS/Live"), {QStringLiteral("300")});
    ASSERT_TRUE(live.waitForStarted());
    const QString pid = QString::number(live.processId());
    const QString folder = test::home() + QStringLiteral("/.config/melko/run");
    const bool root_ = ::geteuid() == 0;

    const struct {
        const char* what;
        bool needsRoot;
        // Places what is found; the reason the run gives, after the folder's path.
        std::function<void(const QString& folder)> place;
        QString reason;
    } cases[] = {
        {"a folder open to others", false,
         [](const QString& folder) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0777);
         },
         QStringLiteral(" may be written by other users (mode 0777)")},
        {"a file", false,
         [](const QString& folder) {
             QFile file(folder);
             file.open(QIODevice::WriteOnly);
         },
         QStringLiteral(" is not a folder")},
        {"a link", false,
         [](const QString& folder) {
             QDir().mkpath(test::home() + QStringLiteral("/elsewhere"));
             ::chmod(QFile::encodeName(test::home() + QStringLiteral("/elsewhere")).constData(), 0700);
             QFile::link(test::home() + QStringLiteral("/elsewhere"), folder);
         },
         QStringLiteral(" is a link, not a folder")},
        // The folder as it should be; in the socket's place, what no Live listens on.
        {"a file in the socket's place", false,
         [&](const QString& folder) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0700);
             QFile file(folder + QStringLiteral("/live-ui-") + pid);
             file.open(QIODevice::WriteOnly);
         },
         QStringLiteral("/live-ui-") + pid + QStringLiteral(" is a file, not a socket")},
        {"a link in the socket's place", false,
         [&](const QString& folder) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0700);
             QFile::link(folder + QStringLiteral("/elsewhere"), folder + QStringLiteral("/live-ui-") + pid);
         },
         QStringLiteral("/live-ui-") + pid + QStringLiteral(" is a link, not a socket")},
        {"another user's folder", true,
         [](const QString& folder) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0700);
             ::chown(QFile::encodeName(folder).constData(), test::nobody, test::nobody);
         },
         QStringLiteral(" belongs to another user (uid 65534)")},
        {"another user's listener in the user's folder", true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root_) {
            std::printf("%s needs a second user (root, who becomes nobody through setpriv)\n", c.what);
            continue;
        }
        // What the case before left.
        QDir().mkpath(test::home() + QStringLiteral("/.config/melko"));
        ::chmod(QFile::encodeName(test::home() + QStringLiteral("/.config/melko")).constData(), 0700);
        QFile::remove(folder);
        ::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid());
        QDir(folder).removeRecursively();
        std::unique_ptr<test::ForeignUser> listener;
        test::OpenFolder open;
        QString reason = c.reason;
        if (c.place) {
            c.place(folder);
        } else {
            listener = std::make_unique<test::ForeignUser>(QStringLiteral("listen:") + open.path("live-ui"));
            ASSERT_TRUE(listener->said("listening", 60s)) << listener->output().toStdString();
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0700);
            ASSERT_EQ(::rename(QFile::encodeName(open.path("live-ui")).constData(),
                               QFile::encodeName(folder + QStringLiteral("/live-ui-") + pid).constData()),
                      0);
            reason = QStringLiteral("what listens on ") + folder + QStringLiteral("/live-ui-") + pid +
                     QStringLiteral(" is not a program of this user's");
        }
        ProcessOptions options;
        options.environment = env;
        // Refused at the first request: well within the wait for Live's interface (110 s).
        options.timeout = 60s;
        const auto result = test::run(runProcess(test::binary("Melko"), {"--test-enable-vst3"}, options));
        EXPECT_EQ(result.exitCode, 1) << result.standardError.toStdString();
        EXPECT_TRUE(result.standardOutput.isEmpty()) << result.standardOutput.toStdString();
        const QString said = QString::fromUtf8(result.standardError);
        const QString expected =
            QStringLiteral("Ableton automation failed: Installation failed: Setup automation error: Ableton Live's "
                           "interface was refused: ") +
            (c.place ? folder + reason : reason) + QStringLiteral(".\n");
        EXPECT_TRUE(said.endsWith(expected)) << said.toStdString() << "\nexpected the end: " << expected.toStdString();
        if (listener) {
            // It may see a connection open and close; never a request.
            test::spin(200ms);
            EXPECT_FALSE(listener->output().contains("\"op\"")) << listener->output().toStdString();
        }
    }
    live.kill();
    live.waitForFinished();
}

// Without XDG_RUNTIME_DIR, the fixed name another user can make first in the
// temporary folder (runtime-<uid>, Qt's fallback) is not the bridge's: with it made
// by nobody, the automation runs as ever.
TEST(AutomationModes, ARuntimeFolderNameAnotherUserTookFirstDoesNotStopTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
    test::makeFakeLiveUiBundle();
    QTemporaryDir temporary;
    ::chmod(QFile::encodeName(temporary.path()).constData(), 01777);
    const QString taken = temporary.path() + QStringLiteral("/runtime-") + QString::number(::getuid());
    ASSERT_EQ(::mkdir(QFile::encodeName(taken).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), test::nobody, test::nobody), 0);
    const QString root = test::home() + QStringLiteral("/root");
    QDir().mkpath(root);
    QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc"));
    QProcessEnvironment env = test::fakeLiveUiEnvironment();
    env.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), temporary.path());
    ProcessOptions options;
    options.environment = env;
    options.timeout = std::chrono::seconds(120);
    const auto result = test::run(runProcess(test::binary("Melko"), {"--test-enable-vst3"}, options));
    test::stopFakeLiveUis();
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput, "VST3: VST3 plugins enabled successfully\nAbleton automation completed.\n")
        << result.standardError.toStdString();
    EXPECT_TRUE(QFileInfo(test::home() + QStringLiteral("/.config/melko/run")).isDir());
}
