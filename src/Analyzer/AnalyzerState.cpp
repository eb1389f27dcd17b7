/*
 * Runs the analyzer's stores and its single spectrum input, and recovers when that input cannot
 * start. A failed start lands in attemptFailed, which both watches the process holding the port
 * and sets a retry timer; whichever fires first leads to another start, and inputStarted cancels
 * both. On request, a conflicting process can be made to quit first. Work that spans a co_await
 * holds a QPointer and checks it afterwards, because this object may be gone by then. Changes to
 * the visible state are announced through changed().
 */
#include "Analyzer/AnalyzerState.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <fmt/format.h>

#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/ResultCache.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/SpectrumInput.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Support/Clock.h"
#include "Support/Log.h"

namespace melko {

namespace {

// Signal 0 only tests whether the process exists. Failing with EPERM means that it exists under
// another user, so only ESRCH counts as gone.
bool processGone(std::int32_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

AnalyzerState::AnalyzerState(QObject* parent) : AnalyzerState(Options{}, parent) {}

AnalyzerState::AnalyzerState(Options options, QObject* parent) : QObject(parent), m_options(options) {}

AnalyzerState::~AnalyzerState() {
    stopAnalyzer();
}

AnalyzerState::Input AnalyzerState::input() const {
    if (!m_input) return Input::none;
    switch (m_input->mode()) {
    case SpectrumInput::Mode::owner: return Input::owner;
    case SpectrumInput::Mode::subscribed: return Input::subscribed;
    case SpectrumInput::Mode::none: break;
    }
    return Input::none;
}

std::shared_ptr<SpectrumDatagramProcessor> AnalyzerState::processor() const {
    return m_input ? m_input->processor() : nullptr;
}

const UDPSpectrumReceiver* AnalyzerState::udpReceiver() const {
    return m_input ? m_input->receiver() : nullptr;
}

bool AnalyzerState::retryPending() const {
    return m_retryTimer != nullptr;
}

bool AnalyzerState::watchingOwnerExit() const {
    return m_ownerExitNotifier != nullptr || m_ownerPollTimer != nullptr;
}

void AnalyzerState::startAnalyzer(bool startReceiver) {
    // The buffer stands for all three stores, which are made and dropped together. A repeated call
    // keeps the data already collected.
    if (!m_spectrumBuffer) {
        AnalyzerStores stores = AnalyzerStores::make();
        m_spectrumBuffer = std::move(stores.spectrumBuffer);
        m_timeSeriesStore = std::move(stores.timeSeriesStore);
        m_resultCache = std::move(stores.resultCache);
    }
    if (startReceiver) startAnalyzerReceiverIfNeeded();
}

void AnalyzerState::startAnalyzerReceiverIfNeeded() {
    // m_input is set while a start is still under way, so a second call cannot begin another.
    // Without stores there is nothing to feed, so startAnalyzer must come first.
    if (m_input || !m_spectrumBuffer || !m_timeSeriesStore) return;
    auto processor = std::make_shared<SpectrumDatagramProcessor>(m_spectrumBuffer, m_timeSeriesStore);
    m_input = std::make_unique<SpectrumInput>(processor, SpectrumInput::Ports{m_options.udpPort, m_options.brokerPort});
    connect(m_input.get(), &SpectrumInput::restarted, this, &AnalyzerState::inputRestarted);
    // The returned task is dropped and the coroutine runs on by itself, which is why it gets a
    // QPointer instead of using this.
    startInput(QPointer<AnalyzerState>(this), m_input.get());
}

QCoro::Task<void> AnalyzerState::startInput(QPointer<AnalyzerState> self, SpectrumInput* input) {
    // The input is this state's: a stop meanwhile deletes it, which the pointer then tells.
    QPointer<SpectrumInput> started(input);
    const bool receiving = co_await input->start();
    // self is tested first because the last test reads through it. That one catches an input that
    // is no longer the current one, whose result must not touch the state.
    if (!self || !started || self->m_input.get() != started) co_return;
    if (receiving) {
        self->inputStarted();
        co_return;
    }
    // Copied out before the reset below deletes the input that holds them.
    const auto warning = started->lastStartError();
    const auto owner = started->lastPortOwner();
    self->m_input.reset();
    self->attemptFailed(warning, owner);
}

void AnalyzerState::attemptFailed(const std::optional<std::string>& warning,
                                  const std::optional<UDPSpectrumReceiver::PortOwner>& owner) {
    // Kept apart from the warning, which may be absent: the retry timer acts only if one of the
    // two is set.
    m_lastAttemptFailed = true;
    m_analyzerWarning = warning;
    m_analyzerPortOwner = owner;
    // The watch brings a quick retry once the owner exits; the timer covers an owner that is
    // unknown or cannot be watched.
    watchAnalyzerPortOwnerExit(m_analyzerPortOwner);
    scheduleAnalyzerReceiverRetry();
    Q_EMIT changed();
}

void AnalyzerState::inputRestarted(bool receiving) {
    if (receiving) {
        inputStarted();
        return;
    }
    const auto warning = m_input ? m_input->lastStartError() : std::nullopt;
    const auto owner = m_input ? m_input->lastPortOwner() : std::nullopt;
    if (m_input) {
        // Its own signal brought us here: delete it once that returns.
        m_input->stop();
        m_input.release()->deleteLater();
    }
    // m_input is empty by now, as the retry requires: startAnalyzerReceiverIfNeeded does nothing
    // while an input is held.
    attemptFailed(warning, owner);
}

void AnalyzerState::inputStarted() {
    m_lastAttemptFailed = false;
    m_analyzerWarning.reset();
    m_analyzerPortOwner.reset();
    cancelOwnerWatch();
    cancelRetry();
    Q_EMIT changed();
}

void AnalyzerState::scheduleAnalyzerReceiverRetry() {
    // A pending timer keeps its deadline, so further failures do not push the retry back.
    if (m_retryTimer) return;
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        // Deleted later because this runs inside the timer's own signal. The pointer is cleared
        // before the new attempt, so that a failure can schedule the next timer.
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
        if (!m_input && (m_analyzerWarning || m_lastAttemptFailed)) {
            startAnalyzer(false);
            startAnalyzerReceiverIfNeeded();
        }
    });
    m_retryTimer->start(Clock::current().realInterval(m_options.retryInterval));
}

void AnalyzerState::cancelRetry() {
    if (!m_retryTimer) return;
    m_retryTimer->stop();
    m_retryTimer->deleteLater();
    m_retryTimer = nullptr;
}

void AnalyzerState::watchAnalyzerPortOwnerExit(const std::optional<UDPSpectrumReceiver::PortOwner>& owner) {
    cancelOwnerWatch();
    // For kill, zero and negative numbers address process groups, not one process. Waiting for
    // this process's own exit would be pointless.
    if (!owner || owner->pid <= 0 || owner->pid == static_cast<std::int32_t>(::getpid())) return;
    if (processGone(owner->pid)) return;  // the scheduled retry takes over
    m_watchedPid = owner->pid;
#ifdef SYS_pidfd_open
    // The descriptor becomes readable when the process ends, and it stays tied to that process
    // even if its number is reused. If the kernel refuses one, the code falls through to polling.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, owner->pid, 0));
    if (fd >= 0) {
        m_ownerPidFd = fd;
        m_ownerExitNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_ownerExitNotifier, &QSocketNotifier::activated, this, [this] { ownerExited(); });
        return;
    }
#endif
    // Without process descriptors, look every half second.
    m_ownerPollTimer = new QTimer(this);
    connect(m_ownerPollTimer, &QTimer::timeout, this, [this] {
        if (processGone(m_watchedPid)) ownerExited();
    });
    m_ownerPollTimer->start(500);
}

