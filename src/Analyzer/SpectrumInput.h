#pragma once
// The receive side of the analyzer, one per process: a subscription to another
// local process's fan-out when one serves it, else the UDP port itself with a
// fan-out of its own. The subscription's connect and greeting are awaited off the
// caller's thread, so a fan-out port that never answers holds nothing up. When a
// subscription's source goes away it tries the same again at once (resubscribe,
// else take the port over) and says how that went; retrying later is up to the
// owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include "Analyzer/SpectrumDatagramBrokerClient.h"
#include "Analyzer/UDPSpectrumReceiver.h"

namespace melko {

class SpectrumDatagramProcessor;

class SpectrumInput : public QObject {
    Q_OBJECT

public:
    struct Ports {
        std::uint16_t udp = 9879;
        std::uint16_t broker = 9880;
    };

    enum class Mode { none, subscribed, owner };

    SpectrumInput(std::shared_ptr<SpectrumDatagramProcessor> processor, Ports ports, QObject* parent = nullptr);
    ~SpectrumInput() override;

    // True when the input receives once the start is over (also when it already
    // did); false at once while another start is under way. stop() during a start
    // makes it end false.
    QCoro::Task<bool> start();
    void stop();
    bool starting() const { return m_starting; }

    Mode mode() const;
    // "broker subscription", "UDP owner" or "stopped".
    std::string modeDescription() const;
    const std::optional<std::string>& lastStartError() const { return m_lastStartError; }
    const std::optional<UDPSpectrumReceiver::PortOwner>& lastPortOwner() const { return m_lastPortOwner; }
    const std::shared_ptr<SpectrumDatagramProcessor>& processor() const { return m_processor; }
    const UDPSpectrumReceiver* receiver() const { return m_receiver.get(); }
    const Ports& ports() const { return m_ports; }

Q_SIGNALS:
    // After a subscription ended and the input tried to start again: true when it
    // receives again (subscribed anew or owning the port), false when it does not.
    void restarted(bool receiving);

private:
    // The rest of a start once the fan-out's handshake is over: subscribed, else the
    // port taken over.
    bool begin(SpectrumDatagramBrokerClient::Handshake handshake);
    void subscriptionEnded();
    static QCoro::Task<void> restart(QPointer<SpectrumInput> self);
    void dropInputs();

    std::shared_ptr<SpectrumDatagramProcessor> m_processor;
    Ports m_ports;
    std::unique_ptr<UDPSpectrumReceiver> m_receiver;
    std::unique_ptr<SpectrumDatagramBrokerClient> m_brokerClient;
    std::optional<std::string> m_lastStartError;
    std::optional<UDPSpectrumReceiver::PortOwner> m_lastPortOwner;
    bool m_starting = false;
    std::uint64_t m_stops = 0;  // a start that began before the last stop() gives up
};

}  // namespace melko
