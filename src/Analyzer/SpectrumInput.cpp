/*
 * Brings spectrum datagrams to the processor by one of two routes. start() clears what is left of
 * an earlier input, awaits the broker handshake and passes it to begin(), which adopts the
 * subscription or else runs a receiver on the UDP port. A subscription that ends comes back
 * through subscriptionEnded() and restart() into start(). stop() raises m_stops, and a start that
 * finds the count changed after its wait gives up.
 */
#include "Analyzer/SpectrumInput.h"

#include <unistd.h>

#include <QPointer>

#include "Analyzer/SpectrumDatagramBroker.h"
#include "Analyzer/SpectrumDatagramBrokerClient.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Support/Log.h"
#include "Support/ThreadStart.h"

namespace melko {

SpectrumInput::SpectrumInput(std::shared_ptr<SpectrumDatagramProcessor> processor, Ports ports, QObject* parent)
    : QObject(parent), m_processor(std::move(processor)), m_ports(ports) {
    // The receiving threads of a later start each need a descriptor, kept from now.
    ThreadStart::keepRoom();
}

SpectrumInput::~SpectrumInput() {
    // Joins the client's thread, so no stream-ended call can reach a dead object.
    stop();
}

SpectrumInput::Mode SpectrumInput::mode() const {
    // Asks the input itself, not just the pointer: one that ended on its own is still held here
    // but counts as none, so start() can run again.
    if (m_receiver && m_receiver->isRunning()) return Mode::owner;
    if (m_brokerClient && m_brokerClient->isRunning()) return Mode::subscribed;
    return Mode::none;
}

std::string SpectrumInput::modeDescription() const {
    switch (mode()) {
    case Mode::subscribed: return "broker subscription";
    case Mode::owner: return "UDP owner";
    case Mode::none: break;
    }
    return "stopped";
}

QCoro::Task<bool> SpectrumInput::start() {
    if (mode() != Mode::none) co_return true;
    if (m_starting) co_return false;
    dropInputs();
    m_starting = true;
    // The object may be stopped or destroyed during the wait below; the saved count reveals the
    // first and the QPointer the second.
    const std::uint64_t stops = m_stops;
    QPointer<SpectrumInput> self(this);
    SpectrumDatagramBrokerClient::Handshake handshake =
        co_await SpectrumDatagramBrokerClient::handshakeOffThread(m_ports.broker);
    if (!self || self->m_stops != stops) {
        // The handshake may carry an open descriptor, and begin() will not run to adopt it, so it
        // is closed here.
        if (handshake.fd >= 0) ::close(handshake.fd);
        if (self) self->m_starting = false;
        co_return false;
    }
    m_starting = false;
    const bool started = begin(std::move(handshake));
    co_return started;
}

bool SpectrumInput::begin(SpectrumDatagramBrokerClient::Handshake handshake) {
    auto client = std::make_unique<SpectrumDatagramBrokerClient>(m_ports.broker, m_processor);
    client->setOnStreamEnded([this] {
        // On the client's thread; the owner's state lives on ours.
        QMetaObject::invokeMethod(
            this, [this] { subscriptionEnded(); }, Qt::QueuedConnection);
    });
    if (client->adopt(std::move(handshake))) {
        m_brokerClient = std::move(client);
        m_lastStartError.reset();
        m_lastPortOwner.reset();
        return true;
    }
    // Copied before the client goes, to be reported if the receiver fails without an error of its
    // own.
    const std::optional<std::string> clientError = client->lastStartError();
    client.reset();

    auto broker = std::make_shared<SpectrumDatagramBroker>(m_ports.broker);
    auto receiver = std::make_unique<UDPSpectrumReceiver>(m_ports.udp, m_processor, broker);
    receiver->start();
    if (receiver->isRunning()) {
        m_receiver = std::move(receiver);
        m_lastStartError.reset();
        m_lastPortOwner.reset();
        return true;
    }
    m_lastStartError = receiver->lastStartError() ? receiver->lastStartError() : clientError;
    m_lastPortOwner = receiver->lastPortOwner();
    return false;
}

void SpectrumInput::stop() {
    ++m_stops;
    m_starting = false;
    dropInputs();
}

void SpectrumInput::subscriptionEnded() {
    // This call was queued, so stop() may have dropped the client since, or a later start put a
    // running one in its place.
    if (!m_brokerClient || m_brokerClient->isRunning()) return;
    qCInfo(lcAnalyzer, "Analyzer fan-out ended; resubscribing or taking the port over");
    restart(QPointer<SpectrumInput>(this));
}

// Static with a QPointer because the coroutine can resume after the object is gone, when touching
// this would be invalid.
QCoro::Task<void> SpectrumInput::restart(QPointer<SpectrumInput> self) {
    const bool receiving = co_await self->start();
    if (self) Q_EMIT self->restarted(receiving);
}

void SpectrumInput::dropInputs() {
    if (m_receiver) {
        m_receiver->stop();
        m_receiver.reset();
    }
    if (m_brokerClient) {
        m_brokerClient->stop();
        m_brokerClient.reset();
    }
}

}  // namespace melko