void AnalyzerState::cancelOwnerWatch() {
    if (m_ownerExitNotifier) {
        // The notifier is switched off before its descriptor is closed. It is deleted later, since
        // ownerExited calls this from the notifier's own signal.
        m_ownerExitNotifier->setEnabled(false);
        m_ownerExitNotifier->deleteLater();
        m_ownerExitNotifier = nullptr;
    }
    // Zero is a valid descriptor, so -1 marks the absence of one.
    if (m_ownerPidFd >= 0) {
        ::close(m_ownerPidFd);
        m_ownerPidFd = -1;
    }
    if (m_ownerPollTimer) {
        m_ownerPollTimer->stop();
        m_ownerPollTimer->deleteLater();
        m_ownerPollTimer = nullptr;
    }
    m_watchedPid = 0;
}

void AnalyzerState::ownerExited() {
    cancelOwnerWatch();
    // Nothing is left to recover if this side already owns the port or no warning stands.
    if (input() == Input::owner || !m_analyzerWarning) return;
    m_analyzerPortOwner.reset();
    m_analyzerWarning = "The process that owned the analyzer receive port exited. Retrying analyzer...";
    Q_EMIT changed();
    retryAnalyzerReceiver();
}

// Tries at once instead of waiting for the timer. An input that already exists is left as it is,
// so this does not restart a running one.
void AnalyzerState::retryAnalyzerReceiver() {
    cancelRetry();
    cancelOwnerWatch();
    startAnalyzer(false);
    startAnalyzerReceiverIfNeeded();
}

