// The Settings steps of the setup automation, each a request to the worker
// through the core's executor, with the waits and polls around them.

#include <cmath>

#include "Platform/AccessibilityPermission.h"
#include "Platform/Automation/AbletonSettingsScripts.h"
#include "Platform/Automation/AutomationAppleScriptRequest.h"
#include "Platform/Automation/Live11VisualAutomation.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Support/Async.h"
#include "Support/Clock.h"

namespace melko {

namespace {

using Kind = AutomationAppleScriptRequest::Kind;

// Picks the time limit by request kind. The check and the request for the Settings window get 5,
// dismissing the audio warning 15 and everything else 305, navigateToPlugins for instance. A new
// kind gets the long limit unless it is added here.
double timeoutFor(Kind kind) {
    switch (kind) {
    case Kind::abletonSettingsOpen:
    case Kind::requestAbletonSettings: return 5;
    case Kind::dismissAbletonStartupAudioWarning: return 15;
    default: return 305;
    }
}

// An error of the Live 11 path as the core reports it.
template <typename T>
QCoro::Task<T> live11(QCoro::Task<T> task) {
    // Errors of the core and cancellation pass unchanged, so callers can still tell them apart;
    // any other standard exception becomes installFailed with its text. The two specific handlers
    // must stay ahead of the general one for this to hold.
    try {
        T value = co_await std::move(task);
        co_return value;
    } catch (const InstallerError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw InstallerError::installFailed(e.what());
    }
}

// The same translation for tasks without a value, which the template can't serve because it stores
// the result in a variable.
QCoro::Task<void> live11(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const InstallerError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw InstallerError::installFailed(e.what());
    }
}

}  // namespace

// Created on first use and then kept, so installs that take the scripted path never build the
// screen access or the permission object.
Live11VisualAutomation& MelkoInstallerCore::live11VisualAutomation() const {
    if (!m_live11)
        m_live11 = std::make_shared<Live11VisualAutomation>(makeX11Live11Screen(m_services.workspace),
                                                            makePlatformAccessibilityPermission());
    return *m_live11;
}

// The one way from these steps to the worker. A token already cancelled throws before the executor
// is called; later cancellation is up to the executor, which gets the token too.
QCoro::Task<std::string> MelkoInstallerCore::send(AutomationAppleScriptRequest request, CancellationToken token) const {
    if (token.isCancelled()) throw CancelledError();
    // A copy held in the coroutine's frame, so the callable stays alive while the call is
    // suspended.
    auto executor = m_automationRequestExecutor;
    const double timeout = timeoutFor(request.kind);
    std::string answer = co_await executor(request, timeout, token);
    co_return answer;
}

QCoro::Task<void> MelkoInstallerCore::requestAutomationAuthorization(CancellationToken token) const {
    co_await send(AutomationAppleScriptRequest::of(Kind::requestAuthorization), token);
}

// Asks once per round until Live answers "true". The pause comes before the question, so even a
// Live that is ready at once takes at least three seconds: one before the question and two after
// the answer.
QCoro::Task<void> MelkoInstallerCore::waitForAbletonUIReady(CancellationToken token) const {
    for (int attempts = 0;;) {
        co_await sleepOrCancel(std::chrono::seconds(1), token);
        std::string answer;
        try {
            answer = co_await send(AutomationAppleScriptRequest::of(Kind::abletonUIReady), token);
        } catch (const CancelledError&) {
            // Caught ahead of the general handler, which would otherwise count a cancellation as
            // one more failed try and go on polling.
            throw;
        } catch (const std::exception& e) {
            // Live's interface that may not be used does not become usable by waiting.
            if (isSystemEventsRefusal(e.what())) throw;
            // Other failures are expected while Live starts; an empty answer makes this round
            // count as not ready.
            answer.clear();
        }
        if (answer == "true") {
            co_await sleepOrCancel(std::chrono::seconds(2), token);
            co_return;
        }
        // Incremented before the comparison, so the 110th round without "true" is the last. Failed
        // requests count the same as other answers.
        if (++attempts >= 110)
            throw InstallerError::installFailed("Ableton Live's interface did not become ready within 110 seconds");
    }
}

