// Lines from an MCP client: whatever arrives, the server never crashes, every
// reply it writes is exactly one line of valid JSON-RPC, and every message is
// answered before the next is read. The registry reaches nothing outside: its
// Live is never there and the connection diagnosis probes no port.
// max_len: 65536 (past the 512 levels a message may nest)

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QDir>

#include "MCP/MCPServer.h"
#include "Tools/ToolRegistry.h"
#include "common/FuzzSupport.h"
#include "fakes/OfflineToolContext.h"
#include "fakes/OfflineTransport.h"

namespace {

using namespace melko;

void checkReply(std::string_view line) {
    fuzz::check(line.find('\n') == std::string_view::npos, "a reply of one line");
    // An id goes back as written: a number past a double's range too, and a string
    // holding half of a surrogate pair (grammatical JSON, which the strict reader refuses).
    auto reply = parseJsonMendingSurrogates(line, nullptr, {.infinityBeyondRange = true});
    fuzz::check(reply && reply->is_object() && (*reply)["jsonrpc"] == "2.0", "a reply in JSON-RPC 2.0");
}

struct Fixture {
    QCoreApplication& app = fuzz::application();
    ToolRegistry registry{test::offlineToolContext(std::make_shared<test::OfflineTransport>(),
                                                   QDir::home().filePath("track_roles.json"))};
    MCPServer server{registry, "v0-fuzz", checkReply};

    Fixture() { registry.registerAll(); }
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
        fuzz::run(fixture->server.handleMessage(std::move(line)), "an MCP message");
    }
    return 0;
}
