/*
 * Wraps a SpectrumInput with logging and a background retry loop. The owner awaits start() once
 * and hands a failure to retry(); if a running input later drops out, the restarted signal leads
 * back to the same loop. m_retrying keeps the loop single, and m_stopped, which nothing here
 * clears again, ends it for good.
 */
#include "MCP/StandaloneAnalyzerInput.h"

#include <QStringList>

#include "Support/Async.h"
#include "Support/Log.h"

namespace melko {

StandaloneAnalyzerInput::StandaloneAnalyzerInput(std::shared_ptr<SpectrumDatagramProcessor> processor, Ports ports,
                                                 Clock::Duration retryInterval)
    : m_input(std::make_unique<SpectrumInput>(std::move(processor), ports)), m_retryInterval(retryInterval) {
    // m_input is sender and context alike, so the connection ends with it.
    QObject::connect(m_input.get(), &SpectrumInput::restarted, m_input.get(),
                     [this](bool receiving) { restarted(receiving); });
}

StandaloneAnalyzerInput::~StandaloneAnalyzerInput() {
    stop();
}

bool StandaloneAnalyzerInput::isRunning() const {
    return m_input->mode() != SpectrumInput::Mode::none;
}

std::string StandaloneAnalyzerInput::modeDescription() const {
    return m_input->modeDescription();
}

std::string StandaloneAnalyzerInput::failureText() const {
    return m_input->lastStartError().value_or("port " + std::to_string(m_input->ports().udp) + " is unavailable");
}

QCoro::Task<bool> StandaloneAnalyzerInput::start() {
    return m_input->start();
}

void StandaloneAnalyzerInput::stop() {
    // Cancelled before the input is stopped, so a retry that wakes up finds the token set and does
    // not start the input again.
    m_stopped.cancel();
    m_input->stop();
}

void StandaloneAnalyzerInput::restarted(bool receiving) {
    if (receiving) {
        qCInfo(lcMCP, "MCP: analyzer fan-out ended; input continues via %s.", modeDescription().c_str());
        return;
    }
    qCCritical(lcMCP, "MCP: analyzer fan-out ended and the input could not start again. %s Retrying.",
               failureText().c_str());
    // The lock yields null when no shared_ptr owns this object or its destructor has begun; no
    // retry starts then.
    auto self = weak_from_this().lock();
    if (self && !m_retrying && !m_stopped.isCancelled()) retry(self, m_retryInterval);
}

// The coroutine's own shared_ptr keeps the object alive between attempts, which is why callers may
// drop the task. It waits one interval before the first attempt, since callers come here straight
// after a failure.
QCoro::Task<void> StandaloneAnalyzerInput::retry(std::shared_ptr<StandaloneAnalyzerInput> input,
                                                 Clock::Duration interval) {
    if (input->m_retrying) co_return;
    input->m_retrying = true;
    const CancellationToken stopped = input->m_stopped;
    while (!stopped.isCancelled() && !input->isRunning()) {
        co_await sleepFor(interval, stopped);
        // Checked again because the input may have been stopped, or have started by other means,
        // during the sleep.
        if (stopped.isCancelled() || input->isRunning()) break;
        const bool started = co_await input->start();
        if (stopped.isCancelled()) break;
        if (started) {
            qCInfo(lcMCP, "MCP: analyzer input started after retry via %s.", input->modeDescription().c_str());
            break;
        }
        qCCritical(lcMCP, "MCP: analyzer input retry failed. %s", input->failureText().c_str());
    }
    input->m_retrying = false;
}

StandaloneAnalyzerInput::Ports StandaloneAnalyzerInput::portsFromEnvironment() {
    Ports ports;
    const QString text = qEnvironmentVariable("MELKO_ANALYZER_PORTS");
    if (text.isEmpty()) return ports;
    const QStringList parts = text.split(QLatin1Char(','));
    bool okUdp = false;
    bool okBroker = false;
    // value() gives an empty string for a missing part, so "9000" fails on the second number
    // instead of reading out of range. "9000, 9001" passes because each part is trimmed.
    const int udp = parts.value(0).trimmed().toInt(&okUdp);
    const int broker = parts.value(1).trimmed().toInt(&okBroker);
    // One bad part discards both ports. The range check comes before the narrowing casts, where
    // 65536 would wrap to 0.
    if (parts.size() != 2 || !okUdp || !okBroker || udp < 1 || udp > 65535 || broker < 1 || broker > 65535) {
        qCWarning(lcMCP, "MCP: ignoring MELKO_ANALYZER_PORTS=%s: expected \"<udp>,<fan-out>\"", qUtf8Printable(text));
        return ports;
    }
    ports.udp = static_cast<std::uint16_t>(udp);
    ports.broker = static_cast<std::uint16_t>(broker);
    return ports;
}

}  // namespace melko
