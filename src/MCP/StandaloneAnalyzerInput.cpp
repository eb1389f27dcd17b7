#include "MCP/StandaloneAnalyzerInput.h"

#include <QStringList>

#include "Analyzer/SpectrumDatagramBroker.h"
#include "Analyzer/SpectrumDatagramBrokerClient.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/UDPSpectrumReceiver.h"
#include "Support/Async.h"
#include "Support/Log.h"

namespace melko {

StandaloneAnalyzerInput::StandaloneAnalyzerInput(std::shared_ptr<SpectrumDatagramProcessor> processor, Ports ports)
    : m_processor(std::move(processor)), m_ports(ports) {}

StandaloneAnalyzerInput::~StandaloneAnalyzerInput() {
    stop();
}

bool StandaloneAnalyzerInput::isRunning() const {
    return (m_receiver && m_receiver->isRunning()) || (m_brokerClient && m_brokerClient->isRunning());
}

std::string StandaloneAnalyzerInput::modeDescription() const {
    if (m_brokerClient && m_brokerClient->isRunning()) return "broker subscription";
    if (m_receiver && m_receiver->isRunning()) return "UDP owner";
    return "stopped";
}

std::string StandaloneAnalyzerInput::failureText() const {
    return m_lastStartError.value_or("port " + std::to_string(m_ports.udp) + " is unavailable");
}

bool StandaloneAnalyzerInput::start() {
    if (isRunning()) return true;
    dropInputs();

    auto client = std::make_unique<SpectrumDatagramBrokerClient>(m_ports.broker, m_processor);
    if (client->start()) {
        m_brokerClient = std::move(client);
        m_lastStartError.reset();
        return true;
    }
    const std::optional<std::string> clientError = client->lastStartError();
    client.reset();

    auto broker = std::make_shared<SpectrumDatagramBroker>(m_ports.broker);
    m_receiver = std::make_unique<UDPSpectrumReceiver>(m_ports.udp, m_processor, broker);
    m_receiver->start();
    if (m_receiver->isRunning()) {
        m_lastStartError.reset();
        return true;
    }
    m_lastStartError = m_receiver->lastStartError() ? m_receiver->lastStartError() : clientError;
    return false;
}

void StandaloneAnalyzerInput::stop() {
    m_stopped.cancel();
    dropInputs();
}

void StandaloneAnalyzerInput::dropInputs() {
    if (m_receiver) {
        m_receiver->stop();
        m_receiver.reset();
    }
    if (m_brokerClient) {
        m_brokerClient->stop();
        m_brokerClient.reset();
    }
}

QCoro::Task<void> StandaloneAnalyzerInput::retry(std::shared_ptr<StandaloneAnalyzerInput> input,
                                                 Clock::Duration interval) {
    const CancellationToken stopped = input->m_stopped;
    while (!stopped.isCancelled() && !input->isRunning()) {
        co_await sleepFor(interval, stopped);
        if (stopped.isCancelled() || input->isRunning()) break;
        const bool started = input->start();
        if (started) {
            qCInfo(lcMCP, "MCP: analyzer input started after retry via %s.", input->modeDescription().c_str());
            break;
        }
        qCCritical(lcMCP, "MCP: analyzer input retry failed. %s", input->failureText().c_str());
    }
}

StandaloneAnalyzerInput::Ports StandaloneAnalyzerInput::portsFromEnvironment() {
    Ports ports;
    const QString text = qEnvironmentVariable("MELKO_ANALYZER_PORTS");
    if (text.isEmpty()) return ports;
    const QStringList parts = text.split(QLatin1Char(','));
    bool okUdp = false;
    bool okBroker = false;
    const int udp = parts.value(0).trimmed().toInt(&okUdp);
    const int broker = parts.value(1).trimmed().toInt(&okBroker);
    if (parts.size() != 2 || !okUdp || !okBroker || udp < 1 || udp > 65535 || broker < 1 || broker > 65535) {
        qCWarning(lcMCP, "MCP: ignoring MELKO_ANALYZER_PORTS=%s: expected \"<udp>,<fan-out>\"", qUtf8Printable(text));
        return ports;
    }
    ports.udp = static_cast<std::uint16_t>(udp);
    ports.broker = static_cast<std::uint16_t>(broker);
    return ports;
}

}  // namespace melko
