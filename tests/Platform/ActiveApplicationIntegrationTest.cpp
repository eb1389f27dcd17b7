// The active application as the X display announces it: copies of fake-live-ui
// on the tests' private display, listed in a process table of the test's own,
// and the test playing the window manager that sets the root window's
// _NET_ACTIVE_WINDOW (with xprop, as a person would by hand).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "Platform/Automation/X11Screen.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/Workspace.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace test;

QString toolOutput(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) tool.kill();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The windows that announce `pid` as theirs (_NET_WM_PID).
QStringList windowsOf(qint64 pid) {
    static const QRegularExpression id(QStringLiteral("^\\s+(0x[0-9a-f]+)\\s"), QRegularExpression::MultilineOption);
    const QString owner = QStringLiteral("= %1\n").arg(pid);
    QStringList windows;
    auto found = id.globalMatch(toolOutput(QStringLiteral("xwininfo"), {"-root", "-children"}));
    while (found.hasNext()) {
        const QString window = found.next().captured(1);
        if (toolOutput(QStringLiteral("xprop"), {"-id", window, "_NET_WM_PID"}).endsWith(owner)) windows << window;
    }
    return windows;
}

void announceActive(const QString& window) {
    toolOutput(QStringLiteral("xprop"),
               {"-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", window});
}

struct ActiveApplicationFixture : ::testing::Test {
    PlatformRoot root;

    void SetUp() override {
        const QByteArray display = qgetenv("MELKO_TEST_DISPLAY");
        if (display.isEmpty()) GTEST_SKIP() << "no X display (MELKO_TEST_DISPLAY)";
        qputenv("DISPLAY", display);
        if (!x11ScreenSize()) GTEST_SKIP() << "built without the X11 screen path";
    }
    void TearDown() override {
        if (qEnvironmentVariableIsSet("DISPLAY")) {
            toolOutput(QStringLiteral("xprop"), {"-root", "-remove", "_NET_ACTIVE_WINDOW"});
            qunsetenv("DISPLAY");
        }
    }

    // A copy of Live showing its window, in the test's own session.
    std::unique_ptr<FakeLiveUiProcess> start(const QString& name, QString* window) {
        auto live = std::make_unique<FakeLiveUiProcess>(makeFakeLiveUiBundle(name), fakeLiveUiEnvironment({}, "xcb"));
        QStringList windows;
        EXPECT_TRUE(waitUntil([&] { return !(windows = windowsOf(live->pid())).isEmpty(); }, std::chrono::seconds(20)))
            << "a window of " << name.toStdString() << " on the display";
        if (!windows.isEmpty()) *window = windows.front();
        return live;
    }
};

TEST_F(ActiveApplicationFixture, TheActiveWindowsLiveIsListedFirst) {
    QString suiteWindow, liteWindow;
    auto suite = start(QStringLiteral("Ableton Live 12 Suite"), &suiteWindow);
    auto lite = start(QStringLiteral("Ableton Live 12 Lite"), &liteWindow);
    ASSERT_FALSE(suiteWindow.isEmpty() || liteWindow.isEmpty());
    MelkoInstallerCore core{
        InstallerServices{std::make_shared<SystemWorkspace>(), std::make_shared<FakePrivilegedRunner>()}};
    auto listed = [&] {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& instance : core.runningAbletonInstances()) out.emplace_back(instance.name, instance.isActive);
        return out;
    };
    using Listing = std::vector<std::pair<std::string, bool>>;
    // No window announced: by name.
    EXPECT_EQ(listed(), (Listing{{"Ableton Live 12 Lite", false}, {"Ableton Live 12 Suite", false}}));
    // The active copy comes first whatever its name.
    announceActive(suiteWindow);
    EXPECT_EQ(x11ActiveProcessIdentifier(), suite->pid());
    EXPECT_EQ(listed(), (Listing{{"Ableton Live 12 Suite", true}, {"Ableton Live 12 Lite", false}}));
    announceActive(liteWindow);
    EXPECT_EQ(listed(), (Listing{{"Ableton Live 12 Lite", true}, {"Ableton Live 12 Suite", false}}));
    // A window manager's "none", and a window that has gone: nothing is active.
    announceActive(QStringLiteral("0x0"));
    EXPECT_FALSE(x11ActiveProcessIdentifier());
    announceActive(suiteWindow);
    suite.reset();
    EXPECT_TRUE(waitUntil([] { return !x11ActiveProcessIdentifier(); }))
        << "the display to drop the window of the copy that ended";
    EXPECT_EQ(listed(), (Listing{{"Ableton Live 12 Lite", false}}));
}

}  // namespace
}  // namespace melko