// True means a single copy was already running and was kept; false means Live was launched or
// restarted here.
QCoro::Task<bool> MelkoInstallerCore::ensureAbletonRunning(std::optional<AbletonInstallation> installation,
                                                           CancellationToken token) const {
    const auto running = runningAbletonInstances();
    // Edition switching is allowed in this check, so a different running copy is not an error and
    // reaches the restart below. Several copies, or one whose path can't be determined, still
    // throw.
    if (auto error = AbletonInstallationSelection::validationError(installation, running, true)) throw *error;
    if (AbletonInstallationSelection::needsEditionSwitch(installation, running)) {
        co_await restartAbleton(installation, token);
        co_return false;
    }
    if (running.size() == 1) {
        co_await waitForAbletonUIReady(token);
        co_return true;
    }
    // The launch takes no token, so this is the last chance to stop before Live is started.
    if (token.isCancelled()) throw CancelledError();
    co_await launchAbleton(installation);
    co_await waitForAbletonUIReady(token);
    co_return false;
}

// Returns as soon as the window is seen. Otherwise it polls until the deadline, clearing the
// startup audio warning before asking for the window. The deadline is tested at the top of each
// round, so a round under way is finished first.
QCoro::Task<void> MelkoInstallerCore::openAbletonSettings(CancellationToken token) const {
    std::string open = co_await send(AutomationAppleScriptRequest::of(Kind::abletonSettingsOpen), token);
    if (open == "true") co_return;
    Clock& clock = Clock::current();
    const auto deadline =
        clock.now() + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(m_openSettingsTimeout));
    // The earliest possible time, so the first round that gets this far sends a request at once.
    auto nextRequest = Clock::TimePoint::min();
    while (clock.now() < deadline) {
        if (token.isCancelled()) throw CancelledError();
        std::string check = co_await send(AutomationAppleScriptRequest::of(Kind::abletonSettingsOpen), token);
        if (check == "true") co_return;
        std::string warning =
            co_await send(AutomationAppleScriptRequest::of(Kind::dismissAbletonStartupAudioWarning), token);
        if (warning != "dismissed" && warning != "not-needed" && warning != "not-running")
            throw InstallerError::installFailed("Ableton automation returned an unexpected result");
        // After a dismissal the round starts over: the window is checked again before any request
        // is sent, and the request time is left as it was.
        if (warning == "dismissed") {
            co_await sleepOrCancel(std::chrono::milliseconds(250), token);
            continue;
        }
        // Checks run about every 250 milliseconds plus the time of the calls, but requests are at
        // least three seconds apart. If one is sent at second 0, the rounds until second 3 only
        // look for the window, which gives Live time to open it.
        if (clock.now() >= nextRequest) {
            std::string request = co_await send(AutomationAppleScriptRequest::of(Kind::requestAbletonSettings), token);
            if (request == "already-open") co_return;
            if (request != "requested")
                throw InstallerError::installFailed("Ableton automation returned an unexpected result");
            nextRequest = clock.now() + std::chrono::seconds(3);
        }
        co_await sleepOrCancel(std::chrono::milliseconds(250), token);
    }
    throw InstallerError::installFailed("Ableton Settings or Preferences did not open");
}

QCoro::Task<void> MelkoInstallerCore::navigateToPluginsTab(CancellationToken token) const {
    // Live 11 is driven through its screen and not through the worker, so this branch bypasses
    // send with its time limits. The other steps inside the window branch the same way.
    if (usesLive11VisualAutomation()) {
        co_await live11(live11VisualAutomation().navigateToPlugins(token));
        co_return;
    }
    co_await send(AutomationAppleScriptRequest::of(Kind::navigateToPlugins), token);
}

QCoro::Task<std::string> MelkoInstallerCore::enableVST3Toggle(CancellationToken token) const {
    if (usesLive11VisualAutomation()) {
        std::string message = co_await live11(live11VisualAutomation().enableVST3SystemFolders(token));
        co_return message;
    }
    std::string answer = co_await send(AutomationAppleScriptRequest::of(Kind::enableVST3), token);
    // An error answer fails the step instead of passing for its message.
    if (answer.starts_with("Error: ")) throw InstallerError::installFailed(answer.substr(7));
    co_return answer;
}

QCoro::Task<void> MelkoInstallerCore::navigateToMIDITab(CancellationToken token) const {
    if (usesLive11VisualAutomation()) {
        co_await live11(live11VisualAutomation().navigateToMIDI(token));
        co_return;
    }
    co_await send(AutomationAppleScriptRequest::of(Kind::navigateToMIDI), token);
}

