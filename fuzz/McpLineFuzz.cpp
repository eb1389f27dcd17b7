// Lines from an MCP client: whatever arrives, the server never crashes, and every
// reply it writes is exactly one line of valid JSON-RPC.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <QCoreApplication>

#include "MCP/MCPServer.h"
#include "Networking/ConnectionError.h"
#include "Platform/AbletonTransport.h"
#include "Tools/ToolRegistry.h"

namespace {

using namespace melko;

// Coverage instrumentation of coroutine bodies trips an old clang ("Cannot
// represent a difference across sections"); these few need none.
#if defined(__clang__)
#define MELKO_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define MELKO_NO_COVERAGE
#endif

// Live is never there: every command fails at once, so no call waits on a loop.
class OfflineTransport : public AbletonTransport {
public:
    MELKO_NO_COVERAGE QCoro::Task<Json> sendCommand(std::string, std::optional<Json>) override {
        throw ConnectionError::notConnected();
        co_return Json::object();
    }
    MELKO_NO_COVERAGE QCoro::Task<void> connect() override {
        throw ConnectionError::notConnected();
        co_return;
    }
    void connectAsync() override {}
    void close() override {}
    bool isConnected() const override { return false; }
    bool isReconnecting() const override { return false; }
    MELKO_NO_COVERAGE QCoro::Task<void> waitForReconnect(double) override {
        throw ConnectionError::reconnectionFailed();
        co_return;
    }
    ReconnectProgress reconnectProgress() const override { return {}; }
    MELKO_NO_COVERAGE QCoro::Task<HealthStatus> healthCheck() override {
        throw ConnectionError::notConnected();
        co_return HealthStatus{};
    }
    std::shared_ptr<CircuitBreaker> breaker() const override { return nullptr; }
    std::shared_ptr<BrowserCache> browserCache() override { return nullptr; }
};

MELKO_NO_COVERAGE QCoro::Task<bool> liveRuns() {
    co_return true;
}

void checkReply(std::string_view line) {
    if (line.find('\n') != std::string_view::npos) std::abort();
    auto reply = parseJson(line);
    if (!reply || !reply->is_object() || (*reply)["jsonrpc"] != "2.0") std::abort();
}

struct Fixture {
    int argc = 1;
    char name[5] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    std::shared_ptr<OfflineTransport> transport = std::make_shared<OfflineTransport>();
    ToolRegistry registry{transport, "v0-fuzz"};
    MCPServer server{registry, "v0-fuzz", checkReply};

    Fixture() {
        registry.registerAll();
        registry.context().isAbletonRunning = [] { return liveRuns(); };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // One message per line, as the server's reader splits standard input.
    while (!input.empty()) {
        const auto end = input.find('\n');
        std::string line(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (line.empty()) continue;
        auto task = fixture->server.handleMessage(std::move(line));
        (void)task;  // every path of this fixture finishes without waiting
    }
    return 0;
}
