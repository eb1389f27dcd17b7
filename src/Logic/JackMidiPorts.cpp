#include "Logic/JackMidiPorts.h"

#if !defined(__APPLE__)

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Logic/LogicLog.h"
#include "Logic/LogicMIDIError.h"
#include "Logic/MidiEventRing.h"
#include "Support/Clock.h"

namespace melko {

namespace {

// How long closing waits for JACK's threads to be done with a dead server's end.
constexpr auto threadsDoneWithin = std::chrono::seconds(2);
// Between two attempts at a pair of clients that did not run.
constexpr auto reopenPause = std::chrono::milliseconds(100);

// Held while this process opens or closes a link's clients: libjack's table of
// semaphores is the process's, and a client opened while another of ours is on its
// way out can take over that one's stale entry (see the header).
std::mutex& linkTurns() {
    static std::mutex turns;
    return turns;
}

// Set while this thread asks for a server that may not be there: JACK's messages
// about the missing server are then not printed.
thread_local bool quietJack = false;

// JACK prints its messages itself, its information on standard output; in MCP mode
// that is the protocol's stream, so both go to standard error. One write, no stdio
// lock: JACK may cancel the thread that prints.
void printJackMessage(const char* text) {
    if (quietJack) return;
    char newline = '\n';
    iovec parts[] = {{const_cast<char*>(text), std::strlen(text)}, {&newline, 1}};
    [[maybe_unused]] const auto written = ::writev(STDERR_FILENO, parts, 2);
}

void routeJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&printJackMessage);
        jack_set_info_function(&printJackMessage);
    });
}

// Whether the thread (a Linux task of this process) has ended.
bool taskEnded(int task) {
    return ::access(("/proc/self/task/" + std::to_string(task)).c_str(), F_OK) != 0;
}

// A piece of work finished on another thread, waited for with a bound.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
    }
    bool waitFor(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [this] { return done; });
    }
};

}  // namespace

// One client and its port, and what its JACK threads report.
struct JackMidiPortsSide {
    JackMidiPorts::Link* link = nullptr;
    jack_client_t* client = nullptr;
    // Set once the client runs; its callback counts cycles before that.
    std::atomic<jack_port_t*> port{nullptr};
    bool active = false;
    std::atomic<std::uint64_t> cycles{0};
    // The input's thread: where its last cycle began, to see cycles it did not take
    // in turn (missed, or taken twice: a client the graph ran late).
    std::uint32_t lastFrame = 0;
    std::atomic<std::uint64_t> cyclesOutOfTurn{0};
    std::atomic<bool> told{false};  // the server's end reached this client
    std::atomic<int> toldOn{0};     // the thread that told it (a Linux task id)
};

struct JackMidiPorts::Link {
    using Side = JackMidiPortsSide;

    MidiEventRing received;
    MidiEventRing toSend;
    std::string serverName = configuredServerName();
    Side in;
    Side out;
    int wakeFd = -1;
    // Written on JACK's thread that took the flag, before serverGone is set.
    char goneReason[256] = {};
    std::atomic_flag reasonTaken;
    std::atomic<bool> serverGone{false};
    // Messages too long for a period (JACK's thread).
    std::atomic<std::uint64_t> tooLong{0};
    // The opener asks for what is queued for Logic to be dropped (a graph that
    // stopped) by counting up the requests; the output's thread drops it and
    // counts the requests it has met, and the messages.
    std::atomic<std::uint64_t> flushRequests{0};
    std::atomic<std::uint64_t> flushesDone{0};
    std::atomic<std::uint64_t> flushed{0};

