#pragma once
// A stand-in for the language-model providers, on 127.0.0.1: Anthropic Messages
// and chat-completions streams, LM Studio's model list, the product service's
// model catalogue, update record, update download and analytics intake, and the
// web-search service (GET /res/v1/web/search), each from scripted transcripts
// chosen by a path prefix:
//   http://127.0.0.1:<port>/s/<scenario>/v1/messages
// Without a prefix the "default" scenario of each endpoint answers. A reply
// served on an exact path (serve()) comes before all of them.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace melko::fake {

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "text/event-stream";
    std::vector<std::string> chunks;  // written and flushed one by one
    bool cut = false;                 // the connection drops after the last chunk, mid-body
    int delayMs = 0;                  // pause before each chunk
    int headDelayMs = 0;              // pause before the response head
    bool endless = false;             // pings until the client goes away (after `chunks`, when given)
    bool stall = false;               // after the chunks the body neither goes on nor ends
    // After the chunks, this event again and again, in bursts of 500 back to back ten
    // times a second, until the client goes away (then the body breaks off), for at most 60 s.
    std::string flood;
    // The flood without pauses: as fast as the connection takes it.
    bool torrent = false;
    // Events in each burst of the flood.
    int floodBurst = 500;

    // The body cut into pieces of `size` bytes (0: one piece).
    static std::vector<std::string> split(const std::string& body, std::size_t size);
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string scenario;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string target;                               // path and query as sent
    std::multimap<std::string, std::string> query;    // query items, decoded

    std::string header(const std::string& lowerName) const;
    bool hasHeader(const std::string& lowerName) const;
};

class FakeProvider {
public:
    FakeProvider();
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // Binds 127.0.0.1 (0: an ephemeral port) and serves on a thread of its own.
    int start(int port = 0);
    void stop();
    int port() const;

    // "http://127.0.0.1:<port>/s/<scenario>/" or, without a scenario, ".../".
    std::string baseUrl(const std::string& scenario = {}) const;

    // Replaces what `scenario` answers on every endpoint.
    void script(const std::string& scenario, ScriptedReply reply);
    // Answers `scenario`'s "v1/messages" and "v1/chat/completions" requests from a
    // scripted conversation (ScriptedConversation.h); Anthropic requests are checked
    // as the service checks them, chat-completions requests as a strict chat template
    // of a local model does, and one request at a time.
    void converse(const std::string& scenario, const std::string& stepsJson);
    // Loads conversations from a file: a list of steps (the "default" scenario) or
    // {"scenarios": {"<name>": [steps...]}}. Throws std::invalid_argument.
    void loadScript(const std::string& path);
    // Appends every request to `path` as one JSON line.
    void recordTo(const std::string& path);
    // Answers requests for exactly `path` ("/download/installer"), whatever the scenario.
    void serve(const std::string& path, ScriptedReply reply);

    std::vector<ReceivedRequest> requests() const;
    // Called on the server's thread for each request as it arrives.
    void onRequest(std::function<void(const ReceivedRequest&)> observer);
    // Streamed replies that ended because the client closed the connection.
    int clientDisconnects() const;
    // Events written by endless and flooding streams so far.
    int endlessEventsSent() const;
    // Bytes of those events that the connection has taken so far.
    long long endlessBytesSent() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// What a built-in scenario of an endpoint ("v1/messages", "v1/chat/completions",
// "v1/models", "api/models", "res/v1/web/search") answers; false when there is no such scenario.
bool builtInReply(const std::string& endpoint, const std::string& scenario, ScriptedReply& out);

// The names of the built-in scenarios, per endpoint, for --help.
std::vector<std::pair<std::string, std::vector<std::string>>> builtInScenarios();

}  // namespace melko::fake
