/*
 * Carries out the steps of an AutomationFlow against Ableton Live, one after another, each under
 * the same time limit. run() checks the running instances, saves the window layout, then for each
 * step marks it active, performs it and marks it completed; the first failure marks an error, puts
 * the windows back and is rethrown. performStep() runs a single step through the same time-out
 * path but without touching a flow or saving windows. The step's id string alone selects the
 * action, and the saved layout is the state that steps share.
 */
#include "Models/Automation/AbletonAutomationRunner.h"

#include <cmath>

#include "Models/Automation/AutomationFlow.h"
#include "Platform/Install/AbletonAutomationInstalling.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/PlatformWords.h"
#include "Platform/Workspace.h"
#include "Support/Async.h"

namespace melko {

namespace {

constexpr double kMaxStepTimeout = 24 * 3600.0;

// Bounds the limit before it is converted to a clock duration: 1e9 and positive infinity become
// 86400 seconds, while NaN and negative values become 0.
double clampedTimeout(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return seconds > 0 ? kMaxStepTimeout : 0;
    return std::min(seconds, kMaxStepTimeout);
}

// An id without a matching step is returned as its own title, so the time-out message always has a
// subject.
std::string titleOf(const std::string& id) {
    for (const auto& step : AbletonAutomationSteps::makeSteps())
        if (step.id == id) return step.title;
    return id;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// The base class is built first, so title is still intact for the message when it is moved into
// m_title afterwards. The cast drops fractions: 90.5 reads as "90 seconds".
AbletonAutomationRunner::StepTimeoutError::StepTimeoutError(std::string title, double timeout)
    : std::runtime_error(title + " timed out after " + std::to_string(static_cast<long long>(timeout)) +
                         " seconds. Check for " + PlatformWords::current().automationHoldUps +
                         ", then retry or choose manual setup."),
      m_title(std::move(title)),
      m_timeout(timeout) {}

AbletonAutomationRunner::AbletonAutomationRunner(std::shared_ptr<AbletonAutomationInstalling> installerCore,
                                                 double stepTimeout, Presentation presentAutomationAuthorization,
                                                 std::shared_ptr<AutomationWindows> windows)
    : m_installerCore(std::move(installerCore)),
      m_stepTimeout(clampedTimeout(stepTimeout)),
      m_presentAutomationAuthorization(std::move(presentAutomationAuthorization)),
      m_windows(std::move(windows)) {}

// Throws the selection error, if there is one. Callers allow an edition switch only where a launch
// step can bring up the selected installation.
void AbletonAutomationRunner::validateRunningAbleton(const std::optional<AbletonInstallation>& selected,
                                                     bool allowEditionSwitch) const {
    const auto running = m_installerCore->runningAbletonInstances();
    if (auto error = AbletonInstallationSelection::validationError(selected, running, allowEditionSwitch)) throw *error;
}

QCoro::Task<void> AbletonAutomationRunner::saveWindowState() {
    auto windows = m_windows;
    m_savedWindowState = co_await windows->save();
}

// Does nothing unless a layout was saved. The state is cleared before the await, so each saved
// layout is restored once: a failure after the "restore-windows" step does not move the windows a
// second time.
QCoro::Task<void> AbletonAutomationRunner::restoreWindowState() {
    if (!m_savedWindowState) co_return;
    const SavedWindowState state = *m_savedWindowState;
    m_savedWindowState.reset();
    auto windows = m_windows;
    co_await windows->restore(state);
}

QCoro::Task<AbletonAutomationRunner::EnableResults> AbletonAutomationRunner::run(
    AutomationFlow* flow, std::optional<AbletonInstallation> targetInstallation, OutcomeHandler onOutcome) {
    bool hasLaunch = false;
    for (const auto& step : flow->steps())
        if (step.id == "launch-ableton") hasLaunch = true;
    // Checked before the layout is saved, so a refusal here leaves nothing to restore and no step
    // marked. The steps that follow are not validated again.
    validateRunningAbleton(targetInstallation, hasLaunch);
    co_await saveWindowState();
    EnableResults results;
    // A copy, so marking steps in the flow cannot disturb the loop.
    const auto steps = flow->steps();
    for (const auto& step : steps) {
        flow->markActive(step.id);
        StepOutcome outcome;
        // The exception is carried out of the handler because C++ forbids co_await inside a catch
        // block, and restoring the windows has to be awaited.
        std::exception_ptr failure;
        try {
            outcome = co_await performStepActionWithTimeout(step.id, targetInstallation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The error goes to the step the flow itself considers current; with no current step,
            // nothing is marked, but the failure is still rethrown.
            if (const auto index = flow->currentStepIndex())
                flow->markError(flow->steps()[static_cast<std::size_t>(*index)].id, describe(failure));
            co_await restoreWindowState();
            std::rethrow_exception(failure);
        }
        if (outcome.kind == StepOutcome::Kind::vst3Enabled) results.vst3Result = outcome.message;
        if (outcome.kind == StepOutcome::Kind::controlSurfaceEnabled) results.controlSurfaceResult = outcome.message;
        // The handler hears of an outcome before the step is marked completed; steps that yield no
        // outcome are not reported.
        if (outcome.kind != StepOutcome::Kind::none && onOutcome) onOutcome(outcome);
        flow->markCompleted(step.id);
    }
    co_return results;
}

QCoro::Task<AbletonAutomationRunner::StepOutcome> AbletonAutomationRunner::performStep(
    std::string id, std::optional<AbletonInstallation> targetInstallation) {
    // Restoring windows skips the check, so the layout can be put back whichever Ableton instance
    // is running.
    if (id != "restore-windows") validateRunningAbleton(targetInstallation, id == "launch-ableton");
    StepOutcome outcome = co_await performStepActionWithTimeout(std::move(id), std::move(targetInstallation));
    co_return outcome;
}

// When the time-out wins, the action is cancelled and awaited: its worker is
// ended and it sends nothing more, whatever runs next.
QCoro::Task<AbletonAutomationRunner::StepOutcome> AbletonAutomationRunner::performStepActionWithTimeout(
    std::string id, std::optional<AbletonInstallation> target) {
    const auto timeout = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(m_stepTimeout));
    CancellationToken token;
    // The action and withTimeout get the same token, which is how an expired limit reaches the
    // installer calls and pauses inside the step. An empty result means the limit expired.
    auto action = performStepAction(id, std::move(target), token);
    auto result = co_await withTimeout(std::move(action), timeout, token);
    if (!result) throw StepTimeoutError(titleOf(id), m_stepTimeout);
    co_return *result;
}

// Maps a step id to its action. The two enabling steps return a message with their kind; the
// others, and an id that matches no branch, finish with an outcome of kind none, which run()
// treats as success. Pauses after an action are part of the step, so they count against its time
// limit and end early on cancellation.
QCoro::Task<AbletonAutomationRunner::StepOutcome> AbletonAutomationRunner::performStepAction(
    std::string id, std::optional<AbletonInstallation> target, CancellationToken token) {
    using Kind = StepOutcome::Kind;
    auto core = m_installerCore;
    auto windows = m_windows;
    if (id == "arrange-windows") {
        co_await windows->arrangeMelkoWindowLeft();
    } else if (id == "authorize-automation") {
        // Without a screen of its own to bring forward, the program counts as frontmost once activated.
        if (m_presentAutomationAuthorization) co_await m_presentAutomationAuthorization();
        else SystemWorkspace::noteActivated();
        co_await core->requestAutomationAuthorization(token);
    } else if (id == "launch-ableton") {
        co_await core->ensureAbletonRunning(std::move(target), token);
    } else if (id == "position-ableton") {
        co_await windows->positionAbletonWindowRight();
        co_await sleepOrCancel(std::chrono::milliseconds(500), token);
    } else if (id == "open-settings") {
        co_await core->openAbletonSettings(token);
    } else if (id == "plugins-tab") {
        co_await core->navigateToPluginsTab(token);
        co_await sleepOrCancel(std::chrono::milliseconds(300), token);
    } else if (id == "enable-vst3") {
        std::string message = co_await core->enableVST3Toggle(token);
        co_await sleepOrCancel(std::chrono::seconds(1), token);
        StepOutcome outcome{Kind::vst3Enabled, message};
        co_return outcome;
    } else if (id == "midi-tab") {
        co_await core->navigateToMIDITab(token);
        co_await sleepOrCancel(std::chrono::milliseconds(300), token);
    } else if (id == "select-melko") {
        std::string message = co_await selectMelkoControlSurface(std::move(target), token);
        StepOutcome outcome{Kind::controlSurfaceEnabled, message};
        co_return outcome;
    } else if (id == "close-settings") {
        co_await core->closeAbletonSettings(token);
    } else if (id == "restore-windows") {
        co_await restoreWindowState();
    }
    StepOutcome none;
    co_return none;
}

// Tries the selection and, only when the remote script is reported unavailable, restarts Ableton
// and tries once more. Other errors pass straight through, as does any error of the second try, so
// there is at most one restart. Both tries and the restart share the time limit of the one step.
QCoro::Task<std::string> AbletonAutomationRunner::selectMelkoControlSurface(std::optional<AbletonInstallation> target,
                                                                            CancellationToken token) {
    bool missing = false;
    std::string message;
    try {
        message = co_await selectMelkoControlSurfaceOnce(token);
    } catch (const InstallerError& e) {
        if (e.kind() != InstallerError::Kind::melkoRemoteScriptUnavailable) throw;
        // Only noted here, since the recovery below must be awaited and a catch block cannot do
        // that.
        missing = true;
    }
    if (!missing) co_return message;
    auto core = m_installerCore;
    // The restart closes the settings window, so it has to be opened and the MIDI tab chosen again
    // before the slots can be searched.
    co_await core->closeAbletonSettings(token);
    co_await core->restartAbleton(std::move(target), token);
    co_await core->openAbletonSettings(token);
    co_await core->navigateToMIDITab(token);
    std::string second = co_await selectMelkoControlSurfaceOnce(token);
    co_return second;
}

QCoro::Task<std::string> AbletonAutomationRunner::selectMelkoControlSurfaceOnce(CancellationToken token) {
    auto core = m_installerCore;
    const int slot = co_await core->findAndSelectControlSurfaceSlot(token);
    // A negative number means Melko already occupies that slot: -3 is reported as slot 3 and the
    // popup is left alone. Zero and above go on to the selection. Widening before the negation
    // keeps even the smallest int from overflowing.
    if (slot < 0) {
        std::string already = "Melko already enabled in slot " + std::to_string(-static_cast<long long>(slot));
        co_return already;
    }
    co_await core->selectMelkoInPopup(slot, token);
    std::string enabled = "Melko enabled in slot " + std::to_string(slot);
    co_return enabled;
}

}  // namespace melko
