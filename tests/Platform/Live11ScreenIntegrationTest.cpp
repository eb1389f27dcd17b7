// The Live 11 settings actions on a real X display: fake-live-ui plays Live 11
// (its Preferences controls hidden from the bridge), the actions read the window
// with X11 capture and Tesseract and act with XTest.

#include <gtest/gtest.h>

#include "Platform/AccessibilityPermission.h"
#include "Platform/Automation/Live11VisualAutomation.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/Workspace.h"
#include "common/MacOSWords.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

namespace melko {
namespace {

// The workspace is shared between the screen reader and the bridge events, so both look at the
// same desktop. The automation holds the same permission object as the fixture, which lets a test
// withdraw the permission while the fake is running. Tests start the fake through startLive11,
// which also opens Preferences, and then navigate to a page before acting on it.
struct Live11Fixture : ::testing::Test {
    void SetUp() override {
        const QByteArray display = qgetenv("MELKO_TEST_DISPLAY");
        if (display.isEmpty()) GTEST_SKIP() << "no X display (MELKO_TEST_DISPLAY)";
        // X11 clients read DISPLAY when they connect, so it has to be set before the test body
        // starts the fake or looks at the screen.
        qputenv("DISPLAY", display);
    }
    // GoogleTest calls this after a skipped SetUp too. DISPLAY is removed, not restored, so later
    // tests in this process run without one.
    void TearDown() override { qunsetenv("DISPLAY"); }

    std::shared_ptr<SystemWorkspace> workspace = std::make_shared<SystemWorkspace>();
    std::shared_ptr<ScriptedAccessibilityPermission> permission =
        std::make_shared<ScriptedAccessibilityPermission>(true);
    // Members are initialised in declaration order, so this must stay below workspace and
    // permission.
    Live11VisualAutomation automation{makeX11Live11Screen(workspace), permission};
    CancellationToken none = CancellationToken::none();

    // Live 11 with its Preferences open, as the worker's scripts leave it.
    std::unique_ptr<test::FakeLiveUiProcess> startLive11(const QStringList& faults = {}) {
        auto live = std::make_unique<test::FakeLiveUiProcess>(
            test::makeFakeLiveUiBundle(QStringLiteral("Ableton Live 11 Suite")),
            test::fakeLiveUiEnvironment(faults, QStringLiteral("xcb")));
        UiBridgeSystemEvents events(workspace);
        // The EXPECT macros are used because this function returns a value; the ASSERT macros only
        // work in functions that return void.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                try {
                    return !events.windowNames().empty();
                } catch (const SystemEventsError&) {
                    // A bridge that cannot answer yet counts as "no window yet", so the wait polls
                    // again instead of ending with the exception.
                    return false;
                }
            },
            std::chrono::seconds(10)));
        events.keystroke(UiKey::commandComma);
        EXPECT_TRUE(events.exists({named("window", "Preferences")}));
        // Live 11 shows the window but not its controls.
        EXPECT_FALSE(events.exists({named("window", "Preferences"), nth("group", 1)}));
        return live;
    }

    // Runs the task to its end and turns its exception into text. A task that succeeds gives "no
    // error", which matches none of the expected messages.
    template <typename T>
    std::string failure(QCoro::Task<T>&& task) {
        try {
            test::run(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(Live11Fixture, EnablesVst3AndOpensTheFreeSlotByReadingTheScreen) {
    auto live = startLive11();
    test::run(automation.navigateToPlugins(none));
    EXPECT_EQ(test::run(automation.enableVST3SystemFolders(none)), "VST3 plugins enabled successfully");
    // The switch is still on from the first call, hence the other message.
    EXPECT_EQ(test::run(automation.enableVST3SystemFolders(none)), "VST3 plugins already enabled");
    test::run(automation.navigateToMIDI(none));
    EXPECT_EQ(test::run(automation.openFirstAvailableControlSurface(none)), 1);
    const QStringList log = test::fakeLiveUiLogLines();
    for (const char* line : {"page Plug-Ins", "vst3 On", "page Link, Tempo & MIDI", "menu opened 1"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.join('\n').toStdString();
}

TEST_F(Live11Fixture, NothingIsTypedWithoutAnOpenMenu) {
    auto live = startLive11();
    test::run(automation.navigateToMIDI(none));
    // No menu open: typing "Melko" would reach the Live Set.
    EXPECT_EQ(failure(automation.selectMelko(1, none)),
              "Melko is installed but is not available in Ableton's Control Surface menu.");
    // The error text alone would not show that nothing was typed, so the fake's own log is checked
    // as well.
    EXPECT_FALSE(test::fakeLiveUiLogLines().join('\n').contains(QStringLiteral("slot 1 ")));
}

// Each failure names what is wrong on this desktop: the window is not on the X
// display, or shows nothing that can be read there.
TEST_F(Live11Fixture, WithoutPreferencesTextOrPermissionTheLookFails) {
    QStringList told;
    const auto failed = [&](auto&& task) {
        const std::string text = failure(std::move(task));
        told << QString::fromStdString(text);
        return text;
    };
    {
        // Started without startLive11, because this part needs Preferences to stay closed.
        auto live = std::make_unique<test::FakeLiveUiProcess>(
            test::makeFakeLiveUiBundle(QStringLiteral("Ableton Live 11 Suite")),
            test::fakeLiveUiEnvironment({}, QStringLiteral("xcb")));
        EXPECT_EQ(failed(automation.navigateToPlugins(none)),
                  "Installation failed: Ableton Live 11 Preferences did not open");
        permission->setTrusted(false);
        // Preferences are still closed here, yet the missing permission is what gets reported.
        EXPECT_EQ(failed(automation.enableVST3SystemFolders(none)),
                  "Installation failed: Ableton Live 11 hides its Preferences controls from other programs, and Melko "
                  "is not allowed to read its window on the screen. Allow it, then run setup again.");
        // Given back so that the blank window below fails for its missing text and not for the
        // permission.
        permission->setTrusted(true);
    }
    auto blank = startLive11({QStringLiteral("FAKE_LIVE_UI_BLANK_SETTINGS")});
    EXPECT_EQ(failed(automation.navigateToPlugins(none)),
              "Installation failed: Could not read Ableton Live 11 Preferences: no text was found in its window on "
              "the X display.");
    EXPECT_EQ(test::macOSOnlyWordsIn(told), QStringList());
}

}  // namespace
}  // namespace melko
