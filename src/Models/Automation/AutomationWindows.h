#pragma once
// The window arrangement around an automation run: the program's window on the
// left half of the screen, Live's on the right, both put back afterwards.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace melko {

struct SavedWindowState {
    std::optional<QRectF> melkoFrame;  // bottom-left origin
    std::optional<std::string> frontmostBundleId;
    std::optional<QPointF> abletonPosition;  // top-left origin
    std::optional<QSizeF> abletonSize;
    bool operator==(const SavedWindowState&) const = default;
};

struct WindowLayout {
    QRectF melkoFrame;        // bottom-left origin
    QPointF abletonPosition;  // top-left origin
    QSizeF abletonSize;
};

// The side-by-side layout on a screen of full frame `screen` and visible frame
// `visible` (both bottom-left origin).
WindowLayout sideBySideLayout(const QRectF& screen, const QRectF& visible);

// Between a top-left origin rectangle (Qt, X11, Accessibility) and a bottom-left
// one (AppKit) on a screen `screenHeight` high; the same flip both ways.
QRectF flipped(const QRectF& rect, double screenHeight);

// Moves the windows; implementations do nothing where a window or screen is missing.
class AutomationWindows {
public:
    virtual ~AutomationWindows() = default;
    virtual QCoro::Task<SavedWindowState> save() = 0;
    virtual QCoro::Task<void> arrangeMelkoWindowLeft() = 0;
    virtual QCoro::Task<void> positionAbletonWindowRight() = 0;
    virtual QCoro::Task<void> restore(SavedWindowState state) = 0;
};

// Where no window can be moved.
class NoAutomationWindows : public AutomationWindows {
public:
    QCoro::Task<SavedWindowState> save() override { co_return SavedWindowState{}; }
    QCoro::Task<void> arrangeMelkoWindowLeft() override { co_return; }
    QCoro::Task<void> positionAbletonWindowRight() override { co_return; }
    QCoro::Task<void> restore(SavedWindowState) override { co_return; }
};

// The program's own window, as the windowed application hands it over (top-left
// origin, Qt's screen coordinates); absent in the headless mode.
struct OwnWindow {
    std::function<std::optional<QRectF>()> frame;
    std::function<void(const QRectF&)> setFrame;
};

// A screen's full and visible frames, top-left origin.
struct ScreenFrames {
    QRectF full;
    QRectF visible;
};

class SystemEvents;
class Workspace;

// The own window through Qt, Live's through System Events (the UI bridge), the
// main screen from the windowed application or the X display.
class SystemAutomationWindows : public AutomationWindows {
public:
    SystemAutomationWindows(std::shared_ptr<SystemEvents> events, std::shared_ptr<Workspace> workspace,
                            std::function<std::optional<ScreenFrames>()> mainScreen, OwnWindow own = {});

    QCoro::Task<SavedWindowState> save() override;
    QCoro::Task<void> arrangeMelkoWindowLeft() override;
    QCoro::Task<void> positionAbletonWindowRight() override;
    QCoro::Task<void> restore(SavedWindowState state) override;

    // The X display's screen (full and visible alike), or none without one.
    static std::optional<ScreenFrames> x11MainScreen();

private:
    std::optional<QRectF> ownFrame() const;
    std::shared_ptr<SystemEvents> m_events;
    std::shared_ptr<Workspace> m_workspace;
    std::function<std::optional<ScreenFrames>()> m_mainScreen;
    OwnWindow m_own;
};

}  // namespace melko
