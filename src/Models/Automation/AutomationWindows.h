#pragma once
// The window arrangement around an automation run: the program's window on the
// left half of the screen, Live's on the right, both put back afterwards.

#include <optional>
#include <string>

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

// Moves the windows; implementations do nothing where a window or screen is missing.
class AutomationWindows {
public:
    virtual ~AutomationWindows() = default;
    virtual SavedWindowState save() = 0;
    virtual void arrangeMelkoWindowLeft() = 0;
    virtual void positionAbletonWindowRight() = 0;
    virtual void restore(const SavedWindowState& state) = 0;
};

// Where no window can be moved (the headless mode).
class NoAutomationWindows : public AutomationWindows {
public:
    SavedWindowState save() override { return {}; }
    void arrangeMelkoWindowLeft() override {}
    void positionAbletonWindowRight() override {}
    void restore(const SavedWindowState&) override {}
};

}  // namespace melko
