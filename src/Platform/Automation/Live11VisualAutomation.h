#pragma once
// The five Settings steps for Ableton Live 11, whose Preferences controls
// Accessibility cannot see: each looks at the window, finds its target by the
// locator's rules, clicks or types, then looks again until the window shows the
// result or a time limit passes. The screen work runs off the main thread.

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "Platform/Automation/Live11Screen.h"

namespace melko {

class AccessibilityPermission;
class InstallerError;

class Live11VisualAutomation {
public:
    Live11VisualAutomation(std::shared_ptr<Live11Screen> screen, std::shared_ptr<AccessibilityPermission> permission);

    QCoro::Task<void> navigateToPlugins();
    QCoro::Task<std::string> enableVST3SystemFolders();
    QCoro::Task<void> navigateToMIDI();
    // n > 0: slot n was empty and its menu is open; -n: "Melko" already in slot n.
    QCoro::Task<int> openFirstAvailableControlSurface();
    QCoro::Task<std::string> selectMelko(int slot);

    // The screen point of an observation in a snapshot.
    static Live11Point pointOf(const Live11TextObservation& observation, const Live11Snapshot& snapshot);

private:
    using Predicate = std::function<bool(const std::vector<Live11TextObservation>&)>;
    QCoro::Task<Live11Snapshot> look(bool requestPermission);
    QCoro::Task<void> click(Live11TextObservation observation, Live11Snapshot snapshot);
    QCoro::Task<void> waitFor(std::string description, double timeout, Predicate predicate, bool withPopups);

    std::shared_ptr<Live11Screen> m_screen;
    std::shared_ptr<AccessibilityPermission> m_permission;
};

}  // namespace melko
