// The window arrangement of a setup run: the program's own window and Live's
// (fake-live-ui, offscreen, through System Events) side by side, then back.

#include <gtest/gtest.h>

#include "Models/Automation/AutomationWindows.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Workspace.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

using namespace melko;

namespace {

// A 1440 x 900 screen with a 25-point menu bar and a 70-point Dock, top-left origin.
std::optional<ScreenFrames> screen() {
    // The second rectangle is what the menu bar and Dock leave free: it starts at y 25 and ends at
    // 830, 70 short of 900.
    return ScreenFrames{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 805)};
}

}  // namespace

TEST(AutomationWindows, CoordinatesFlipBetweenTopLeftAndBottomLeft) {
    // The new y is the screen height less the old y and the height: 900 - 25 - 805 = 70.
    EXPECT_EQ(flipped(QRectF(0, 25, 1440, 805), 900), QRectF(0, 70, 1440, 805));
    EXPECT_EQ(flipped(flipped(QRectF(3, 4, 5, 6), 900), 900), QRectF(3, 4, 5, 6));
}

TEST(AutomationWindows, OwnWindowLeftLiveRightAndBothBack) {
    test::FakeLiveUiProcess live(test::makeFakeLiveUiBundle());
    auto workspace = std::make_shared<SystemWorkspace>();
    auto events = std::make_shared<UiBridgeSystemEvents>(workspace);
    // Live's process may be up before its interface answers, so a SystemEventsError counts as "not
    // yet" and is retried for up to ten seconds.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            try {
                return !events->windowNames().empty();
            } catch (const SystemEventsError&) {
                return false;
            }
        },
        std::chrono::seconds(10)));
    QRectF own(100, 100, 600, 400);
    // Both callbacks work on `own` by reference, so this local rectangle stands in for the
    // program's window, in top-left coordinates, and must outlive `windows`.
    OwnWindow window{[&] { return std::optional<QRectF>(own); }, [&](const QRectF& frame) { own = frame; }};
    SystemAutomationWindows windows(events, workspace, screen, window);

    const SavedWindowState saved = test::run(windows.save());
    EXPECT_EQ(saved.melkoFrame, QRectF(100, 400, 600, 400));  // bottom-left origin
    // Live's position stays in top-left coordinates; only the program's own frame is saved flipped
    // (900 - 100 - 400 = 400).
    EXPECT_EQ(saved.abletonPosition, QPointF(20, 40));
    EXPECT_EQ(saved.abletonSize, QSizeF(480, 320));

    test::run(windows.arrangeMelkoWindowLeft());
    // Each window gets half the usable width, 1440 / 2 = 720, at the full usable height; Live's
    // half therefore starts at x 720.
    EXPECT_EQ(own, QRectF(0, 25, 720, 805));
    test::run(windows.positionAbletonWindowRight());
    EXPECT_EQ(events->windowFrame({nth("window", 1)}), (UiFrame{720, 25, 720, 805}));

    test::run(windows.restore(saved));
    // Restoring flips the saved y of 400 back to 100, so a missing flip on either side would show
    // here.
    EXPECT_EQ(own, QRectF(100, 100, 600, 400));
    EXPECT_EQ(events->windowFrame({nth("window", 1)}), (UiFrame{20, 40, 480, 320}));
}

TEST(AutomationWindows, WithoutLiveOrAScreenNothingMovesAndNothingFails) {
    auto workspace = std::make_shared<SystemWorkspace>();
    QRectF own(100, 100, 600, 400);
    OwnWindow window{[&] { return std::optional<QRectF>(own); }, [&](const QRectF& frame) { own = frame; }};
    SystemAutomationWindows windows(
        std::make_shared<UiBridgeSystemEvents>(workspace), workspace, [] { return std::optional<ScreenFrames>(); },
        window);
    const SavedWindowState saved = test::run(windows.save());
    // The window callback does return a frame here; without a screen there is no height to flip it
    // with, so none is saved.
    EXPECT_FALSE(saved.melkoFrame);
    EXPECT_FALSE(saved.abletonPosition);
    test::run(windows.arrangeMelkoWindowLeft());
    test::run(windows.positionAbletonWindowRight());
    // Restoring a state with empty fields must leave the window alone rather than move it to a
    // default frame.
    test::run(windows.restore(saved));
    EXPECT_EQ(own, QRectF(100, 100, 600, 400));
}
