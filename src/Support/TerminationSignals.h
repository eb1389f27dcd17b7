#pragma once
// SIGTERM, SIGINT and SIGHUP turned into an ordinary event-loop callback (the
// terminate request on Linux), so that a signal ends the program through its normal
// quit path; the handler only writes a byte to a pipe, the event loop reads it. A
// signal ends the program within endBound whatever it waits for: a thread of its
// own watches the time from the first signal and, should the program still run at
// endBound, does the program's last resort (what must not be left undone: the Live
// Sets a tool holds aside put back) and ends it by that signal.
//
// The waits between a signal and the end, each bounded within endBound (a new wait
// of the main thread goes here, with its bound; timeLeft() is what it may take):
// - the MCP server's reply to a client that does not read: written by a thread of
//   its own (QueuedWriter); the main thread waits for room only in its event loop,
//   which takes the signal at once;
// - a log line to a standard error nobody reads: queued, written by a thread of its
//   own, dropped and counted past 1 MiB; the end waits for it at most flushBound;
// - the windowed program's save at quit (ChatListState): at most timeLeft(), then
//   the conversations not written are logged;
// - its usage events' send at quit: at most the smaller of its own limit (2 s) and
//   timeLeft();
// - the analyzer's threads (UDP receiver, fan-out and its client) and a thread start
//   that gave up: each stop, and each call it waits for on the thread, at most
//   timeLeft() (ThreadStart::stopBound), then the thread is left to end with the
//   process;
// - the question "Conversation Not Saved" open in the window: not waited for, the
//   session's end closes it (MelkoApplication::endSession);
// - anything else (a library's own wait, a destructor waiting for its pool): the
//   last resort at endBound.

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <QObject>

class QSocketNotifier;

namespace melko {

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of
// ending the process (a client, a JACK server, a child that left). A handler that
// does nothing, not SIG_IGN: the programs this one starts get the default again.
void keepBrokenPipesFromEnding();

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // From the first signal to the end, whatever the program waits for. Room for the
    // save at quit on a slow or loaded machine (a session's end waits longer than
    // this before it kills), yet an end the user sees.
    static constexpr std::chrono::milliseconds endBound{5000};
    // What the end waits for queued log lines.
    static constexpr std::chrono::milliseconds flushBound{100};

    // Installs the handlers for the object's life (one object per process).
    // `onSignal` runs from the event loop; `lastResort` (safe from any thread) runs
    // on the watching thread when the program has not ended by endBound.
    explicit TerminationSignals(std::function<void(int signal)> onSignal, std::function<void()> lastResort = {},
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    // After a signal, what a wait on the way to the end may still take, a margin for
    // the rest of the end kept aside; none before any signal.
    static std::optional<std::chrono::milliseconds> timeLeft();

    // Ends the process by `signal` as its default action would, the queued log
    // lines given flushBound first. Does not return.
    [[noreturn]] static void endBy(int signal);

private:
    void readSignal();
    static void watch(const std::function<void()>& lastResort);

    std::function<void(int)> m_onSignal;
    std::function<void()> m_lastResort;
    QSocketNotifier* m_notifier = nullptr;
    std::thread m_watcher;
};

}  // namespace melko
