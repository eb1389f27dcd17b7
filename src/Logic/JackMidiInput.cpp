#include "Logic/JackMidiInput.h"

#if !defined(__APPLE__)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <QSocketNotifier>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Logic/LogicLog.h"
#include "Logic/LogicMIDIError.h"

namespace melko {

namespace {

// Set while this thread asks for a server that may not be there: JACK's messages
// about the missing server are then not printed.
thread_local bool quietJack = false;

// JACK prints its messages itself, its information on standard output; in MCP mode
// that is the protocol's stream, so both go to standard error.
void printJackMessage(const char* text) {
    if (quietJack) return;
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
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

}  // namespace

JackMidiInput::JackMidiInput(const std::string& clientName, Handler handler, LossHandler onLost, std::size_t ringBytes)
    : m_handler(std::move(handler)), m_onLost(std::move(onLost)), m_ring(ringBytes), m_serverName(defaultServerName()) {
    routeJackMessages();
    jack_status_t status{};
    quietJack = true;
    m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    quietJack = false;
    if (!m_client) throw LogicMIDIError("MIDIClientCreate", static_cast<std::int32_t>(status), "no JACK server");
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        const int error = errno;
        jack_client_close(m_client);
        m_client = nullptr;
        throw LogicMIDIError("MIDIClientCreate", error, std::string("no event descriptor: ") + std::strerror(error));
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { takeEvents(); });
    jack_on_info_shutdown(
        m_client, [](jack_status_t code, const char* reason, void* self) { shutdown(code, reason, self); }, this);
}

JackMidiInput::~JackMidiInput() {
    if (m_client) {
        // Deactivating waits for a cycle under way; neither callback runs after it.
        if (m_active) jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    m_notifier.reset();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void JackMidiInput::open(const std::string& portName) {
    if (jack_set_process_callback(m_client, &JackMidiInput::process, this) != 0)
        throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot receive from JACK");
    m_port = jack_port_register(m_client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!m_port) throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot make the JACK port \"" + portName + "\"");
    if (const int status = jack_activate(m_client); status != 0)
        throw LogicMIDIError("MIDIDestinationCreate", status, "cannot activate the JACK client");
    m_active = true;
}

// JACK's real-time thread: copies and wakes, nothing else.
int JackMidiInput::process(std::uint32_t frames, void* self) {
    auto* input = static_cast<JackMidiInput*>(self);
    void* buffer = jack_port_get_buffer(input->m_port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
        input->m_ring.push(std::span<const std::uint8_t>(event.buffer, event.size));
        any = true;
    }
    if (any) input->wake();
    return 0;
}

// A JACK thread, after the server went away: the reason kept, the flag set, the
// opener woken; nothing here may allocate or lock.
void JackMidiInput::shutdown(int, const char* reason, void* self) {
    auto* input = static_cast<JackMidiInput*>(self);
    if (!input->m_serverGone.load(std::memory_order_relaxed)) {
        std::size_t i = 0;
        for (; reason && reason[i] && i + 1 < sizeof input->m_goneReason; ++i) input->m_goneReason[i] = reason[i];
        input->m_goneReason[i] = '\0';
        input->m_serverGone.store(true, std::memory_order_release);
    }
    input->wake();
}

void JackMidiInput::wake() noexcept {
    const std::uint64_t one = 1;
    // A full counter already means "woken"; nothing else can fail here.
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
}

void JackMidiInput::takeEvents() {
    std::uint64_t wakes = 0;
    [[maybe_unused]] const auto read = ::read(m_wakeFd, &wakes, sizeof wakes);
    m_ring.drain([this](std::span<const std::uint8_t> event) { m_handler(event); });
    if (const std::uint64_t dropped = m_ring.dropped(); dropped != m_droppedLogged) {
        qCWarning(lcLogicMCU, "Logic MCU: the MIDI input fell behind: %llu events from Logic dropped (%llu in all)",
                  static_cast<unsigned long long>(dropped - m_droppedLogged), static_cast<unsigned long long>(dropped));
        m_droppedLogged = dropped;
    }
    if (m_serverGone.load(std::memory_order_acquire) && !m_lossReported) {
        m_lossReported = true;
        std::string why = "the JACK server \"" + m_serverName + "\" stopped";
        if (m_goneReason[0]) why += std::string(" (") + m_goneReason + ")";
        if (m_onLost) m_onLost(why);
    }
}

}  // namespace melko

#endif
