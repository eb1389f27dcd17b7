// Lines from an MCP client: whatever arrives, the server never crashes, and every
// reply it writes is exactly one line of valid JSON-RPC.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <QCoreApplication>

#include "MCP/MCPServer.h"
#include "fakes/OfflineTransport.h"
#include "Tools/ToolRegistry.h"

namespace {

using namespace melko;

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
    std::shared_ptr<test::OfflineTransport> transport = std::make_shared<test::OfflineTransport>();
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
