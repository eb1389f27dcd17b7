#pragma once
// A transport to a Live that is never there: every command, connect and health
// check fails at once with a connection error, so no call waits on an event loop.
// For fuzz targets and benchmarks that need a registry but no peer.

#include <memory>
#include <optional>
#include <string>

#include "Networking/ConnectionError.h"
#include "Platform/AbletonTransport.h"

namespace melko::test {

class OfflineTransport : public AbletonTransport {
public:
    using AbletonTransport::sendCommand;
    QCoro::Task<Json> sendCommand(std::string, std::optional<Json>) override {
        throw ConnectionError::notConnected();
        co_return Json::object();
    }
    QCoro::Task<void> connect() override {
        throw ConnectionError::notConnected();
        co_return;
    }
    void connectAsync() override {}
    void close() override {}
    bool isConnected() const override { return false; }
    bool isReconnecting() const override { return false; }
    QCoro::Task<void> waitForReconnect(double) override {
        throw ConnectionError::reconnectionFailed();
        co_return;
    }
    ReconnectProgress reconnectProgress() const override { return {}; }
    QCoro::Task<HealthStatus> healthCheck() override {
        throw ConnectionError::notConnected();
        co_return HealthStatus{};
    }
    std::shared_ptr<CircuitBreaker> breaker() const override { return nullptr; }
    std::shared_ptr<BrowserCache> browserCache() override { return nullptr; }
};

}  // namespace melko::test
