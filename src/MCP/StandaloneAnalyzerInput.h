#pragma once
// The MCP process's analyzer input: it subscribes to another local process's
// fan-out when one serves it, else owns the UDP port and serves the fan-out itself.
// When the fan-out it subscribed to goes away and neither works at once, it keeps
// retrying on its own (when owned by a shared_ptr).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Analyzer/SpectrumInput.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {

class SpectrumDatagramProcessor;

class StandaloneAnalyzerInput : public std::enable_shared_from_this<StandaloneAnalyzerInput> {
public:
    using Ports = SpectrumInput::Ports;

    static constexpr Clock::Duration defaultRetryInterval = std::chrono::seconds(5);

    StandaloneAnalyzerInput(std::shared_ptr<SpectrumDatagramProcessor> processor, Ports ports,
                            Clock::Duration retryInterval = defaultRetryInterval);
    ~StandaloneAnalyzerInput();
    StandaloneAnalyzerInput(const StandaloneAnalyzerInput&) = delete;
    StandaloneAnalyzerInput& operator=(const StandaloneAnalyzerInput&) = delete;

    // True when the input receives once the start is over.
    QCoro::Task<bool> start();
    // Stops the receiver, then the fan-out client; also ends a retry under way.
    void stop();

    bool isRunning() const;
    // Whether stop() has been called.
    bool stopped() const { return m_stopped.isCancelled(); }
    // "broker subscription", "UDP owner" or "stopped".
    std::string modeDescription() const;
    const std::optional<std::string>& lastStartError() const { return m_input->lastStartError(); }
    // The failure text to log: the last start error, or the fixed fallback.
    std::string failureText() const;

    // Retries start() every `interval` until it succeeds or stop() is called; the
    // caller need not keep the task.
    static QCoro::Task<void> retry(std::shared_ptr<StandaloneAnalyzerInput> input, Clock::Duration interval);

    // Ports from MELKO_ANALYZER_PORTS ("<udp>,<fan-out>"), the defaults otherwise.
    static Ports portsFromEnvironment();

    Clock::Duration retryInterval() const { return m_retryInterval; }

private:
    void restarted(bool receiving);

    std::unique_ptr<SpectrumInput> m_input;
    Clock::Duration m_retryInterval;
    bool m_retrying = false;
    CancellationToken m_stopped;
};

}  // namespace melko
