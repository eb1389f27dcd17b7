#include "Logic/RtMidiPort.h"

#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <rtmidi/RtMidi.h>

#include "Logic/JackMidiPorts.h"
#include "Logic/LogicLog.h"
#include "Logic/LogicMIDIError.h"

namespace melko {

// RtMidi reports through this instead of throwing or printing, so every step
// checks what was reported.
struct RtMidiPort::ErrorLog {
    std::mutex mutex;
    bool failed = false;
    std::string text;

    void clear() {
        std::lock_guard lock(mutex);
        failed = false;
        text.clear();
    }
    std::optional<std::string> failure() {
        std::lock_guard lock(mutex);
        if (!failed) return std::nullopt;
        return text;
    }
    static void record(RtMidiError::Type type, const std::string& text, void* self) {
        auto* log = static_cast<ErrorLog*>(self);
        if (type == RtMidiError::DEBUG_WARNING) return;
        qCWarning(lcLogicMCU, "Logic MCU: MIDI: %s", text.c_str());
        std::lock_guard lock(log->mutex);
        log->failed = true;
        log->text = text;
    }
};

struct RtMidiPort::Receiver {
    std::mutex mutex;
    Handler handler;

    void deliver(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        Handler current;
        {
            std::lock_guard lock(mutex);
            current = handler;
        }
        if (current) current(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
#ifdef __APPLE__
    static void onMessage(double, std::vector<unsigned char>* message, void* self) {
        if (message) static_cast<Receiver*>(self)->deliver(*message);
    }
#endif
};

RtMidiPort::RtMidiPort(std::string name, std::string clientName)
    : m_name(std::move(name)),
      m_clientName(std::move(clientName)),
      m_receiver(std::make_shared<Receiver>()),
      m_errors(std::make_shared<ErrorLog>()),
      m_context(std::make_unique<QObject>()) {
    m_republish = new QTimer(m_context.get());
    m_republish->setInterval(republishInterval);
    QObject::connect(m_republish, &QTimer::timeout, m_context.get(), [this] { republish(); });
}

RtMidiPort::~RtMidiPort() {
    stop();
}

void RtMidiPort::start(Handler onReceive) {
    {
        std::lock_guard lock(m_receiver->mutex);
        m_receiver->handler = std::move(onReceive);
    }
    // A second start replaces the endpoints; the earlier ones go first.
    stop();
    try {
        open();
    } catch ([[maybe_unused]] const LogicMIDIError& error) {
#ifndef __APPLE__
        // No server yet: the endpoints follow the first one that answers.
        if (error.call() == "MIDIClientCreate") {
            close();
            m_republish->start();
            qCWarning(lcLogicMCU, "Logic MCU: MIDI ports \"%s\" not published: %s; published when a server answers",
                      m_name.c_str(), error.detail().c_str());
            if (m_publishedHandler) m_publishedHandler(false, error.detail());
        }
#endif
        throw;
    }
    qCInfo(lcLogicMCU, "Logic MCU: MIDI ports \"%s\" published%s", m_name.c_str(), where().c_str());
}

std::string RtMidiPort::where() const {
#ifdef __APPLE__
    return {};
#else
    return m_jack ? " on the JACK server \"" + m_jack->serverName() + "\"" : std::string();
#endif
}

void RtMidiPort::setPublishedHandler(PublishedHandler handler) {
    m_publishedHandler = std::move(handler);
}

void RtMidiPort::open() {
#ifdef __APPLE__
    ErrorLog& log = *m_errors;
    try {
        m_out = std::make_unique<RtMidiOut>(RtMidi::MACOSX_CORE, m_clientName);
        m_out->setErrorCallback(&ErrorLog::record, &log);
        m_in = std::make_unique<RtMidiIn>(RtMidi::MACOSX_CORE, m_clientName, 1024);
        m_in->setErrorCallback(&ErrorLog::record, &log);
        log.clear();
        m_out->getPortCount();
        m_in->getPortCount();
    } catch (const std::exception& error) {
        throw LogicMIDIError("MIDIClientCreate", -1, error.what());
    }
    if (auto failure = log.failure()) throw LogicMIDIError("MIDIClientCreate", -1, *failure);
    m_out->openVirtualPort(m_name);
    if (auto failure = log.failure()) throw LogicMIDIError("MIDISourceCreate", -1, *failure);
    {
        std::lock_guard lock(m_sendMutex);
        m_sending = true;
    }
    m_in->ignoreTypes(false, true, true);
    m_in->setCallback(&Receiver::onMessage, m_receiver.get());
    m_in->openVirtualPort(m_name);
    if (auto failure = log.failure()) throw LogicMIDIError("MIDIDestinationCreate", -1, *failure);
#else
    std::weak_ptr<Receiver> receiver = m_receiver;
    const int opening = ++m_openings;
    auto lost = [this, opening](const std::string& why) {
        // Not from inside the ports' own hand-over: they are dropped first.
        QMetaObject::invokeMethod(
            m_context.get(), [this, opening, why] { serverGone(opening, why); }, Qt::QueuedConnection);
    };
    m_jack = std::make_unique<JackMidiPorts>(
        m_clientName,
        [receiver](std::span<const std::uint8_t> bytes) {
            if (auto strong = receiver.lock()) strong->deliver(bytes);
        },
        lost);
    m_jack->open(m_name);
    std::lock_guard lock(m_sendMutex);
    m_sending = true;
#endif
}

void RtMidiPort::send(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m_sendMutex);
    if (!m_sending || bytes.empty()) return;
#ifdef __APPLE__
    m_out->sendMessage(bytes.data(), bytes.size());
#else
    m_jack->send(bytes);
#endif
}

void RtMidiPort::stop() {
    m_republish->stop();
    close();
}

void RtMidiPort::close() {
    std::lock_guard lock(m_sendMutex);
    m_sending = false;
#ifdef __APPLE__
    if (m_in) {
        m_in->cancelCallback();
        m_in->closePort();
        m_in.reset();
    }
    if (m_out) {
        m_out->closePort();
        m_out.reset();
    }
#else
    m_jack.reset();
#endif
}

void RtMidiPort::serverGone(int opening, const std::string& why) {
#ifndef __APPLE__
    // Already stopped, or replaced by a start since.
    if (!m_jack || opening != m_openings) return;
#endif
    close();
    qCWarning(lcLogicMCU, "Logic MCU: MIDI ports \"%s\" gone: %s; published again when the server answers",
              m_name.c_str(), why.c_str());
    m_republish->start();
    if (m_publishedHandler) m_publishedHandler(false, why);
}

void RtMidiPort::republish() {
    try {
        open();
    } catch (const LogicMIDIError&) {
        close();  // what was made of them; asked again at the next tick
        return;
    }
    m_republish->stop();
    qCInfo(lcLogicMCU, "Logic MCU: MIDI ports \"%s\" published%s", m_name.c_str(), where().c_str());
    if (m_publishedHandler) m_publishedHandler(true, std::string());
}

}  // namespace melko