void AnalyzerState::quitConflictingMelkoAndRetryAnalyzer() {
    // Only an owner recognised as a recoverable Melko process is made to quit; for any other, or
    // none, this is a plain retry.
    if (!m_analyzerPortOwner || !m_analyzerPortOwner->isRecoverableMelkoProcess()) {
        retryAnalyzerReceiver();
        return;
    }
    const auto owner = *m_analyzerPortOwner;
    // Stops both recovery routes, so neither starts an attempt while the other process is being
    // ended.
    cancelRetry();
    cancelOwnerWatch();
    m_analyzerRecoveryInProgress = true;
    m_analyzerWarning =
        fmt::format("Quitting another Melko process (PID {}) that owns the analyzer receive port...", owner.pid);
    Q_EMIT changed();
    runQuit(QPointer<AnalyzerState>(this), owner);
}

// Takes owner by value because the coroutine outlives the caller's local copy.
QCoro::Task<void> AnalyzerState::runQuit(QPointer<AnalyzerState> self, UDPSpectrumReceiver::PortOwner owner) {
    const bool gone = co_await terminateConflictingProcess(owner.pid);
    if (!self) co_return;
    self->m_analyzerRecoveryInProgress = false;
    if (gone) {
        self->m_analyzerPortOwner.reset();
        Q_EMIT self->changed();
        self->retryAnalyzerReceiver();
        co_return;
    }
    self->m_analyzerWarning = fmt::format(
        "Melko could not quit the other Melko process (PID {}). Quit it manually, then retry the analyzer.", owner.pid);
    self->m_analyzerPortOwner = owner;
    // Resumes the watch and the timer, so a manual quit is noticed without a further request.
    self->watchAnalyzerPortOwnerExit(owner);
    self->scheduleAnalyzerReceiverRetry();
    Q_EMIT self->changed();
}

// Blocks its thread, looking every 100 ms. The last look after the deadline counts an exit during
// the final sleep, and a zero timeout still gets one look.
bool AnalyzerState::waitForProcessExit(std::int32_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (processGone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return processGone(pid);
}

QCoro::Task<bool> AnalyzerState::terminateConflictingProcess(std::int32_t pid) {
    // kill with 0 or a negative number would signal a whole process group.
    if (pid < 1) co_return false;
    // This platform has no application list to ask; signals are the whole path.
    const bool result = co_await QtConcurrent::run([pid] {
        if (processGone(pid)) return true;
        // ESRCH means that the process ended between the two calls, which counts as success; other
        // errors, such as a lack of permission, give false.
        if (::kill(pid, SIGTERM) != 0) return errno == ESRCH;
        if (waitForProcessExit(pid, std::chrono::milliseconds(2000))) return true;
        if (::kill(pid, SIGKILL) != 0) return errno == ESRCH;
        return waitForProcessExit(pid, std::chrono::milliseconds(1000));
    });
    co_return result;
}

void AnalyzerState::stopAnalyzer() {
    // Both routes to a retry end first, so neither can bring the analyzer back after the stop.
    cancelRetry();
    cancelOwnerWatch();
    dropInputs();
    m_lastAttemptFailed = false;
    // Taken before the fields are cleared. A second stop, or the destructor after a stop, finds
    // nothing set and stays silent.
    const bool hadState = m_analyzerWarning || m_analyzerPortOwner || m_analyzerRecoveryInProgress || m_spectrumBuffer;
    m_analyzerWarning.reset();
    m_analyzerPortOwner.reset();
    m_analyzerRecoveryInProgress = false;
    m_spectrumBuffer.reset();
    m_timeSeriesStore.reset();
    m_resultCache.reset();
    if (hadState) Q_EMIT changed();
}

// Drops only the input; the stores and what they have collected stay, unlike in stopAnalyzer.
void AnalyzerState::stopReceiver() {
    dropInputs();
    Q_EMIT changed();
}

void AnalyzerState::dropInputs() {
    m_input.reset();
}

}  // namespace melko