    explicit Link(std::size_t ringBytes) : received(ringBytes), toSend(ringBytes) {
        in.link = this;
        out.link = this;
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            const int error = errno;
            throw LogicMIDIError("MIDIClientCreate", error,
                                 std::string("no event descriptor: ") + std::strerror(error));
        }
    }
    ~Link() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void openClient(Side& side, const std::string& name) {
        jack_status_t status{};
        quietJack = true;
        side.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        quietJack = false;
        if (!side.client)
            throw LogicMIDIError("MIDIClientCreate", static_cast<std::int32_t>(status),
                                 "no JACK server \"" + serverName + "\" runs");
        jack_on_info_shutdown(
            side.client, [](jack_status_t, const char* reason, void* self) { gone(reason, *static_cast<Side*>(self)); },
            &side);
    }

    // Activates the output's client, then the input's, each once the one before has
    // run a cycle; false when one does not run within `bound` (a stuck client leaves
    // the graph unfinished, and the next activation would wait for the server's
    // client time-out).
    bool activate(std::chrono::milliseconds bound) {
        if (jack_set_process_callback(out.client, &transmit, &out) != 0)
            throw LogicMIDIError("MIDISourceCreate", -1, "cannot set the JACK client's process callback");
        if (const int status = jack_activate(out.client); status != 0)
            throw LogicMIDIError("MIDISourceCreate", status, "cannot activate the JACK client");
        out.active = true;
        if (!runs(out, bound)) return false;
        if (jack_set_process_callback(in.client, &receive, &in) != 0)
            throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot set the JACK client's process callback");
        if (const int status = jack_activate(in.client); status != 0)
            throw LogicMIDIError("MIDIDestinationCreate", status, "cannot activate the JACK client");
        in.active = true;
        return runs(in, bound);
    }

    static bool runs(const Side& side, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (side.cycles.load(std::memory_order_acquire) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void publish(const std::string& portName) {
        jack_port_t* output =
            jack_port_register(out.client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!output) throw LogicMIDIError("MIDISourceCreate", -1, "cannot make the JACK port \"" + portName + "\"");
        out.port.store(output, std::memory_order_release);
        jack_port_t* input =
            jack_port_register(in.client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!input) throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot make the JACK port \"" + portName + "\"");
        in.port.store(input, std::memory_order_release);
    }

    std::uint64_t cycles() const {
        return in.cycles.load(std::memory_order_acquire) + out.cycles.load(std::memory_order_acquire);
    }

    void closeClients() {
        // Both leave the graph before either closes: the server switches to a graph
        // without a client at once when it is deactivated, but a close waits for the
        // next switch, which a client that never runs holds off until the server's
        // client time-out.
        if (!serverGone.load(std::memory_order_acquire)) {
            for (Side* side : {&out, &in}) {
                if (!side->client || !side->active) continue;
                jack_deactivate(side->client);
                side->active = false;
            }
        }
        release(in);
        release(out);
    }

    void release(Side& side) {
        if (!side.client) return;
        if (serverGone.load(std::memory_order_acquire)) {
            // Closing cancels the client's threads wherever they are: first the server's
            // end must have reached this client too, and the thread that told it be gone.
            const auto deadline = std::chrono::steady_clock::now() + threadsDoneWithin;
            while (!(side.told.load(std::memory_order_acquire) && taskEnded(side.toldOn.load())) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!side.told.load(std::memory_order_acquire) || !taskEnded(side.toldOn.load())) {
                qCWarning(lcLogicMCU,
                          "Logic MCU: a JACK client of the stopped server is left open: its threads are busy");
                side.client = nullptr;
                return;
            }
        }
        if (side.active) jack_deactivate(side.client);
        jack_client_close(side.client);
        side.client = nullptr;
    }

    void wake() {
        const std::uint64_t one = 1;
        // A full counter already means "woken"; nothing else can fail here.
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    // JACK's real-time threads: copy and wake, nothing else.
    static int receive(std::uint32_t frames, void* self) {
        auto& side = *static_cast<Side*>(self);
        const std::uint32_t frame = jack_last_frame_time(side.client);
        const bool inTurn =
            side.cycles.fetch_add(1, std::memory_order_release) == 0 || frame - side.lastFrame == frames;
        side.lastFrame = frame;
        jack_port_t* port = side.port.load(std::memory_order_acquire);
        if (!port) return 0;
        // What Logic sent in a cycle this one did not follow is lost in the graph.
        if (!inTurn) {
            side.cyclesOutOfTurn.fetch_add(1, std::memory_order_relaxed);
            side.link->wake();
        }
        void* buffer = jack_port_get_buffer(port, frames);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        bool any = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            side.link->received.push(std::span<const std::uint8_t>(event.buffer, event.size));
            any = true;
        }
        if (any) side.link->wake();
        return 0;
    }

    static int transmit(std::uint32_t frames, void* self) {
        auto& side = *static_cast<Side*>(self);
        Link& link = *side.link;
        side.cycles.fetch_add(1, std::memory_order_release);
        // What was queued while the graph stood still is stale: dropped, not sent late.
        if (const auto asked = link.flushRequests.load(std::memory_order_acquire);
            asked != link.flushesDone.load(std::memory_order_relaxed)) {
            std::uint64_t count = 0;
            link.toSend.drain([&count](std::span<const std::uint8_t>) { ++count; });
            link.flushed.fetch_add(count, std::memory_order_relaxed);
            link.flushesDone.store(asked, std::memory_order_release);
            link.wake();
        }
        jack_port_t* port = side.port.load(std::memory_order_acquire);
        if (!port) return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        // What the period has no room for goes in the next one; a message no period
        // could hold is dropped (counted, the opener woken to log it) rather than stop
        // the queue.
        bool wroteAny = false;
        bool dropped = false;
        side.link->toSend.drainWhile([&](std::span<const std::uint8_t> message) {
            // Asked first: a write that does not fit has JACK print a complaint on this thread.
            if (message.size() <= jack_midi_max_event_size(buffer) &&
                jack_midi_event_write(buffer, 0, message.data(), message.size()) == 0) {
                wroteAny = true;
                return true;
            }
            if (wroteAny) return false;
            side.link->tooLong.fetch_add(1, std::memory_order_relaxed);
            dropped = true;
            return true;
        });
        if (dropped) side.link->wake();
        return 0;
    }

    // A JACK thread, after the server went away: the reason kept, the flags set, the
    // opener woken; nothing here may allocate or lock.
    static void gone(const char* reason, Side& side) {
        Link& link = *side.link;
        if (!link.reasonTaken.test_and_set(std::memory_order_acq_rel)) {
            std::size_t i = 0;
            for (; reason && reason[i] && i + 1 < sizeof link.goneReason; ++i) link.goneReason[i] = reason[i];
            link.goneReason[i] = '\0';
            link.serverGone.store(true, std::memory_order_release);
        }
        side.toldOn.store(static_cast<int>(::syscall(SYS_gettid)), std::memory_order_relaxed);
        side.told.store(true, std::memory_order_release);
        link.wake();
    }
};

