#include "JackSurfacePort.h"

#include <optional>
#include <stdexcept>

#include <rtmidi/RtMidi.h>

namespace melko::fakelogic {

struct JackSurfacePort::Shared {
    std::mutex mutex;
    Handler handler;
    bool failed = false;
    std::string error;

    static void onError(RtMidiError::Type type, const std::string& text, void* self) {
        if (type == RtMidiError::DEBUG_WARNING) return;
        auto* shared = static_cast<Shared*>(self);
        std::lock_guard lock(shared->mutex);
        shared->failed = true;
        shared->error = text;
    }
    static void onMessage(double, std::vector<unsigned char>* message, void* self) {
        auto* shared = static_cast<Shared*>(self);
        if (!message || message->empty()) return;
        Handler handler;
        {
            std::lock_guard lock(shared->mutex);
            handler = shared->handler;
        }
        if (handler) handler(std::vector<std::uint8_t>(message->begin(), message->end()));
    }
    void check(const std::string& what) {
        std::lock_guard lock(mutex);
        if (failed) throw std::runtime_error(what + ": " + error);
    }
};

namespace {

template <typename Midi>
std::optional<unsigned> findPort(Midi& midi, const std::string& suffix) {
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = midi.getPortName(i);
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return i;
    }
    return std::nullopt;
}

}  // namespace

JackSurfacePort::JackSurfacePort(std::string surfacePortName, std::string clientName)
    : m_name(std::move(surfacePortName)), m_clientName(std::move(clientName)), m_shared(std::make_shared<Shared>()) {}

JackSurfacePort::~JackSurfacePort() {
    stop();
}

void JackSurfacePort::start(Handler onReceive) {
    stop();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->handler = std::move(onReceive);
        m_shared->failed = false;
    }
    m_in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, m_clientName, 1024);
    m_in->setErrorCallback(&Shared::onError, m_shared.get());
    m_out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, m_clientName);
    m_out->setErrorCallback(&Shared::onError, m_shared.get());
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->failed = false;
    }
    const std::string suffix = ":" + m_name;
    const auto from = findPort(*m_in, suffix);
    m_shared->check("no JACK server");
    const auto to = findPort(*m_out, suffix);
    if (!from || !to) {
        stop();
        throw std::runtime_error("the ports \"" + m_name + "\" are not on the JACK server");
    }
    m_surfaceOutput = m_in->getPortName(*from);
    m_surfaceInput = m_out->getPortName(*to);
    m_in->ignoreTypes(false, true, true);
    m_in->setCallback(&Shared::onMessage, m_shared.get());
    m_in->openPort(*from, "from surface");
    m_out->openPort(*to, "to surface");
    m_shared->check("cannot connect");
}

void JackSurfacePort::send(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m_sendMutex);
    if (!m_out || bytes.empty()) return;
    m_out->sendMessage(bytes.data(), bytes.size());
}

void JackSurfacePort::stop() {
    std::lock_guard lock(m_sendMutex);
    if (m_in) {
        m_in->cancelCallback();
        m_in->closePort();
        m_in.reset();
    }
    if (m_out) {
        m_out->closePort();
        m_out.reset();
    }
}

}  // namespace melko::fakelogic
