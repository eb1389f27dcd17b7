// Bytes from the remote script's socket, as the client reads them: the stand-in Live
// on a loopback port of this process answers the client's command with the input
// (and a line feed) before the real reply, and the client reads that stream with its
// own reader (its 1 MiB bound on an unfinished line, its loop over every reply a read
// brings). The lines are a plain split: whatever came before it, the real reply is a
// line of its own and answers the command with the result it carries, unless a line
// past the bound came first: that line fails the waiting command at once, as too
// large, and the rest of it is no line of its own. Either way the client is left
// connected and answers the next command with its own reply. When the first byte's
// top bit is set, the input's first line is padded after its first byte to within
// two bytes of the bound either way (the second byte says where), so that a short
// run reaches it (a padded line past the bound names no request in its first bytes).
// max_len: 65536 (replies of many lines; the padding reaches 1 MiB)

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Networking/CircuitBreaker.h"
#include "Networking/ConnectionError.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

constexpr std::size_t bound = 1048576;

struct Fixture {
    QCoreApplication& app = fuzz::application();
    fakelive::FakeLive live;
    std::unique_ptr<AbletonClient> client;

    Fixture() {
        // Real time here: the reply comes over a socket, which program time a
        // million times faster would never wait for.
        Clock::setCurrent(std::make_shared<Clock>());
        fuzz::check(live.listen(0), "the stand-in Live listens");
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = false;
        config.commandRetries = 1;
        // A reply lost in the stream fails the command soon: the reply itself comes
        // at once.
        config.readTimeout = 3;
        config.maxBufferSize = bound;
        client = std::make_unique<AbletonClient>(
            config, std::make_shared<CircuitBreaker>(CircuitBreakerConfig{.failureThreshold = 1 << 30}));
        fuzz::check(!fuzz::run(client->connect(), "the client's connect").error, "the client connects");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    std::string junk(reinterpret_cast<const char*>(data), size);
    if (size >= 3 && (data[0] & 0x80)) {
        junk.erase(0, 2);
        const std::size_t firstLine = std::min(junk.find('\n'), junk.size());
        const std::size_t wanted = bound - 2 + data[1] % 5;
        if (firstLine >= 1 && firstLine < wanted) junk.insert(1, wanted - firstLine, 'x');
    }
    junk += '\n';
    bool pastTheBound = false;
    for (std::size_t from = 0; from < junk.size();) {
        const std::size_t end = junk.find('\n', from);
        pastTheBound = pastTheBound || end - from > bound;
        from = end + 1;
    }
    static int serial = 0;
    const Json params = {{"serial", ++serial}};
    fixture->live.setFault("echo", fakelive::Fault{.rawLine = junk, .rawBeforeReply = true, .times = 1});
    auto outcome = fuzz::run(fixture->client->sendCommand("echo", params), "an answered command");
    fixture->live.clearFaults();
    if (pastTheBound) {
        bool tooLarge = false;
        try {
            if (outcome.error) std::rethrow_exception(outcome.error);
        } catch (const ConnectionError& e) {
            tooLarge = e.kind() == ConnectionError::Kind::responseTooLarge;
        } catch (...) {
        }
        fuzz::check(tooLarge, "a line past the bound fails the waiting command as too large");
    } else {
        fuzz::check(outcome.value && (*outcome.value)["params"] == params,
                    "the command answered with its own reply's result");
    }
    fuzz::check(fixture->client->isConnected(), "the client stays connected");
    const Json next = {{"serial", ++serial}};
    auto again = fuzz::run(fixture->client->sendCommand("echo", next), "the next command");
    fuzz::check(again.value && (*again.value)["params"] == next, "the next command is answered with its own reply");
    return 0;
}
