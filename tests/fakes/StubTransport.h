#pragma once
// A transport whose state and replies a test sets: for the states fake-live cannot
// put a real client in on demand (reconnecting, a Logic transport, an open breaker).

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Networking/CircuitBreaker.h"
#include "Platform/AbletonTransport.h"
#include "Platform/BrowserCache.h"

namespace melko::test {

class StubTransport : public AbletonTransport {
public:
    using AbletonTransport::sendCommand;

    // Replies by command; a missing command throws std::runtime_error("no reply for <name>").
    std::map<std::string, Json> replies;
    std::vector<std::pair<std::string, std::optional<Json>>> sent;
    bool connected = false;
    bool reconnecting = false;
    ReconnectProgress progress;
    // What waitForReconnect does: connect (true) or fail (false).
    bool reconnectSucceeds = false;
    std::optional<HealthStatus> health;
    std::shared_ptr<CircuitBreaker> circuit = std::make_shared<CircuitBreaker>();

    QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params) override {
        sent.emplace_back(type, params);
        auto it = replies.find(type);
        if (it == replies.end()) throw std::runtime_error("no reply for " + type);
        // A copy first: GCC 12 moves from an lvalue named in co_return.
        Json reply = it->second;
        co_return reply;
    }
    QCoro::Task<void> connect() override { co_return; }
    void connectAsync() override {}
    void close() override {}
    bool isConnected() const override { return connected; }
    bool isReconnecting() const override { return reconnecting; }
    QCoro::Task<void> waitForReconnect(double) override {
        if (!reconnectSucceeds) throw std::runtime_error("Reconnection failed");
        connected = true;
        reconnecting = false;
        co_return;
    }
    ReconnectProgress reconnectProgress() const override { return progress; }
    QCoro::Task<HealthStatus> healthCheck() override {
        if (!health || !connected) throw std::runtime_error("Not connected to Ableton");
        co_return *health;
    }
    std::shared_ptr<CircuitBreaker> breaker() const override { return circuit; }
    std::shared_ptr<BrowserCache> browserCache() override {
        if (!m_cache) m_cache = std::make_shared<BrowserCache>(this);
        return m_cache;
    }

private:
    std::shared_ptr<BrowserCache> m_cache;
};

}  // namespace melko::test