std::string JackMidiPorts::configuredServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

std::shared_ptr<JackMidiPorts::Link> JackMidiPorts::connect(const std::string& clientName, const std::string& portName,
                                                            std::size_t ringBytes,
                                                            const std::function<bool()>& keepTrying) {
    routeJackMessages();
    for (int attempt = 1;; ++attempt) {
        auto link = std::make_shared<Link>(ringBytes);
        std::unique_lock turn(linkTurns());
        try {
            link->openClient(link->in, clientName);
            link->openClient(link->out, clientName);
            if (link->activate(firstCycleBound)) {
                link->publish(portName);
                return link;
            }
        } catch (...) {
            link->closeClients();
            throw;
        }
        // A client whose callback never runs leaves the server's graph unfinished
        // too: closed at once, before anything could find its port.
        link->closeClients();
        turn.unlock();
        qCWarning(lcLogicMCU,
                  "Logic MCU: the JACK server \"%s\" did not run the new clients' cycles within %lld ms (attempt %d); "
                  "they are made again",
                  link->serverName.c_str(), static_cast<long long>(firstCycleBound.count()), attempt);
        if (keepTrying && !keepTrying())
            throw LogicMIDIError("MIDIClientCreate", -1,
                                 "the JACK server \"" + link->serverName + "\" does not run the surface's clients");
        std::this_thread::sleep_for(reopenPause);
    }
}

