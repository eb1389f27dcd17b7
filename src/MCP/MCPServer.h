#pragma once
// JSON-RPC 2.0 over standard input and output with the Model Context Protocol's
// methods: the tools of a ToolRegistry and three read-only resources about the
// open Live Set. One message is handled at a time; every reply is one line,
// written whole under a lock, so nothing can interleave with it.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "Platform/DAW.h"
#include "Support/ErrorText.h"
#include "Support/Json.h"

namespace melko {

class QueuedWriter;
class ToolRegistry;

class MCPServer {
public:
    // A line longer than this, or nested deeper, is an invalid message: it is
    // logged and dropped like any other line that is not a JSON-RPC message.
    static constexpr std::size_t maxLineBytes = 4 * 1024 * 1024;
    static constexpr int maxNestingDepth = 512;

    // Receives one complete line, without its line feed. Must be safe to call
    // from any thread; the server calls it under its output lock.
    using LineSink = std::function<void(std::string_view line)>;

    // The process's protocol output on `fd`: every line whole, in order, written by
    // a thread of its own as the reader takes them (waiting for room on a descriptor
    // handed over non-blocking), so that a client that reads late, or not at all,
    // never holds the main thread. A failed write is logged once.
    static std::shared_ptr<QueuedWriter> descriptorOutput(int fd);
    // Queued bytes past which the server waits, between messages, for the reader.
    static constexpr std::size_t outputRoomBytes = 4 * 1024 * 1024;

    MCPServer(ToolRegistry& registry, std::string version, LineSink output);
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // Serves the lines of `inputFd` until it ends, one message at a time; then
    // ends the registry's jobs, whose results nobody can ask for any more.
    QCoro::Task<void> run(int inputFd);
    // Awaited after each message: an output that queues its lines makes the next
    // message wait until the reader has taken enough of them.
    void setWaitForRoom(std::function<QCoro::Task<void>()> wait) { m_waitForRoom = std::move(wait); }

    // Handles one line (without its line feed).
    QCoro::Task<void> handleMessage(std::string line);
    // Logs and drops a line that passed maxLineBytes.
    void rejectOverLongLine();

    // The JSON text of one resource; throws with the error text the client reads.
    QCoro::Task<std::string> readResource(std::string uri);
    // Pretty-printed, keys sorted; throws for a payload that is not a JSON object.
    static std::string prettyJSONString(const Json& payload);

    void sendToolsListChanged();

    // An error of the resource reader: domain "app.melko.mcp" with its code.
    class ResourceError : public TextError {
    public:
        ResourceError(int code, const std::string& description) : TextError(description), m_code(code) {}
        int code() const { return m_code; }

    private:
        int m_code;
    };

    static const char* const defaultProtocolVersion;
    static const char* const instructions;

    // "runStandalone": builds the MCP process's own client, registry and server,
    // serves standard input (`inputFd`) and writes protocol lines to `output`
    // until the input ends (the lines may still be queued then).
    static QCoro::Task<void> runStandalone(int inputFd, std::shared_ptr<QueuedWriter> output);
    // Whether the configuration file switches Logic support on: only a JSON object
    // whose "logic_support_enabled" is the Boolean true does. From the file's bytes,
    // or from its object as MelkoConfigStore::load() reads it.
    static bool logicSupportEnabled(const std::optional<std::string>& configData);
    static bool logicSupportEnabledIn(const Json& config);

private:
    struct Output;
    // The request's id as its text was written, copied into the reply unchanged
    // (a number past a double's range, a string's own escapes); none for a
    // notification, which gets no reply.
    using Id = std::optional<std::string>;

    // `writtenArguments`: the text of params' "arguments" as the client wrote it.
    QCoro::Task<void> handleToolsCall(Id id, std::optional<Json> params, std::optional<std::string> writtenArguments);
    QCoro::Task<void> handleResourcesRead(Id id, std::optional<Json> params);
    void handleInitialize(const Id& id, const std::optional<Json>& params);
    void handleToolsList(const Id& id);
    void handleResourcesList(const Id& id);
    // The tools list as wire text, made anew only when the table, the pin or the
    // active categories changed since it was last made.
    const std::string& toolsListText();

    void writeResult(const Id& id, const Json& result);
    void writeError(const Id& id, int code, const std::string& message);
    void writeJSON(const Json& message);

    // The wire text of the last tools list, and what it was made from: the table,
    // the pin and the active categories. Anything else changed makes it anew.
    struct ToolsListCache {
        bool valid = false;
        std::uint64_t generation = 0;
        std::optional<DAW> pin;
        std::set<std::string> categories;
        std::string text;
    };

    ToolRegistry& m_registry;
    ToolsListCache m_toolsList;
    std::string m_version;
    std::shared_ptr<Output> m_output;
    std::function<QCoro::Task<void>()> m_waitForRoom;
};

}  // namespace melko
