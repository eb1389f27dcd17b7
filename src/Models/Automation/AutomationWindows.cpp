/*
 * Records, arranges and restores the program's own window and Live's. The own window is moved
 * directly through the callbacks in m_own, while calls to System Events go through offThread() and
 * are awaited. Frames arrive with a top-left origin, are flipped for the layout, and the own
 * window's frame is flipped back before it is set. The result of save() is what restore() expects,
 * so it has to be taken before anything is arranged. A SystemEventsError is swallowed, so a failed
 * call does not end the run.
 */
#include "Models/Automation/AutomationWindows.h"

#include "Platform/Automation/OffThread.h"
#include "Platform/Automation/SystemEvents.h"
#include "Platform/Automation/X11Screen.h"
#include "Platform/Workspace.h"

namespace melko {

namespace {

const char* const kLiveBundle = "com.ableton.live";

UiPath liveWindow() {
    return {nth("window", 1)};
}

}  // namespace

// Of `screen` only the height is used. With a height of 1080 and a visible frame at (0, 0) of 1920
// x 1055, the own window gets (0, 0, 960, 1055) and Live goes to (960, 25), since 1080 - 1055 =
// 25.
WindowLayout sideBySideLayout(const QRectF& screen, const QRectF& visible) {
    WindowLayout layout;
    const double half = visible.width() * 0.5;
    layout.melkoFrame = QRectF(visible.left(), visible.top(), half, visible.height());
    // Live's window is addressed from the top left: its top edge is the top of the visible frame.
    layout.abletonPosition = QPointF(visible.left() + half, screen.height() - (visible.top() + visible.height()));
    layout.abletonSize = QSizeF(half, visible.height());
    return layout;
}

// The height is subtracted as well because y moves from one horizontal edge to the other: on a
// screen 1080 high, y 100 with height 300 becomes 680, and flipping again gives 100.
QRectF flipped(const QRectF& rect, double screenHeight) {
    return QRectF(rect.x(), screenHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

SystemAutomationWindows::SystemAutomationWindows(std::shared_ptr<SystemEvents> events,
                                                 std::shared_ptr<Workspace> workspace,
                                                 std::function<std::optional<ScreenFrames>()> mainScreen, OwnWindow own)
    : m_events(std::move(events)),
      m_workspace(std::move(workspace)),
      m_mainScreen(std::move(mainScreen)),
      m_own(std::move(own)) {}

std::optional<ScreenFrames> SystemAutomationWindows::x11MainScreen() {
    const auto size = x11ScreenSize();
    if (!size) return std::nullopt;
    const QRectF full(0, 0, size->first, size->second);
    return ScreenFrames{full, full};
}

// Calling an empty std::function would throw, so a missing callback counts as no window.
std::optional<QRectF> SystemAutomationWindows::ownFrame() const {
    return m_own.frame ? m_own.frame() : std::nullopt;
}

QCoro::Task<SavedWindowState> SystemAutomationWindows::save() {
    SavedWindowState state;
    const auto screen = m_mainScreen ? m_mainScreen() : std::nullopt;
    // Without a screen there is no height to flip by, so the frame is left out and restore() will
    // not move the own window.
    if (auto frame = ownFrame(); frame && screen) state.melkoFrame = flipped(*frame, screen->full.height());
    for (const auto& app : m_workspace->runningApplications())
        if (app.isActive && app.bundleIdentifier) state.frontmostBundleId = app.bundleIdentifier;
    // The worker captures its own shared pointer rather than `this`, which keeps the object alive
    // while it runs.
    auto events = m_events;
    std::function<std::optional<UiFrame>()> work = [events]() -> std::optional<UiFrame> {
        if (!events->processExists()) return std::nullopt;
        try {
            return events->windowFrame(liveWindow());
        } catch (const SystemEventsError&) {
            return std::nullopt;
        }
    };
    const auto live = co_await offThread<std::optional<UiFrame>>(std::move(work));
    // Position and size are set together or not at all, the pair restore() asks for.
    if (live) {
        state.abletonPosition = QPointF(live->x, live->y);
        state.abletonSize = QSizeF(live->width, live->height);
    }
    co_return state;
}

QCoro::Task<void> SystemAutomationWindows::arrangeMelkoWindowLeft() {
    const auto screen = m_mainScreen ? m_mainScreen() : std::nullopt;
    // Needs a screen, a present window and a way to move it; otherwise nothing happens.
    if (!screen || !ownFrame() || !m_own.setFrame) co_return;
    const double height = screen->full.height();
    const WindowLayout layout = sideBySideLayout(flipped(screen->full, height), flipped(screen->visible, height));
    m_own.setFrame(flipped(layout.melkoFrame, height));
}

QCoro::Task<void> SystemAutomationWindows::positionAbletonWindowRight() {
    const auto screen = m_mainScreen ? m_mainScreen() : std::nullopt;
    if (!screen) co_return;
    const double height = screen->full.height();
    const WindowLayout layout = sideBySideLayout(flipped(screen->full, height), flipped(screen->visible, height));
    // The layout already gives Live's position from the top left, so it is not flipped back.
    const UiFrame frame{layout.abletonPosition.x(), layout.abletonPosition.y(), layout.abletonSize.width(),
                        layout.abletonSize.height()};
    auto events = m_events;
    std::function<bool()> work = [events, frame] {
        try {
            if (events->processExists()) events->setWindowFrame(liveWindow(), frame);
        } catch (const SystemEventsError&) {
        }
        // The value carries no meaning; it only gives offThread<bool> something to return.
        return true;
    };
    co_await offThread<bool>(std::move(work));
}

QCoro::Task<void> SystemAutomationWindows::restore(SavedWindowState state) {
    const auto screen = m_mainScreen ? m_mainScreen() : std::nullopt;
    if (state.melkoFrame && screen && ownFrame() && m_own.setFrame)
        m_own.setFrame(flipped(*state.melkoFrame, screen->full.height()));
    auto events = m_events;
    const bool moveLive = state.abletonPosition && state.abletonSize;
    // An empty optional never equals a string, so an unknown front application does not bring Live
    // forward.
    const bool activateLive = state.frontmostBundleId == std::string(kLiveBundle);
    // Activating this program itself needs nothing: it is in front while the steps show.
    if (!moveLive && !activateLive) co_return;
    const UiFrame frame = moveLive ? UiFrame{state.abletonPosition->x(), state.abletonPosition->y(),
                                             state.abletonSize->width(), state.abletonSize->height()}
                                   : UiFrame{};
    std::function<bool()> work = [events, frame, moveLive, activateLive] {
        try {
            // Live may have quit since its state was saved.
            if (!events->processExists()) return true;
            // If moving the window throws, the activation after it is skipped too.
            if (moveLive) events->setWindowFrame(liveWindow(), frame);
            if (activateLive) events->setFrontmost();
        } catch (const SystemEventsError&) {
        }
        return true;
    };
    co_await offThread<bool>(std::move(work));
}

}  // namespace melko
