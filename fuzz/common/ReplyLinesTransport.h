#pragma once
// A remote script that answers from a list of reply lines: each command takes the
// next line, read as the client reads one (Response::decode, then interpret, so an
// error reply throws AbletonError and a malformed one DecodingError); once the
// lines run out the connection is gone. Nothing waits: every answer is at hand.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Networking/CircuitBreaker.h"
#include "Networking/ConnectionError.h"
#include "Networking/Response.h"
#include "Platform/BrowserCache.h"
#include "common/FuzzSupport.h"
#include "fakes/OfflineTransport.h"

namespace melko::fuzz {

// Reconnecting, and waiting for it, fail at once as they do offline.
class ReplyLinesTransport : public test::OfflineTransport {
public:
    using AbletonTransport::sendCommand;

    explicit ReplyLinesTransport(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

    QCoro::Task<Json> sendCommand(std::string, std::optional<Json> params) override {
        check(!params || params->is_object() || params->is_null(), "a command's parameters are an object");
        Json result = nextResult();
        co_return result;
    }
    QCoro::Task<void> connect() override {
        if (m_next >= m_lines.size()) throw ConnectionError::notConnected();
        co_return;
    }
    void close() override { m_next = m_lines.size(); }
    bool isConnected() const override { return m_next < m_lines.size(); }
    QCoro::Task<HealthStatus> healthCheck() override {
        HealthStatus status;
        from_json(nextResult(), status);
        co_return status;
    }
    std::shared_ptr<CircuitBreaker> breaker() const override { return m_breaker; }
    std::shared_ptr<BrowserCache> browserCache() override {
        if (!m_cache) m_cache = std::make_shared<BrowserCache>(this);
        return m_cache;
    }

private:
    Json nextResult() {
        if (m_next >= m_lines.size()) throw ConnectionError::notConnected();
        return Response::decode(m_lines[m_next++]).interpret();
    }

    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
    std::shared_ptr<CircuitBreaker> m_breaker = std::make_shared<CircuitBreaker>();
    std::shared_ptr<BrowserCache> m_cache;
};

}  // namespace melko::fuzz
