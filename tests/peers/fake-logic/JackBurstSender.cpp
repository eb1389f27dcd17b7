/*
 * Floods the surface's MIDI input from a separate JACK client, one whole list of messages per
 * period. A burst is owned by one side at a time: send() allocates it and publishes it in
 * m_pending, process() writes it on JACK's thread and passes it on through m_done, and collect()
 * takes it into m_last on the caller's thread. JACK's thread therefore neither allocates nor
 * frees. A burst goes out only while the client started by start() runs; until then it stays
 * pending and further sends are refused.
 */
#include "JackBurstSender.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <jack/jack.h>
#include <jack/midiport.h>

namespace melko::fakelogic {

JackBurstSender::JackBurstSender(std::string surfacePortName, std::string clientName)
    : m_surfacePortName(std::move(surfacePortName)), m_clientName(std::move(clientName)) {}

JackBurstSender::~JackBurstSender() {
    stop();
}

void JackBurstSender::start() {
    for (int attempt = 1;; ++attempt) {
        // Closes the client of the attempt before, and drops a burst still pending from an earlier
        // run.
        stop();
        m_cycles = 0;
        m_client = jack_client_open(m_clientName.c_str(), JackNoStartServer, nullptr);
        if (!m_client) throw std::runtime_error("no JACK server");
        m_port = jack_port_register(m_client, "burst", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!m_port || jack_set_process_callback(m_client, &JackBurstSender::process, this) != 0 ||
            jack_activate(m_client) != 0) {
            stop();
            throw std::runtime_error("cannot make the JACK burst port");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (m_cycles.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (m_cycles.load(std::memory_order_acquire) > 0) break;
        if (attempt == 5) {
            stop();
            throw std::runtime_error("the JACK server does not run the burst client");
        }
    }
    // The colon makes the whole port name match: "x:Melko Control" fits, "x:My Melko Control" does
    // not. With several matches the last one listed is taken.
    const std::string suffix = ":" + m_surfacePortName;
    const char** inputs = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    std::string target;
    for (const char** name = inputs; name && *name; ++name) {
        const std::string port = *name;
        if (port.size() > suffix.size() && port.compare(port.size() - suffix.size(), suffix.size(), suffix) == 0)
            target = port;
    }
    if (inputs) jack_free(inputs);
    if (target.empty() || jack_connect(m_client, jack_port_name(m_port), target.c_str()) != 0) {
        stop();
        throw std::runtime_error("the port \"" + m_surfacePortName + "\" is not on the JACK server");
    }
}

void JackBurstSender::stop() {
    if (m_client) {
        jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
        m_port = nullptr;
    }
    // Only after the client is closed, since process() may be reading the pending burst until
    // then.
    delete m_pending.exchange(nullptr);
    collect();
}

bool JackBurstSender::send(std::vector<std::vector<std::uint8_t>> messages, int periods) {
    collect();
    if (m_pending.load(std::memory_order_acquire)) return false;
    auto burst = std::make_unique<Burst>();
    burst->messages = std::move(messages);
    burst->periods = periods;
    m_pending.store(burst.release(), std::memory_order_release);
    return true;
}

// Also true before the first send, and after stop() has dropped a burst.
bool JackBurstSender::sent() const {
    return m_pending.load(std::memory_order_acquire) == nullptr;
}

std::size_t JackBurstSender::lastWritten() {
    collect();
    return m_last ? m_last->written : 0;
}

void JackBurstSender::collect() {
    if (Burst* done = m_done.exchange(nullptr, std::memory_order_acquire)) m_last.reset(done);
}

// JACK's thread: the whole burst at the period's first frame, as far as the buffer
// goes, in as many periods as it was handed over for.
int JackBurstSender::process(std::uint32_t frames, void* self) {
    auto* sender = static_cast<JackBurstSender*>(self);
    sender->m_cycles.fetch_add(1, std::memory_order_release);
    void* buffer = jack_port_get_buffer(sender->m_port, frames);
    jack_midi_clear_buffer(buffer);
    Burst* burst = sender->m_pending.load(std::memory_order_acquire);
    if (!burst) return 0;
    for (const auto& message : burst->messages) {
        // Every event has frame 0, so list order is kept. The first refusal ends this period's
        // writing, and the next period begins at the first message again: if 40 of 100 fit, 3
        // periods give a count of 120.
        if (jack_midi_event_write(buffer, 0, message.data(), message.size()) != 0) break;
        ++burst->written;
    }
    // A count of 3 falls to 2, 1, 0 and so goes out three times; 0 or less still goes out once.
    if (--burst->periods > 0) return 0;  // again in the next period
    // Done before no longer pending: a burst seen sent has its count.
    sender->m_done.store(burst, std::memory_order_release);
    sender->m_pending.store(nullptr, std::memory_order_release);
    return 0;
}

}  // namespace melko::fakelogic
