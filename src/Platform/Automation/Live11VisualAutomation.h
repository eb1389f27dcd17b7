#pragma once
// The five Settings steps for Ableton Live 11, whose Preferences controls
// Accessibility cannot see: each looks at the window, finds its target by the
// locator's rules, clicks or types, then looks again until the window shows the
// result or a time limit passes. The screen work runs off the main thread. A
// cancelled token stops an action before its next click or key and ends its
// waits (CancelledError); a look already under way finishes first.

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "Platform/Automation/Live11Screen.h"
#include "Support/Cancellation.h"

namespace melko {

class AccessibilityPermission;
class InstallerError;

class Live11VisualAutomation {
public:
    Live11VisualAutomation(std::shared_ptr<Live11Screen> screen, std::shared_ptr<AccessibilityPermission> permission);

    QCoro::Task<void> navigateToPlugins(CancellationToken token);
    QCoro::Task<std::string> enableVST3SystemFolders(CancellationToken token);
    QCoro::Task<void> navigateToMIDI(CancellationToken token);
    // n > 0: slot n was empty and its menu is open; -n: "Melko" already in slot n.
    QCoro::Task<int> openFirstAvailableControlSurface(CancellationToken token);
    QCoro::Task<std::string> selectMelko(int slot, CancellationToken token);

    // The screen point of an observation in a snapshot.
    static Live11Point pointOf(const Live11TextObservation& observation, const Live11Snapshot& snapshot);

private:
    using Predicate = std::function<bool(const std::vector<Live11TextObservation>&)>;
    QCoro::Task<Live11Snapshot> look(bool requestPermission, CancellationToken token);
    QCoro::Task<void> click(Live11TextObservation observation, Live11Snapshot snapshot, CancellationToken token);
    // Runs one input action off the main thread, unless the token is cancelled.
    QCoro::Task<void> act(std::function<void()> action, CancellationToken token);
    QCoro::Task<void> waitFor(std::string description, double timeout, Predicate predicate, bool withPopups,
                              CancellationToken token);

    std::shared_ptr<Live11Screen> m_screen;
    std::shared_ptr<AccessibilityPermission> m_permission;
};

}  // namespace melko
