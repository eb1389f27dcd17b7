// The UI bridge's replies, from both ends. The bytes are what "Live" answers:
// a server of this process, on the bridge's local socket in a private runtime
// folder, gives them to every request, and each System Events operation reads
// them. Each either answers or fails with the bridge's own error (its text
// begins "Setup automation error: "), never anything else (one operation an input,
// its length picks which). The same bytes as a request line (up to 64 KiB) get from
// the serving side exactly one line: a JSON object with "result" or "error".
// max_len: 1100000 (past the 1 MiB reply the bridge reads)

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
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

template <typename Operation>
void expectAnswerOrOwnError(Operation&& operation) {
    try {
        operation();
    } catch (const SystemEventsError& e) {
        fuzz::check(std::string_view(e.what()).starts_with("Setup automation error: "), "the bridge's own error");
    }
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
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bridge->setReply(bytes);

    UiBridgeSystemEvents events(workspace, std::chrono::seconds(5));
    const UiPath window = {named("window", "Preferences")};
    // One operation an input, picked by its length: a reply near the bound takes
    // about a second to read under the sanitizers and the coverage counters, and
    // every operation reads the whole reply.
    switch (size % 7) {
    case 0: expectAnswerOrOwnError([&] { (void)events.windowNames(); }); break;
    case 1: expectAnswerOrOwnError([&] { (void)events.exists(window); }); break;
    case 2: expectAnswerOrOwnError([&] { (void)events.attributes(window); }); break;
    case 3: expectAnswerOrOwnError([&] { (void)events.children(window, "button"); }); break;
    case 4: expectAnswerOrOwnError([&] { (void)events.entireContents(window); }); break;
    case 5: expectAnswerOrOwnError([&] { (void)events.windowFrame(window); }); break;
    default: expectAnswerOrOwnError([&] { events.press(window); }); break;
    }
    // The serving side, on request lines as long as a request the bridge sends may be.
    const std::string line = bytes.substr(0, bytes.find('\n'));
    if (line.size() <= 64 * 1024) serving(line);
    return 0;
}
