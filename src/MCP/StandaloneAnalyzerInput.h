#pragma once
// The MCP process's analyzer input: it subscribes to another local process's
// fan-out when one serves it, else owns the UDP port and serves the fan-out itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {

class SpectrumDatagramProcessor;
class UDPSpectrumReceiver;
class SpectrumDatagramBrokerClient;

class StandaloneAnalyzerInput {
public:
    struct Ports {
        std::uint16_t udp = 9879;
        std::uint16_t broker = 9880;
    };

    StandaloneAnalyzerInput(std::shared_ptr<SpectrumDatagramProcessor> processor, Ports ports);
    ~StandaloneAnalyzerInput();
    StandaloneAnalyzerInput(const StandaloneAnalyzerInput&) = delete;
    StandaloneAnalyzerInput& operator=(const StandaloneAnalyzerInput&) = delete;

    // True when the input receives after the call.
    bool start();
    // Stops the receiver, then the fan-out client; also ends a retry under way.
    void stop();

    bool isRunning() const;
    // "broker subscription", "UDP owner" or "stopped".
    std::string modeDescription() const;
    const std::optional<std::string>& lastStartError() const { return m_lastStartError; }
    // The failure text to log: the last start error, or the fixed fallback.
    std::string failureText() const;

    // Retries start() every `interval` until it succeeds or stop() is called; the
    // caller need not keep the task.
    static QCoro::Task<void> retry(std::shared_ptr<StandaloneAnalyzerInput> input, Clock::Duration interval);

    // Ports from MELKO_ANALYZER_PORTS ("<udp>,<fan-out>"), the defaults otherwise.
    static Ports portsFromEnvironment();

private:
    void dropInputs();

    std::shared_ptr<SpectrumDatagramProcessor> m_processor;
    Ports m_ports;
    std::unique_ptr<UDPSpectrumReceiver> m_receiver;
    std::unique_ptr<SpectrumDatagramBrokerClient> m_brokerClient;
    std::optional<std::string> m_lastStartError;
    CancellationToken m_stopped;
};

}  // namespace melko
