// The UI bridge's replies, from both ends. The bytes are what "Live" answers:
// a server of this process, on the bridge's local socket in a private runtime
// folder, gives them to every request, and one System Events operation an input
// (its length picks which) reads them with the bridge's reader: a reply line of at
// most 1 MiB, nested at most 64 levels. A reply the reader cannot take fails the
// operation with its reason (a line past the bound as oversized, one the connection
// cut off as closed, one that is no object within the bounds or whose "error" is no
// text as malformed, an "error" text as that text); any other answers, or fails as
// malformed for that operation. When the first byte's top bit is set, the first line
// is padded with spaces before its line feed to within two bytes of the bound either
// way (the second byte says where), after at most 4 KiB of it: the bound is reached
// without a megabyte of structure, each of whose values costs the sanitizers
// microseconds to read and free.
// The same bytes as a request line get from the serving side exactly one line: a
// JSON object with "result" or "error".
// max_len: 65536 (replies of thousands of elements; the padding reaches 1 MiB)

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Support/Descriptor.h"
#include "common/FuzzSupport.h"
#include "common/UnixListener.h"
#include "fakes/FakeWorkspace.h"

namespace {

using namespace melko;

// "Live": answers every connection's request line with the reply it holds.
class Bridge {
public:
    Bridge() : m_listener(fuzz::listenAt(UiBridgeSystemEvents::socketPath(::getpid()))) {
        std::thread([this] { serve(); }).detach();
    }

    void setReply(std::string reply) {
        const std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }

private:
    void serve() {
        while (true) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            UniqueFd socket(connection);
            // The request line first, as the bridge sends it.
            std::string request;
            char buffer[4096];
            while (request.find('\n') == std::string::npos) {
                const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, std::size_t(n));
            }
            std::string reply;
            {
                const std::lock_guard lock(m_mutex);
                reply = m_reply;
            }
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t n = ::send(socket.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += std::size_t(n);
            }
        }
    }

    int m_listener;
    std::mutex m_mutex;
    std::string m_reply;
};

const std::string kPrefix = "Setup automation error: ";
const std::string kMalformed = kPrefix + "Ableton Live's interface sent a malformed reply.";

// How the reader refuses `reply`, read the plain way; none when the reply is an
// object with a "result" (the operation then judges it).
std::optional<std::string> refusal(const std::string& reply) {
    constexpr std::size_t bound = UiBridgeSystemEvents::maxReplyBytes;
    const std::size_t end = reply.find('\n');
    if ((end == std::string::npos ? reply.size() : end) > bound)
        return kPrefix + "Ableton Live's interface sent an oversized reply.";
    if (end == std::string::npos) return kPrefix + "Ableton Live's interface closed the connection.";
    // White space after a JSON text changes nothing it says: read without it, the
    // padding costs this oracle nothing (each byte the reader lexes takes the
    // sanitizers a microsecond or more).
    std::string_view text = std::string_view(reply).substr(0, end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    const auto read = parseJson(text, nullptr, {.maxBytes = bound, .maxDepth = UiBridgeSystemEvents::maxReplyDepth});
    if (!read || !read->is_object()) return kMalformed;
    if (const auto error = read->find("error"); error != read->end())
        return error->is_string() ? kPrefix + error->get<std::string>() : kMalformed;
    if (!read->contains("result")) return kMalformed;
    return std::nullopt;
}

template <typename Operation>
void expectAnswerOrReason(const std::string& reply, Operation&& operation) {
    std::optional<std::string> failure;
    try {
        operation();
    } catch (const SystemEventsError& e) {
        failure = e.what();
    }
    if (const std::optional<std::string> reason = refusal(reply))
        fuzz::check(failure == reason, "a reply the reader cannot take fails with its reason");
    else
        fuzz::check(!failure || failure == kMalformed,
                    "a reply with a result answers, or is malformed for the operation");
}

void serving(const std::string& line) {
    const std::string reply = uiBridgeReply(line, [](const Json& request) -> Json {
        const std::string op = request.at("op").get<std::string>();
        if (op == "fail") throw SystemEventsError("failed");
        if (op == "odd") throw std::runtime_error("odd");
        return request;
    });
    fuzz::check(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1,
                "one reply line for a request line");
    const auto parsed = parseJson(std::string_view(reply).substr(0, reply.size() - 1));
    fuzz::check(parsed && parsed->is_object() && parsed->size() == 1 &&
                    (parsed->contains("result") || (parsed->contains("error") && (*parsed)["error"].is_string())),
                "a reply holds a result or an error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    static Bridge* bridge = new Bridge;
    static const std::shared_ptr<test::FakeWorkspace> workspace = [] {
        auto live = std::make_shared<test::FakeWorkspace>();
        RunningApplication app;
        app.processIdentifier = ::getpid();
        app.bundleIdentifier = "com.ableton.live";
        app.localizedName = "Live";
        live->running.push_back(app);
        return live;
    }();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && (data[0] & 0x80)) {
        bytes.erase(0, 2);
        // The structure before the padding is held to 4 KiB (larger replies come
        // unpadded): the reader lexes each blank, and the two together would pass a
        // second of this build.
        constexpr std::size_t paddedStructure = 4096;
        std::size_t end = std::min(bytes.find('\n'), bytes.size());
        if (end > paddedStructure) {
            bytes.erase(paddedStructure, end - paddedStructure);
            end = paddedStructure;
        }
        const std::size_t wanted = UiBridgeSystemEvents::maxReplyBytes - 2 + data[1] % 5;
        if (end < wanted) bytes.insert(end, wanted - end, ' ');
    }
    bridge->setReply(bytes);

    UiBridgeSystemEvents events(workspace, std::chrono::seconds(5));
    const UiPath window = {named("window", "Preferences")};
    const auto expect = [&](auto&& operation) { expectAnswerOrReason(bytes, operation); };
    switch (size % 7) {
    case 0: expect([&] { (void)events.windowNames(); }); break;
    case 1: expect([&] { (void)events.exists(window); }); break;
    case 2: expect([&] { (void)events.attributes(window); }); break;
    case 3: expect([&] { (void)events.children(window, "button"); }); break;
    case 4: expect([&] { (void)events.entireContents(window); }); break;
    case 5: expect([&] { (void)events.windowFrame(window); }); break;
    default: expect([&] { events.press(window); }); break;
    }
    // The serving side, on request lines as long as a request the bridge sends may be.
    const std::string line = bytes.substr(0, bytes.find('\n'));
    if (line.size() <= 64 * 1024) serving(line);
    return 0;
}
