#include "Support/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "Support/Log.h"

namespace melko {

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
// What timeLeft() keeps aside for the rest of the end.
constexpr std::chrono::milliseconds endMargin{150};

int signalPipe[2] = {-1, -1};  // to the event loop
int watchPipe[2] = {-1, -1};   // to the watching thread; closing its write end stops it
// When the first signal came (CLOCK_MONOTONIC, in ns); 0 before any.
std::atomic<long long> firstSignalAt{0};

long long monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Async-signal-safe: two writes and a clock read.
void writeSignal(int signal) {
    const int saved = errno;
    long long expected = 0;
    firstSignalAt.compare_exchange_strong(expected, monotonicNow());
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto toLoop = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] auto toWatcher = ::write(watchPipe[1], &byte, 1);
    errno = saved;
}

void brokenPipe(int) {}

}  // namespace

void keepBrokenPipesFromEnding() {
    struct sigaction action = {};
    action.sa_handler = brokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, std::function<void()> lastResort,
                                       QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)), m_lastResort(std::move(lastResort)) {
    firstSignalAt = 0;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(watchPipe, O_CLOEXEC | O_NONBLOCK) != 0) watchPipe[0] = watchPipe[1] = -1;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    if (watchPipe[0] >= 0) m_watcher = std::thread([lastResort = m_lastResort] { watch(lastResort); });
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handled) sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    for (int signal : handled) std::signal(signal, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int* end : {&signalPipe[0], &signalPipe[1]}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
    if (!m_watcher.joinable()) return;
    if (firstSignalAt.load() != 0) {
        // The program is ending by a signal, and what runs after this object (the
        // destructors of what it owns) is watched as well, to the same bound.
        m_watcher.detach();
        return;
    }
    // The watcher sees its pipe end and stops.
    ::close(watchPipe[1]);
    m_watcher.join();
    ::close(watchPipe[0]);
    watchPipe[0] = watchPipe[1] = -1;
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1)
        if (m_onSignal) m_onSignal(byte);
}

void TerminationSignals::watch(const std::function<void()>& lastResort) {
    // Blocking reads of a non-blocking pipe: wait for it first.
    auto waitFor = [](int timeoutMs) {
        pollfd readable{watchPipe[0], POLLIN, 0};
        for (;;) {
            const int n = ::poll(&readable, 1, timeoutMs);
            if (n >= 0 || errno != EINTR) return n > 0;
        }
    };
    unsigned char signal = 0;
    for (;;) {
        if (!waitFor(-1)) continue;
        const ssize_t n = ::read(watchPipe[0], &signal, 1);
        if (n == 0) return;  // the object is going
        if (n == 1) break;
    }
    // From the first signal on, the program has endBound to end by itself.
    const long long end = firstSignalAt.load() + std::chrono::nanoseconds(endBound).count();
    for (;;) {
        const long long left = end - monotonicNow();
        if (left <= 0) break;
        if (waitFor(static_cast<int>(left / 1'000'000 + 1))) {
            unsigned char more = 0;
            if (::read(watchPipe[0], &more, 1) == 0) return;  // ended in time: the object went
        }
    }
    qCWarning(lcApp, "the program did not end within %lld ms of signal %d; ending it now",
              static_cast<long long>(endBound.count()), int(signal));
    if (lastResort) lastResort();
    endBy(signal);
}

std::optional<std::chrono::milliseconds> TerminationSignals::timeLeft() {
    const long long at = firstSignalAt.load();
    if (at == 0) return std::nullopt;
    const long long left = at + std::chrono::nanoseconds(endBound - endMargin).count() - monotonicNow();
    return std::chrono::milliseconds(left > 0 ? left / 1'000'000 : 0);
}

void TerminationSignals::endBy(int signal) {
    flushLog(flushBound);
    std::signal(signal, SIG_DFL);
    // Unblocked here: the thread that raises it may have it blocked.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace melko