// Turns the worker's text into the signed slot: "slot:2" gives 2 and "already:3" gives -3. Text
// with another prefix, or without a usable number after it, throws with the whole answer in the
// message.
QCoro::Task<int> MelkoInstallerCore::findAndSelectControlSurfaceSlot(CancellationToken token) const {
    if (usesLive11VisualAutomation()) {
        const int slot = co_await live11(live11VisualAutomation().openFirstAvailableControlSurface(token));
        co_return slot;
    }
    std::string answer = co_await send(AutomationAppleScriptRequest::of(Kind::findControlSurfaceSlot), token);
    auto number = [](const std::string& text) -> std::optional<int> {
        // At most six digits, so the largest value is 999999 and std::stoi can't overflow. Signs
        // and spaces are refused by the loop below, so the sign of the result comes from the
        // prefix alone.
        if (text.empty() || text.size() > 6) return std::nullopt;
        for (char c : text)
            if (c < '0' || c > '9') return std::nullopt;
        return std::stoi(text);
    };
    if (answer.starts_with("already:")) {
        if (auto n = number(answer.substr(8))) co_return -*n;
    } else if (answer.starts_with("slot:")) {
        if (auto n = number(answer.substr(5))) co_return *n;
    }
    throw InstallerError::installFailed("Unexpected result from control surface scan: " + answer);
}

// The slot goes to the worker as given, so callers pass the non-negative result of
// findAndSelectControlSurfaceSlot; a negative one means there is nothing left to select.
QCoro::Task<std::string> MelkoInstallerCore::selectMelkoInPopup(int slot, CancellationToken token) const {
    if (usesLive11VisualAutomation()) {
        std::string message = co_await live11(live11VisualAutomation().selectMelko(slot, token));
        co_return message;
    }
    std::string answer = co_await send(AutomationAppleScriptRequest::selectMelko(slot), token);
    // Any answer but "selected" is reported as Melko's script being unavailable, whatever the text
    // says.
    if (answer != "selected") throw InstallerError::melkoRemoteScriptUnavailable();
    std::string message = "Melko enabled in slot " + std::to_string(slot);
    co_return message;
}

QCoro::Task<void> MelkoInstallerCore::closeAbletonSettings(CancellationToken token) const {
    co_await send(AutomationAppleScriptRequest::of(Kind::closeAbletonSettings), token);
}

}  // namespace melko

namespace melko {

SystemEvents& MelkoInstallerCore::systemEvents() const {
    // Created on first use and shared by the in-process scripts below.
    if (!m_systemEvents) m_systemEvents = std::make_shared<UiBridgeSystemEvents>(m_services.workspace);
    return *m_systemEvents;
}

// A script in this process; a failure of System Events or of the script is installFailed.
template <typename Script>
std::string MelkoInstallerCore::runInProcess(Script script, const char* noTextAnswer) const {
    std::string answer;
    try {
        answer = script(systemEvents());
    } catch (const std::exception& e) {
        throw InstallerError::installFailed(e.what());
    }
    // The substitute is used only for an empty answer; passing null keeps the empty text for the
    // caller to deal with.
    return answer.empty() && noTextAnswer ? noTextAnswer : answer;
}

// Closes the Settings window once the script has succeeded. If the script throws, the closing is
// skipped; if the closing throws, the script's answer is lost.
std::string MelkoInstallerCore::enableVST3PluginsInAbleton() const {
    const std::string answer = runInProcess(AbletonSettingsScripts::enableVST3OneShot, nullptr);
    closeAbletonSettingsNow();
    return answer.empty() ? "VST3 plugins enabled successfully" : answer;
}

std::string MelkoInstallerCore::enableMelkoInAbleton() const {
    // Refused before any script runs, because with several copies it is unclear which one would be
    // configured.
    if (auto message = multipleRunningAbletonMessage(runningAbletonInstances()))
        throw InstallerError::multipleAbletonInstances(*message);
    // Runs first, so that a startup warning is out of the way when the script starts to work in
    // Live.
    prepareAbletonStartupForAutomation();
    return runInProcess(AbletonSettingsScripts::enableMelkoOneShot, "Melko enabled successfully");
}

void MelkoInstallerCore::prepareAbletonStartupForAutomation() const {
    dismissAbletonStartupAudioWarningsIfNeeded();
}

void MelkoInstallerCore::dismissAbletonStartupAudioWarningsIfNeeded() const {
    runInProcess(AbletonSettingsScripts::dismissAudioWarnings, nullptr);
}

void MelkoInstallerCore::closeAbletonSettingsNow() const {
    runInProcess(
        [](SystemEvents& events) {
            return AbletonSettingsScripts::run(
                AutomationAppleScriptRequest::of(AutomationAppleScriptRequest::Kind::closeAbletonSettings), events);
        },
        nullptr);
}

}  // namespace melko
