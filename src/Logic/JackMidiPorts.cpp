#include "Logic/JackMidiPorts.h"

#if !defined(__APPLE__)

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
#include "Support/Clock.h"

namespace melko {

namespace {

// How long closing waits for JACK's threads to be done with a dead server's end.
constexpr auto threadsDoneWithin = std::chrono::seconds(2);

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

std::string defaultServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

// Whether the thread (a Linux task of this process) has ended.
bool taskEnded(int task) {
    return ::access(("/proc/self/task/" + std::to_string(task)).c_str(), F_OK) != 0;
}

}  // namespace

JackMidiPorts::JackMidiPorts(const std::string& clientName, Handler handler, LossHandler onLost, std::size_t ringBytes)
    : m_handler(std::move(handler)),
      m_onLost(std::move(onLost)),
      m_received(ringBytes),
      m_toSend(ringBytes),
      m_serverName(defaultServerName()) {
    routeJackMessages();
    m_in.owner = this;
    m_out.owner = this;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        const int error = errno;
        throw LogicMIDIError("MIDIClientCreate", error, std::string("no event descriptor: ") + std::strerror(error));
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { takeEvents(); });
    m_dropLog = std::make_unique<QTimer>();
    m_dropLog->setSingleShot(true);
    m_dropLog->setInterval(Clock::current().realInterval(dropLogInterval));
    QObject::connect(m_dropLog.get(), &QTimer::timeout, m_dropLog.get(), [this] { logDrops(); });
    try {
        openClient(m_in, clientName);
        openClient(m_out, clientName);
    } catch (...) {
        release(m_in);
        m_notifier.reset();
        ::close(m_wakeFd);
        throw;
    }
}

void JackMidiPorts::openClient(Side& side, const std::string& name) {
    jack_status_t status{};
    quietJack = true;
    side.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    quietJack = false;
    if (!side.client)
        throw LogicMIDIError("MIDIClientCreate", static_cast<std::int32_t>(status),
                             "no JACK server \"" + m_serverName + "\" runs");
    jack_on_info_shutdown(
        side.client,
        [](jack_status_t, const char* reason, void* self) { serverGone(reason, *static_cast<Side*>(self)); }, &side);
}

JackMidiPorts::~JackMidiPorts() {
    release(m_in);
    release(m_out);
    // What the last interval dropped is told, not lost with the ports.
    logDrops();
    m_dropLog.reset();
    m_notifier.reset();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void JackMidiPorts::release(Side& side) {
    if (!side.client) return;
    if (m_serverGone.load(std::memory_order_acquire)) {
        // Closing cancels the client's threads wherever they are: first the server's
        // end must have reached this client too, and the thread that told it be gone.
        const auto deadline = std::chrono::steady_clock::now() + threadsDoneWithin;
        while (!(side.told.load(std::memory_order_acquire) && taskEnded(side.toldOn.load())) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!side.told.load(std::memory_order_acquire) || !taskEnded(side.toldOn.load())) {
            qCWarning(lcLogicMCU, "Logic MCU: a JACK client of the stopped server is left open: its threads are busy");
            side.client = nullptr;
            return;
        }
    }
    if (side.active) jack_deactivate(side.client);
    jack_client_close(side.client);
    side.client = nullptr;
}

void JackMidiPorts::open(const std::string& portName) {
    m_out.port = jack_port_register(m_out.client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!m_out.port || jack_set_process_callback(m_out.client, &JackMidiPorts::transmit, &m_out) != 0)
        throw LogicMIDIError("MIDISourceCreate", -1, "cannot make the JACK port \"" + portName + "\"");
    if (const int status = jack_activate(m_out.client); status != 0)
        throw LogicMIDIError("MIDISourceCreate", status, "cannot activate the JACK client");
    m_out.active = true;

    m_in.port = jack_port_register(m_in.client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!m_in.port || jack_set_process_callback(m_in.client, &JackMidiPorts::receive, &m_in) != 0)
        throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot make the JACK port \"" + portName + "\"");
    if (const int status = jack_activate(m_in.client); status != 0)
        throw LogicMIDIError("MIDIDestinationCreate", status, "cannot activate the JACK client");
    m_in.active = true;
}

void JackMidiPorts::send(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || m_toSend.push(bytes)) return;
    ++m_unsent;
    reportDrops();
}

// JACK's real-time threads: copy and wake, nothing else.
int JackMidiPorts::receive(std::uint32_t frames, void* self) {
    auto& side = *static_cast<Side*>(self);
    void* buffer = jack_port_get_buffer(side.port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
        side.owner->m_received.push(std::span<const std::uint8_t>(event.buffer, event.size));
        any = true;
    }
    if (any) side.owner->wake();
    return 0;
}

int JackMidiPorts::transmit(std::uint32_t frames, void* self) {
    auto& side = *static_cast<Side*>(self);
    void* buffer = jack_port_get_buffer(side.port, frames);
    jack_midi_clear_buffer(buffer);
    // What the period has no room for goes in the next one; a message no period
    // could hold is dropped (counted, the opener woken to log it) rather than stop
    // the queue.
    bool wroteAny = false;
    bool dropped = false;
    side.owner->m_toSend.drainWhile([&](std::span<const std::uint8_t> message) {
        // Asked first: a write that does not fit has JACK print a complaint on this thread.
        if (message.size() <= jack_midi_max_event_size(buffer) &&
            jack_midi_event_write(buffer, 0, message.data(), message.size()) == 0) {
            wroteAny = true;
            return true;
        }
        if (wroteAny) return false;
        side.owner->m_tooLong.fetch_add(1, std::memory_order_relaxed);
        dropped = true;
        return true;
    });
    if (dropped) side.owner->wake();
    return 0;
}

// A JACK thread, after the server went away: the reason kept, the flags set, the
// opener woken; nothing here may allocate or lock.
void JackMidiPorts::serverGone(const char* reason, Side& side) {
    JackMidiPorts& owner = *side.owner;
    if (!owner.m_reasonTaken.test_and_set(std::memory_order_acq_rel)) {
        std::size_t i = 0;
        for (; reason && reason[i] && i + 1 < sizeof owner.m_goneReason; ++i) owner.m_goneReason[i] = reason[i];
        owner.m_goneReason[i] = '\0';
        owner.m_serverGone.store(true, std::memory_order_release);
    }
    side.toldOn.store(static_cast<int>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    side.told.store(true, std::memory_order_release);
    owner.wake();
}

void JackMidiPorts::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "woken"; nothing else can fail here.
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
}

void JackMidiPorts::takeEvents() {
    std::uint64_t wakes = 0;
    [[maybe_unused]] const auto read = ::read(m_wakeFd, &wakes, sizeof wakes);
    m_received.drain([this](std::span<const std::uint8_t> event) { m_handler(event); });
    reportDrops();
    if (m_serverGone.load(std::memory_order_acquire) && !m_lossReported) {
        m_lossReported = true;
        std::string why = "the JACK server \"" + m_serverName + "\" stopped";
        if (m_goneReason[0]) why += std::string(" (") + m_goneReason + ")";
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
    bool told = tell(m_received.dropped(), m_droppedLogged, "events from Logic dropped: the MIDI input fell behind");
    told |= tell(m_unsent, m_unsentLogged, "messages for Logic dropped: JACK takes none");
    told |= tell(m_tooLong.load(std::memory_order_relaxed), m_tooLongLogged,
                 "messages for Logic dropped: longer than a JACK period holds");
    // Drops that go on are told once per interval.
    if (told && m_dropLog) m_dropLog->start();
}

}  // namespace melko

#endif
