// Standard input of `Melko --mcp` as a client writes it: the bytes go into a pipe
// from a thread of their own and the server serves that pipe with its own reader
// (the 4 MiB line limit) until it ends. Whatever arrives, the server never crashes,
// every reply it writes is exactly one line of valid JSON-RPC, and every request is
// answered, once, in order, with its id as written: each line of at most 4 MiB that
// is a JSON object with a string "method" and an "id" (but the client's
// "notifications/initialized"), none other. When the first byte's two top bits are
// set (a quarter of the inputs: a line of 4 MiB takes a second to read here), the
// first line is padded with spaces after its first byte to within two bytes of the
// 4 MiB limit either way (the second byte says where), so that a short run reaches
// the limit. The registry reaches nothing outside: its Live is never there and the
// connection diagnosis probes no port.
// max_len: 65536 (past the 512 levels a message may nest; the padding reaches 4 MiB)

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QDir>

#include "MCP/MCPServer.h"
#include "Tools/ToolRegistry.h"
#include "common/FuzzSupport.h"
#include "fakes/OfflineToolContext.h"
#include "fakes/OfflineTransport.h"

namespace {

using namespace melko;

std::vector<std::string>* replies = nullptr;

void checkReply(std::string_view line) {
    fuzz::check(line.find('\n') == std::string_view::npos, "a reply of one line");
    // An id goes back as written: a number past a double's range too, and a string
    // holding half of a surrogate pair (grammatical JSON, which the strict reader refuses).
    auto reply = parseJsonMendingSurrogates(line, nullptr, {.infinityBeyondRange = true});
    fuzz::check(reply && reply->is_object() && (*reply)["jsonrpc"] == "2.0", "a reply in JSON-RPC 2.0");
    // The server's own notifications (the tool list changed) answer nothing.
    if (replies && reply->contains("id")) replies->push_back(jsonMemberText(line, "id").value_or("(unreadable)"));
}

struct Fixture {
    QCoreApplication& app = fuzz::application();
    ToolRegistry registry{test::offlineToolContext(std::make_shared<test::OfflineTransport>(),
                                                   QDir::home().filePath("track_roles.json"))};
    MCPServer server{registry, "v0-fuzz", checkReply};

    Fixture() { registry.registerAll(); }
};

// The ids of the requests among the lines, read the plain way: split at "\n", a
// "\r" before it left out, a line past the limit never a message, a byte-order mark
// before the object passed over (as JSON readers do), half of a surrogate pair
// grammatical JSON.
std::vector<std::string> requestIds(std::string_view bytes) {
    std::vector<std::string> ids;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.size() > MCPServer::maxLineBytes) continue;
        std::string_view text = line;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const auto message = parseJsonMendingSurrogates(
            text, nullptr,
            {.maxBytes = MCPServer::maxLineBytes, .maxDepth = MCPServer::maxNestingDepth, .infinityBeyondRange = true});
        if (!message || !message->is_object()) continue;
        const auto method = message->find("method");
        if (method == message->end() || !method->is_string() || !message->contains("id")) continue;
        if (*method == "notifications/initialized") continue;
        ids.push_back(jsonMemberText(text, "id").value_or("(unreadable)"));
    }
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 3 && (data[0] & 0xC0) == 0xC0) {
        bytes.erase(0, 2);
        const std::size_t firstLine = std::min(bytes.find('\n'), bytes.size());
        const std::size_t wanted = MCPServer::maxLineBytes - 2 + data[1] % 5;
        if (firstLine >= 1 && firstLine < wanted) bytes.insert(1, wanted - firstLine, ' ');
    }

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) fuzz::fail("no pipe");
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(pipe[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 1 << 16));
            if (n <= 0) break;
            at += std::size_t(n);
        }
        ::close(pipe[1]);
    });
    std::vector<std::string> seen;
    replies = &seen;
    fuzz::run(fixture->server.run(pipe[0]), "the server serving its input");
    replies = nullptr;
    writer.join();
    ::close(pipe[0]);
    fuzz::check(seen == requestIds(bytes), "every request answered once, in order, with its id");
    return 0;
}
