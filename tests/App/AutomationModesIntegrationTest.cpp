// The worker and headless automation modes of the real executable.

#include <set>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "Support/ProcessRunner.h"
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
