#include "Logic/LogicMCUClient.h"

#include <mutex>
#include <utility>

#include <QMetaObject>

#include "Logic/LogicLog.h"
#include "Logic/MCUButton.h"
#include "Logic/MCUEncode.h"
#include "Logic/MCUHandshake.h"

namespace melko {

// What the port's handler holds: the client while it exists. Deliveries are
// posted to the client's thread, so they keep their order; one that arrives after
// the client is gone is dropped.
struct LogicMCUClient::Inbox {
    std::mutex mutex;
    LogicMCUClient* client = nullptr;

    void deliver(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex);
        if (!client) return;
        LogicMCUClient* target = client;
        QMetaObject::invokeMethod(
            target, [target, bytes = std::move(bytes)] { target->ingest(bytes); }, Qt::QueuedConnection);
    }
    // Behind the deliveries that came before it.
    void published(bool published, const std::string& why) {
        std::lock_guard lock(mutex);
        if (!client) return;
        LogicMCUClient* target = client;
        QMetaObject::invokeMethod(
            target, [target, published, why] { target->portPublished(published, why); }, Qt::QueuedConnection);
    }
};

LogicMCUClient::LogicMCUClient(std::shared_ptr<MCUMIDIPort> port, QObject* parent)
    : QObject(parent), m_port(std::move(port)), m_inbox(std::make_shared<Inbox>()) {
    m_inbox->client = this;
    std::weak_ptr<Inbox> inbox = m_inbox;
    m_port->setPublishedHandler([inbox](bool published, const std::string& why) {
        if (auto strong = inbox.lock()) strong->published(published, why);
    });
}

LogicMCUClient::~LogicMCUClient() {
    {
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->client = nullptr;
    }
    m_port->stop();
    ConnectionStateStream::finish(m_stateFeed);
}

void LogicMCUClient::connect() {
    std::weak_ptr<Inbox> inbox = m_inbox;
    m_port->start([inbox](std::vector<std::uint8_t> bytes) {
        if (auto strong = inbox.lock()) strong->deliver(std::move(bytes));
    });
    if (m_portLoss) m_portLoss->republished = true;
}

void LogicMCUClient::close() {
    m_port->stop();
    m_portLoss.reset();
    const bool wasConnected = m_hasEverConnected;
    m_hasEverConnected = false;
    m_lastInboundAt.reset();
    ConnectionStateStream::finish(m_stateFeed);
    if (wasConnected) Q_EMIT connectionStateChanged(false);
}

std::optional<double> LogicMCUClient::secondsSinceLastInbound() const {
    if (!m_lastInboundAt) return std::nullopt;
    return Clock::current().secondsSince(*m_lastInboundAt);
}

ConnectionStateStream LogicMCUClient::connectionStateStream() {
    auto [stream, feed] = ConnectionStateStream::make();
    ConnectionStateStream::yield(feed, m_hasEverConnected);
    m_stateFeed = feed;
    return stream;
}

void LogicMCUClient::setBankOffset(int offset) {
    m_mirror.bankOffset = offset;
}

void LogicMCUClient::holdNameCapture(bool hold) {
    m_mirror.nameCaptureHeld = hold;
    if (!hold) m_mirror.captureVisibleNames();
}

void LogicMCUClient::endNameCaptureHold() {
    m_mirror.nameCaptureHeld = false;
}

void LogicMCUClient::send(std::span<const std::uint8_t> bytes) {
    m_port->send(bytes);
}

void LogicMCUClient::setFader(int strip, int value14) {
    send(MCUEncode::fader(strip, value14).view());
}

void LogicMCUClient::pressButton(std::uint8_t note) {
    for (const MCUMessage& message : MCUEncode::buttonPress(note)) send(message.view());
}

void LogicMCUClient::sendVPot(int strip, int delta) {
    const MCUMessageRun run = MCUEncode::vpotTicks(strip, delta);
    for (int i = 0; i < run.count; ++i) send(run.message.view());
}

void LogicMCUClient::bank(bool right) {
    pressButton(right ? MCUButton::bankRight : MCUButton::bankLeft);
    m_mirror.bankOffset = std::max(0, m_mirror.bankOffset + (right ? 8 : -8));
}

void LogicMCUClient::resetMirror() {
    m_mirror.reset();
}

void LogicMCUClient::portPublished(bool published, const std::string& why) {
    if (published) {
        if (m_portLoss) m_portLoss->republished = true;
        qCInfo(lcLogicMCU, "Logic MCU: the ports are back; waiting for Logic to find them");
        return;
    }
    m_portLoss = PortLoss{why};
    m_accumulator.reset();
    m_mirror.reset();
    m_lastInboundAt.reset();
    const bool wasConnected = std::exchange(m_hasEverConnected, false);
    qCWarning(lcLogicMCU, "Logic MCU: Logic disconnected: %s", why.c_str());
    if (wasConnected) {
        ConnectionStateStream::yield(m_stateFeed, false);
        Q_EMIT connectionStateChanged(false);
    }
}

void LogicMCUClient::ingest(std::span<const std::uint8_t> bytes) {
    const bool wasConnected = m_hasEverConnected;
    m_lastInboundAt = Clock::current().now();
    m_hasEverConnected = true;
    m_portLoss.reset();

    m_accumulator.feed(bytes, [this](std::span<const std::uint8_t> message) {
        if (MCUHandshake::isDeviceQuery(message, MCUHandshake::mcuDeviceID)) {
            const auto answer = MCUHandshake::announce(MCUHandshake::mcuDeviceID);
            send(answer);
        }
        m_mirror.apply(message);
    });
    MCUEvent::forEachEvent(bytes, [this](const MCUEvent& event) { m_mirror.apply(event); });

    if (!wasConnected) {
        ConnectionStateStream::yield(m_stateFeed, true);
        Q_EMIT connectionStateChanged(true);
    }
    Q_EMIT ingested();
}

}  // namespace melko
