#pragma once
// The surface's two ports on JACK, read and written through JACK itself, each on a
// client of its own (JACK names a port by its client, and both carry the port's
// name). RtMidi's JACK input joins the events after an unended SysEx onto it, its
// output crashes on a full period, and neither can say that the server went away.
//
// JACK's process threads only copy: each received event into a preallocated ring
// that the opener's thread drains, each queued message from a second ring into the
// period. The opener's thread takes what the ring holds when it is woken, and reads
// it again only after what was posted meanwhile has run: a handler that hands the
// events on by posting them has them applied before the next batch, so a flood stays
// in the ring (an event that finds it full is dropped whole) instead of piling up in
// the event queue. Every message dropped, either way, is counted, and the counts are
// logged with their totals at most once per interval, with the cycles the input did
// not take in turn (a client the graph ran late: what Logic sent in them is lost
// before it reaches the ports). A server that goes away is
// noticed on JACK's threads and reported on the opener's. Not on macOS, where the
// port runs on CoreMIDI.
//
// Opening, activating and closing a client wait for the server's answer for as long
// as it takes: a server that is stopped (SIGSTOP) or hung never answers, one that is
// going away answers each request only after its client time-out. So the clients are
// opened by connect(), on whatever thread can wait, and taken over by the opener's
// thread; and they are closed on a thread of their own, which the opener waits for
// only as long as it says. A thread still waiting for the server keeps what it works
// on until the server answers or ends.
//
// libjack keeps one table of the server's wake-up semaphores per process, by the
// server's slot number, and a client opened while the table still holds the
// semaphore of a client that has left that slot (another client of this process
// not yet told of the leaving) keeps that stale one: the server wakes the new
// client on the new semaphore, it waits on the old one, and its process callback
// never runs (the server's graph then never finishes either). So this process
// opens and closes its clients one link at a time, activates them one after the
// other, and makes a link's ports only once both clients' callbacks have run; a
// client that does not run within firstCycleBound of its activation has the pair
// closed and opened again.
//
// A server that stops running the graph (stopped, hung) is noticed: no cycle on
// either client for stallBound. The opener is told, the messages still queued for
// Logic are dropped (counted) rather than sent whenever the graph runs again, and
// the opener is told again once it runs.

#if !defined(__APPLE__)

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class QSocketNotifier;
class QTimer;

namespace melko {

class JackMidiPorts {
public:
    // Called on the opener's thread with the bytes of one event. Neither handler may
    // destroy the ports: they hand on what they must do.
    using Handler = std::function<void(std::span<const std::uint8_t>)>;
    // Called once on the opener's thread, after the events received before it, when
    // the server has gone away; `why` says what JACK reported.
    using LossHandler = std::function<void(const std::string& why)>;
    // Called on the opener's thread when the graph stops running (true, `why` naming
    // the server and what happened) and when it runs again (false).
    using StallHandler = std::function<void(bool stalled, const std::string& why)>;

    // Events of several periods: a ring that fills is a reader that fell behind.
    static constexpr std::size_t defaultRingBytes = 64 * 1024;
    // Drops are logged at once, then at most once per interval while they go on.
    static constexpr std::chrono::seconds dropLogInterval{1};
    // How long a new client may take to run its first cycle once activated.
    static constexpr std::chrono::milliseconds firstCycleBound{1000};
    // No cycle for this long is a graph that stopped running; looked at this often.
    static constexpr std::chrono::milliseconds stallBound{500};
    static constexpr std::chrono::milliseconds stallCheckInterval{50};

    // The two clients with their ports, and all that JACK's threads touch: shared by
    // the ports that use it and the thread that opens or closes it.
    struct Link;

    // The server JACK_DEFAULT_SERVER names ("default" when it names none).
    static std::string configuredServerName();

    // Opens the two clients on that server, without starting one, activates them, and
    // once both have run a cycle publishes the output, then the input, both named
    // `portName`. Blocks until the server has answered every step; a pair one of
    // which does not run within firstCycleBound is closed and opened again, until it
    // runs or `keepTrying` (asked between attempts) says no more. Throws LogicMIDIError
    // "MIDIClientCreate" when no server answers (its detail naming the server; JACK's
    // own messages of that attempt are not printed) or the clients never ran,
    // "MIDISourceCreate" or "MIDIDestinationCreate" when a port cannot be made; what
    // was made by then is closed again.
    static std::shared_ptr<Link> connect(const std::string& clientName, const std::string& portName,
                                         std::size_t ringBytes = defaultRingBytes,
                                         const std::function<bool()>& keepTrying = {});
    // Closes the link's clients on a thread of their own, waiting at most `bound` for
    // that; true when they are closed by then. After a server that went away, a client
    // is closed only once JACK's threads of it are done with its end (closing cancels
    // them wherever they are); one whose threads stay busy is left as it is.
    static bool closeLink(std::shared_ptr<Link> link, std::chrono::milliseconds bound);

    // Takes over an opened link on the opener's thread.
    JackMidiPorts(std::shared_ptr<Link> link, Handler handler, LossHandler onLost, StallHandler onStall = {});
    // Closes the clients as close() does, without waiting, unless that was done.
    ~JackMidiPorts();
    JackMidiPorts(const JackMidiPorts&) = delete;
    JackMidiPorts& operator=(const JackMidiPorts&) = delete;

    // Hands the clients to closeLink(), once; no events or messages pass after it.
    bool close(std::chrono::milliseconds bound);

    // Queues one message for the next period; on the opener's thread. One that finds
    // the queue full (a graph that stopped), or that no period can hold, is dropped
    // and counted.
    void send(std::span<const std::uint8_t> bytes);

    // The server the clients are on.
    const std::string& serverName() const;

    // Cycles the clients have run, both counted; grows while the graph runs.
    std::uint64_t cycles() const;
    // Whether the graph is taken to have stopped (told to the stall handler).
    bool stalled() const { return m_stalled; }
    // What a stopped graph is reported as.
    std::string stallText() const;

private:
    // On the opener's thread, when woken.
    void takeEvents();
    // On the opener's thread, every stallCheckInterval.
    void watchGraph();
    // Logs the drops not logged yet, now or at the end of the current interval.
    void reportDrops();
    void logDrops();

    std::shared_ptr<Link> m_link;
    std::string m_serverName;
    Handler m_handler;
    LossHandler m_onLost;
    StallHandler m_onStall;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_dropLog;
    std::unique_ptr<QTimer> m_graphWatch;
    std::uint64_t m_cyclesSeen = 0;
    std::chrono::steady_clock::time_point m_lastCycleSeenAt;
    bool m_stalled = false;
    bool m_lossReported = false;
    // Messages for Logic that found the queue full.
    std::uint64_t m_unsent = 0;
    // What the log has told of each count.
    std::uint64_t m_droppedLogged = 0;
    std::uint64_t m_unsentLogged = 0;
    std::uint64_t m_tooLongLogged = 0;
    std::uint64_t m_flushedLogged = 0;
    std::uint64_t m_outOfTurnLogged = 0;
};

}  // namespace melko

#endif
