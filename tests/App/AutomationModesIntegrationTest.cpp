// The worker and headless automation modes of the real executable.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "Support/ProcessRunner.h"
#include "common/TestSupport.h"

using namespace melko;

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

// The worker runs as Melko's own child (its parent check passes) and reports
// that this platform cannot drive Live's Settings.
TEST(AutomationModes, HeadlessRunReachesTheWorkerAndReportsTheFailure) {
    const QString root = test::home() + QStringLiteral("/root");
    QDir().mkpath(root);
    QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc"));
    ProcessOptions options;
    options.environment = environment(root);
    options.timeout = std::chrono::seconds(60);
    const auto result = test::run(runProcess(test::binary("Melko"), {"--test-enable-vst3"}, options));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardOutput.isEmpty()) << result.standardOutput.toStdString();
    EXPECT_TRUE(result.standardError.contains(
        "Ableton automation failed: Installation failed: System Events is not available on this platform\n"))
        << result.standardError.toStdString();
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
