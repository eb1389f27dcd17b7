/*
 * Carries out the Live 11 settings steps as coroutines that look, act and look again. A step takes
 * a snapshot, lets the locator choose a target in it, clicks that target and polls the window
 * until a predicate accepts what it shows. Blocking screen calls are handed to offThread in
 * lambdas that share ownership of the screen. Nothing is remembered between steps: the caller
 * passes the slot from openFirstAvailableControlSurface to selectMelko, and must do so while the
 * menu is still open.
 */
#include "Platform/Automation/Live11VisualAutomation.h"

#include <optional>
#include <thread>

#include <QtGlobal>

#include "Platform/AccessibilityPermission.h"
#include "Platform/PrivacySettings.h"
#include "Platform/Automation/OffThread.h"
#include "Platform/Install/InstallerError.h"
#include "Support/Async.h"
#include "Support/Clock.h"

namespace melko {

namespace {

namespace L = Live11VisualLocator;

// The clock may count in whole ticks, so the conversion from fractional seconds needs an explicit
// cast, which truncates.
Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

#ifdef Q_OS_MACOS
const char* const kScreenRecording =
    "Ableton Live 11 hides its Preferences controls from Accessibility. Allow Melko in System Settings > Privacy & "
    "Security > Screen & System Audio Recording, quit and reopen Melko, then run setup again.";
#else
// This desktop asks no permission before a window is read: only a check that
// stands in for one refuses.
const char* const kScreenRecording =
    "Ableton Live 11 hides its Preferences controls from other programs, and Melko is not allowed to read its "
    "window on the screen. Allow it, then run setup again.";
#endif

}  // namespace

Live11VisualAutomation::Live11VisualAutomation(std::shared_ptr<Live11Screen> screen,
                                               std::shared_ptr<AccessibilityPermission> permission)
    : m_screen(std::move(screen)), m_permission(std::move(permission)) {}

Live11Point Live11VisualAutomation::pointOf(const Live11TextObservation& observation, const Live11Snapshot& snapshot) {
    return screenPoint(observation, snapshot.frame);
}

QCoro::Task<Live11Snapshot> Live11VisualAutomation::look(bool requestPermission, CancellationToken token) {
    if (token.isCancelled()) throw CancelledError();
    // The request is made only if access is not already granted and the caller allows asking.
    const bool granted = PrivacySettings::isScreenRecordingGranted(*m_permission) ||
                         (requestPermission && PrivacySettings::requestScreenRecording(*m_permission));
    if (!granted) throw InstallerError::installFailed(kScreenRecording);
    // The lambda holds the screen itself and not this object, so the screen outlives the work on
    // the other thread.
    auto screen = m_screen;
    std::function<Live11Snapshot()> work = [screen] { return screen->capturePreferences(); };
    Live11Snapshot snapshot = co_await offThread<Live11Snapshot>(std::move(work));
    co_return snapshot;
}

// The token is tested before the action is handed over; once started, the action runs to its end.
// The wrapper returns true just to give offThread a value, which nobody reads.
QCoro::Task<void> Live11VisualAutomation::act(std::function<void()> action, CancellationToken token) {
    if (token.isCancelled()) throw CancelledError();
    std::function<bool()> work = [action = std::move(action)] {
        action();
        return true;
    };
    co_await offThread<bool>(std::move(work));
}

// Observation and snapshot are taken by value, so the coroutine owns them across its suspensions.
// The point comes from the snapshot's frame, not from a fresh look.
QCoro::Task<void> Live11VisualAutomation::click(Live11TextObservation observation, Live11Snapshot snapshot,
                                                CancellationToken token) {
    auto screen = m_screen;
    const Live11Point point = pointOf(observation, snapshot);
    const qint64 pid = snapshot.processIdentifier;
    // Every argument of an awaited call is a local first: GCC 12 mishandles temporaries there.
    std::function<void()> activate = [screen, pid] { screen->activate(pid); };
    co_await act(std::move(activate), token);
    // Gives the window time to come forward; a press sent at once could land on whatever still
    // covers it.
    co_await sleepOrCancel(std::chrono::milliseconds(100), token);
    std::function<void()> press = [screen, point] { screen->click(point); };
    co_await act(std::move(press), token);
}

// Polls until the predicate accepts a look, pausing 250 ms between rounds. Failed looks are
// recorded and retried, as the window may be unreadable while it changes. The deadline is tested
// between rounds, so a look begun just before it still finishes and counts. With a limit of 2
// seconds and instant looks there are about eight rounds.
QCoro::Task<void> Live11VisualAutomation::waitFor(std::string description, double timeout, Predicate predicate,
                                                  bool withPopups, CancellationToken token) {
    Clock& clock = Clock::current();
    const auto deadline = clock.now() + seconds(timeout);
    std::exception_ptr lastError;
    auto screen = m_screen;
    auto permission = m_permission;
    std::function<std::vector<Live11TextObservation>()> look = [screen, withPopups] {
        return withPopups ? screen->capturePreferencesAndPopups() : screen->capturePreferences().observations;
    };
    while (clock.now() < deadline) {
        // Stands outside the try block, whose catch-all would otherwise record the cancellation as
        // a failed look and carry on.
        if (token.isCancelled()) throw CancelledError();
        std::optional<std::vector<Live11TextObservation>> seen;
        try {
            // Permission is tested again in each round but never requested here, so polling cannot
            // raise repeated prompts.
            if (!PrivacySettings::isScreenRecordingGranted(*permission))
                throw InstallerError::installFailed(kScreenRecording);
            // offThread consumes the function it is given, so each round passes a copy and keeps
            // the original.
            std::function<std::vector<Live11TextObservation>()> once = look;
            seen = co_await offThread<std::vector<Live11TextObservation>>(std::move(once));
        } catch (...) {
            lastError = std::current_exception();
        }
        // Called outside the try block: an exception from the predicate ends the wait. Predicates
        // that use throwing locator functions therefore catch Live11VisualLocatorError themselves
        // and answer false.
        if (seen && predicate(*seen)) co_return;
        co_await sleepOrCancel(std::chrono::milliseconds(250), token);
    }
    // A recorded look error says more than the time-out text, so it takes precedence.
    if (lastError) std::rethrow_exception(lastError);
    throw InstallerError::installFailed("Timed out waiting for " + description + " in Ableton Live 11 Preferences");
}

QCoro::Task<void> Live11VisualAutomation::navigateToPlugins(CancellationToken token) {
    Live11Snapshot snapshot = co_await look(true, token);
    const auto tab = L::exact("Plug-Ins", snapshot.observations);
    if (!tab) throw Live11VisualLocatorError::missing("the Plug-Ins page");
    const Live11TextObservation target = *tab;
    co_await click(target, snapshot, token);
    const std::string what = "the Plug-Ins page";
    // The page counts as open once this label is read, the same one from which
    // enableVST3SystemFolders finds its switch.
    const Predicate shown = [](const auto& seen) {
        return L::exact("Use VST3 Plug-In System Folders", seen).has_value();
    };
    co_await waitFor(what, 6, shown, false, token);
}

QCoro::Task<std::string> Live11VisualAutomation::enableVST3SystemFolders(CancellationToken token) {
    Live11Snapshot snapshot = co_await look(true, token);
    const Live11ToggleMatch toggle = L::vst3SystemFolderSwitch(snapshot.observations);
    // Returns before the click, which would turn the switch off again.
    if (toggle.state == Live11ToggleState::on) {
        std::string already = "VST3 plugins already enabled";
        co_return already;
    }
    const Live11TextObservation target = toggle.control;
    co_await click(target, snapshot, token);
    const std::string what = "the VST3 System Folders switch to turn On";
    // A label or switch not readable in one look means "not yet", so polling goes on.
    const Predicate on = [](const auto& seen) {
        try {
            return L::vst3SystemFolderSwitch(seen).state == Live11ToggleState::on;
        } catch (const Live11VisualLocatorError&) {
            return false;
        }
    };
    co_await waitFor(what, 6, on, false, token);
    std::string enabled = "VST3 plugins enabled successfully";
    co_return enabled;
}

QCoro::Task<void> Live11VisualAutomation::navigateToMIDI(CancellationToken token) {
    Live11Snapshot snapshot = co_await look(true, token);
    const auto tab = L::exact("MIDI", snapshot.observations);
    if (!tab) throw Live11VisualLocatorError::missing("the Link/Tempo/MIDI page");
    const Live11TextObservation target = *tab;
    co_await click(target, snapshot, token);
    const std::string what = "the MIDI Control Surface table";
    // This header is also the anchor from which controlSurfaceTarget works out the table.
    const Predicate shown = [](const auto& seen) { return L::exact("Control Surface", seen).has_value(); };
    co_await waitFor(what, 6, shown, false, token);
}

QCoro::Task<int> Live11VisualAutomation::openFirstAvailableControlSurface(CancellationToken token) {
    Live11Snapshot snapshot = co_await look(true, token);
    const Live11ControlSurfaceTarget target = L::controlSurfaceTarget(snapshot.observations);
    // Slots count from 1, so the sign is unambiguous: Melko in the second row gives -2 and nothing
    // is clicked, while an empty first row gives 1.
    if (target.kind == Live11ControlSurfaceTarget::Kind::alreadyEnabled) co_return -target.slot;
    // The locator fills control for an empty slot, the one kind left at this point.
    const Live11TextObservation none = *target.control;
    co_await click(none, snapshot, token);
    // Lets the menu appear before selectMelko asks whether a pop-up is open.
    co_await sleepOrCancel(std::chrono::milliseconds(250), token);
    co_return target.slot;
}

// Expects the menu opened by the previous step. It types the name, confirms that it can be read,
// presses Return, and then confirms that the table shows it in the requested slot.
QCoro::Task<std::string> Live11VisualAutomation::selectMelko(int slot, CancellationToken token) {
    auto screen = m_screen;
    if (token.isCancelled()) throw CancelledError();
    // Typed blind, "Melko" would land in the user's Live Set: only into an open menu.
    std::function<bool()> menuOpen = [screen] { return screen->popupOpen(); };
    const bool open = co_await offThread<bool>(std::move(menuOpen));
    if (!open) throw InstallerError::melkoRemoteScriptUnavailable();
    std::function<void()> type = [screen] { screen->typeText("Melko"); };
    co_await act(std::move(type), token);
    // co_await is not allowed inside a catch handler, so the handler sets this flag and the Escape
    // key is sent afterwards.
    bool missing = false;
    const std::string inMenu = "Melko in the open Control Surface menu";
    const Predicate listed = L::remoteScriptMenuContainsMelko;
    try {
        // Pop-ups are included because the menu is a window of its own, outside the Preferences
        // picture.
        co_await waitFor(inMenu, 2, listed, true, token);
    } catch (const InstallerError& e) {
        // Recognises the time-out by its wording, which waitFor builds from inMenu. The three
        // strings must change together, or a missing entry would be rethrown here and the menu
        // left open.
        if (e.kind() != InstallerError::Kind::installFailed ||
            !e.payload().starts_with("Timed out waiting for Melko in the open Control Surface menu"))
            throw;
        missing = true;
    }
    if (missing) {
        // Closes the menu before reporting, so Live is not left waiting in it.
        std::function<void()> escape = [screen] { screen->pressKey(53); };
        co_await act(std::move(escape), token);
        throw InstallerError::melkoRemoteScriptUnavailable();
    }
    std::function<void()> choose = [screen] { screen->pressKey(36); };
    co_await act(std::move(choose), token);
    const std::string wanted = "Melko to be selected in Control Surface slot " + std::to_string(slot);
    // Melko in another slot does not count: for slot 3, a table whose topmost Melko is in row 1
    // keeps the wait going.
    const Predicate selected = [slot](const auto& seen) {
        try {
            const auto target = L::controlSurfaceTarget(seen);
            return target.kind == Live11ControlSurfaceTarget::Kind::alreadyEnabled && target.slot == slot;
        } catch (const Live11VisualLocatorError&) {
            return false;
        }
    };
    co_await waitFor(wanted, 6, selected, false, token);
    std::string enabled = "Melko enabled in slot " + std::to_string(slot);
    co_return enabled;
}

}  // namespace melko
