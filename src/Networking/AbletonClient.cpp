#include "Networking/AbletonClient.h"

#include "Networking/ConnectionError.h"

namespace melko {

struct AbletonClient::Connection {};
struct AbletonClient::PendingRequest {};

AbletonClient::AbletonClient(AbletonClientConfig config, std::shared_ptr<CircuitBreaker> circuitBreaker, QObject* parent)
    : AbletonTransport(parent),
      m_config(std::move(config)),
      m_circuitBreaker(circuitBreaker ? std::move(circuitBreaker) : std::make_shared<CircuitBreaker>()),
      m_startTime(Clock::current().now()),
      m_receiveBuffer(m_config.maxBufferSize) {}

AbletonClient::~AbletonClient() = default;

QCoro::Task<Json> AbletonClient::sendCommand(std::string, std::optional<Json>) {
    throw ConnectionError::notConnected();
    co_return Json::object();
}

QCoro::Task<void> AbletonClient::connect() {
    throw ConnectionError::connectionFailed(m_config.ports);
    co_return;
}

void AbletonClient::connectAsync() {}
void AbletonClient::close() { m_isShutdown = true; }

QCoro::Task<void> AbletonClient::waitForReconnect(double) {
    throw ConnectionError::reconnectionFailed();
    co_return;
}

ReconnectProgress AbletonClient::reconnectProgress() const { return {}; }

QCoro::Task<HealthStatus> AbletonClient::healthCheck() {
    throw ConnectionError::notConnected();
    co_return HealthStatus{};
}

std::shared_ptr<BrowserCache> AbletonClient::browserCache() {
    if (!m_browserCache) m_browserCache = std::make_shared<BrowserCache>(this);
    return m_browserCache;
}

double AbletonClient::uptime() const { return Clock::current().secondsSince(m_startTime); }

}  // namespace melko