bool JackMidiPorts::closeLink(std::shared_ptr<Link> link, std::chrono::milliseconds bound) {
    if (!link) return true;
    auto closed = std::make_shared<Completion>();
    try {
        std::thread([link, closed]() mutable {
            {
                std::lock_guard turn(linkTurns());
                link->closeClients();
            }
            link.reset();
            closed->finish();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: closed here, however long that takes.
        std::lock_guard turn(linkTurns());
        link->closeClients();
        return true;
    }
    return closed->waitFor(bound);
}

JackMidiPorts::JackMidiPorts(std::shared_ptr<Link> link, Handler handler, LossHandler onLost, StallHandler onStall)
    : m_link(std::move(link)),
      m_serverName(m_link->serverName),
      m_handler(std::move(handler)),
      m_onLost(std::move(onLost)),
      m_onStall(std::move(onStall)) {
    // What arrived since the link was opened has woken it already: taken at the first turn.
    m_notifier = std::make_unique<QSocketNotifier>(m_link->wakeFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { takeEvents(); });
    m_dropLog = std::make_unique<QTimer>();
    m_dropLog->setSingleShot(true);
    m_dropLog->setInterval(Clock::current().realInterval(dropLogInterval));
    QObject::connect(m_dropLog.get(), &QTimer::timeout, m_dropLog.get(), [this] { logDrops(); });
    m_cyclesSeen = m_link->cycles();
    m_lastCycleSeenAt = std::chrono::steady_clock::now();
    // Real time: the graph runs in it, whatever clock the program's waits follow.
    m_graphWatch = std::make_unique<QTimer>();
    m_graphWatch->setTimerType(Qt::PreciseTimer);
    m_graphWatch->setInterval(stallCheckInterval);
    QObject::connect(m_graphWatch.get(), &QTimer::timeout, m_graphWatch.get(), [this] { watchGraph(); });
    m_graphWatch->start();
}

JackMidiPorts::~JackMidiPorts() {
    if (m_link) close(std::chrono::milliseconds::zero());
}

bool JackMidiPorts::close(std::chrono::milliseconds bound) {
    if (!m_link) return true;
    // Nothing watches the link's descriptor once it is handed on.
    m_notifier.reset();
    m_graphWatch.reset();
    // What the last interval dropped is told, not lost with the ports.
    logDrops();
    m_dropLog.reset();
    return closeLink(std::move(m_link), bound);
}

const std::string& JackMidiPorts::serverName() const {
    return m_serverName;
}

std::uint64_t JackMidiPorts::cycles() const {
    return m_link ? m_link->cycles() : 0;
}

std::string JackMidiPorts::stallText() const {
    return "the JACK server \"" + m_serverName + "\" stopped running its graph (no cycle for " +
           std::to_string(stallBound.count()) + " ms)";
}

void JackMidiPorts::watchGraph() {
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t seen = m_link->cycles(); seen != m_cyclesSeen) {
        m_cyclesSeen = seen;
        m_lastCycleSeenAt = now;
        // Back once what was queued meanwhile is gone: nothing sent from now on is dropped.
        if (m_stalled && m_link->flushesDone.load(std::memory_order_acquire) ==
                             m_link->flushRequests.load(std::memory_order_relaxed)) {
            m_stalled = false;
            logDrops();
            qCInfo(lcLogicMCU, "Logic MCU: the JACK server \"%s\" runs its graph again", m_serverName.c_str());
            if (m_onStall) m_onStall(false, std::string());
        }
        return;
    }
    if (m_stalled || now - m_lastCycleSeenAt < stallBound) return;
    m_stalled = true;
    m_link->flushRequests.fetch_add(1, std::memory_order_release);
    const std::string why = stallText();
    qCWarning(lcLogicMCU, "Logic MCU: %s", why.c_str());
    if (m_onStall) m_onStall(true, why);
}

void JackMidiPorts::send(std::span<const std::uint8_t> bytes) {
    if (!m_link || bytes.empty() || m_link->toSend.push(bytes)) return;
    ++m_unsent;
    reportDrops();
}

void JackMidiPorts::takeEvents() {
    std::uint64_t wakes = 0;
    [[maybe_unused]] const auto read = ::read(m_link->wakeFd, &wakes, sizeof wakes);
    m_link->received.drain([this](std::span<const std::uint8_t> event) { m_handler(event); });
    reportDrops();
    if (m_link->serverGone.load(std::memory_order_acquire) && !m_lossReported) {
        m_lossReported = true;
        std::string why = "the JACK server \"" + m_serverName + "\" stopped";
        if (m_link->goneReason[0]) why += std::string(" (") + m_link->goneReason + ")";
        if (m_onLost) m_onLost(why);
    }
    // The next batch once what the handlers posted for this one has run.
    m_notifier->setEnabled(false);
    QMetaObject::invokeMethod(
        m_notifier.get(), [notifier = m_notifier.get()] { notifier->setEnabled(true); }, Qt::QueuedConnection);
}

void JackMidiPorts::reportDrops() {
    if (m_dropLog->isActive()) return;  // told when the interval ends
    logDrops();
}

void JackMidiPorts::logDrops() {
    const auto tell = [](std::uint64_t total, std::uint64_t& logged, const char* what) {
        if (total == logged) return false;
        qCWarning(lcLogicMCU, "Logic MCU: %llu %s (%llu in all)", static_cast<unsigned long long>(total - logged), what,
                  static_cast<unsigned long long>(total));
        logged = total;
        return true;
    };
    bool told =
        tell(m_link->received.dropped(), m_droppedLogged, "events from Logic dropped: the MIDI input fell behind");
    told |= tell(m_unsent, m_unsentLogged, "messages for Logic dropped: JACK takes none");
    told |= tell(m_link->tooLong.load(std::memory_order_relaxed), m_tooLongLogged,
                 "messages for Logic dropped: longer than a JACK period holds");
    told |= tell(m_link->in.cyclesOutOfTurn.load(std::memory_order_relaxed), m_outOfTurnLogged,
                 "JACK cycles the input did not take in turn: what Logic sent in them is lost in the graph");
    told |= tell(m_link->flushed.load(std::memory_order_relaxed), m_flushedLogged,
                 "messages for Logic dropped: queued while the JACK server did not run its graph");
    // Drops that go on are told once per interval.
    if (told && m_dropLog) m_dropLog->start();
}

}  // namespace melko

#endif
