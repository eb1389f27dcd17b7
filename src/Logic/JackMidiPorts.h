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
// logged with their totals at most once per interval. A server that goes away is
// noticed on JACK's threads and reported on the opener's. Not on macOS, where the
// port runs on CoreMIDI.

#if !defined(__APPLE__)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Logic/MidiEventRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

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

    // Events of several periods: a ring that fills is a reader that fell behind.
    static constexpr std::size_t defaultRingBytes = 64 * 1024;
    // Drops are logged at once, then at most once per interval while they go on.
    static constexpr std::chrono::seconds dropLogInterval{1};

    // Opens the two clients on the server JACK_DEFAULT_SERVER names, without starting
    // one; throws LogicMIDIError "MIDIClientCreate" when none answers, its detail
    // naming the server (JACK's own messages of that attempt are not printed).
    JackMidiPorts(const std::string& clientName, Handler handler, LossHandler onLost,
                  std::size_t ringBytes = defaultRingBytes);
    // After a server that went away, a client is closed only once JACK's threads of
    // it are done with its end (closing cancels them wherever they are); one whose
    // threads stay busy is left as it is.
    ~JackMidiPorts();
    JackMidiPorts(const JackMidiPorts&) = delete;
    JackMidiPorts& operator=(const JackMidiPorts&) = delete;

    // Publishes the output, then the input, both named `portName`; throws
    // LogicMIDIError "MIDISourceCreate" or "MIDIDestinationCreate".
    void open(const std::string& portName);
    // Queues one message for the next period; on the opener's thread. One that finds
    // the queue full (a graph that stopped), or that no period can hold, is dropped
    // and counted.
    void send(std::span<const std::uint8_t> bytes);

    // The server the clients are on.
    const std::string& serverName() const { return m_serverName; }

    // One client and its port, and what its JACK threads report.
    struct Side {
        JackMidiPorts* owner = nullptr;
        jack_client_t* client = nullptr;
        jack_port_t* port = nullptr;
        bool active = false;
        std::atomic<bool> told{false};  // the server's end reached this client
        std::atomic<int> toldOn{0};     // the thread that told it (a Linux task id)
    };

private:
    static int receive(std::uint32_t frames, void* side);
    static int transmit(std::uint32_t frames, void* side);
    static void serverGone(const char* reason, Side& side);
    void wake();
    // On the opener's thread, when woken.
    void takeEvents();
    // Logs the drops not logged yet, now or at the end of the current interval.
    void reportDrops();
    void logDrops();
    void release(Side& side);
    void openClient(Side& side, const std::string& name);

    Handler m_handler;
    LossHandler m_onLost;
    MidiEventRing m_received;
    MidiEventRing m_toSend;
    std::string m_serverName;
    Side m_in;
    Side m_out;
    int m_wakeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_dropLog;
    // Written on JACK's thread that took the flag, before m_serverGone is set.
    char m_goneReason[256] = {};
    std::atomic_flag m_reasonTaken;
    std::atomic<bool> m_serverGone{false};
    bool m_lossReported = false;
    // Messages for Logic that found the queue full (the opener's thread), and those
    // too long for a period (JACK's thread).
    std::uint64_t m_unsent = 0;
    std::atomic<std::uint64_t> m_tooLong{0};
    // What the log has told of each count.
    std::uint64_t m_droppedLogged = 0;
    std::uint64_t m_unsentLogged = 0;
    std::uint64_t m_tooLongLogged = 0;
};

}  // namespace melko

#endif
