// The helpers that reach the DAW through a transport.

#include "Platform/AbletonTransport.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The Logic transport as one call sees it: each command carries the call's
// cancellation, so that a Stop ends the waits of the command under way.
class CallTransport : public AbletonTransport {
public:
    // Shares ownership of the wrapped transport, so a wrapper made for a single call keeps it
    // alive until the wrapper's last holder lets go.
    CallTransport(std::shared_ptr<AbletonTransport> transport, CancellationToken cancellation)
        : m_transport(std::move(transport)), m_cancellation(std::move(cancellation)) {}

    using AbletonTransport::sendCommand;
    // The stored token goes in here as the third argument. The overrides below forward without it,
    // so a connect or a reconnect wait begun through this wrapper is given no token.
    QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params) override {
        return m_transport->sendCommand(std::move(type), std::move(params), m_cancellation);
    }
    QCoro::Task<void> connect() override { return m_transport->connect(); }
    void connectAsync() override { m_transport->connectAsync(); }
    void close() override { m_transport->close(); }
    bool isConnected() const override { return m_transport->isConnected(); }
    bool isReconnecting() const override { return m_transport->isReconnecting(); }
    QCoro::Task<void> waitForReconnect(double timeoutSeconds) override {
        return m_transport->waitForReconnect(timeoutSeconds);
    }
    ReconnectProgress reconnectProgress() const override { return m_transport->reconnectProgress(); }
    QCoro::Task<HealthStatus> healthCheck() override { return m_transport->healthCheck(); }
    std::shared_ptr<CircuitBreaker> breaker() const override { return m_transport->breaker(); }
    std::shared_ptr<BrowserCache> browserCache() override { return m_transport->browserCache(); }

private:
    std::shared_ptr<AbletonTransport> m_transport;
    CancellationToken m_cancellation;
};

}  // namespace

// Asks the DAW which track is selected, rebuilds the two argument fields from the reply and hands
// them to resolveTrackType, so that a selected track passes through the same rules as one named in
// a call.
QCoro::Task<ToolRegistry::ResolvedTrack> ToolRegistry::resolveSelectedTrackType(
    std::shared_ptr<AbletonTransport> client) {
    const Json reply = co_await client->sendCommand("get_selected_track");
    auto type = reply.is_object() ? reply.find("track_type") : reply.end();
    if (!reply.is_object() || type == reply.end() || !type->is_string())
        throw ToolError::invalidParameter("track_type", "selected track response missing track_type");
    // Stays 0 when the reply has no track_index or holds one that is not stored as an integer: 3
    // is taken over, 3.0 leaves 0.
    Json index = 0;
    if (auto n = reply.find("track_index"); n != reply.end() && n->is_number_integer()) index = *n;
    // The reply's index is read in the model's numbering, as the resources pass it on.
    // Built outside co_return: GCC mishandles a braced JSON list with literals there.
    Json selected = Json::object();
    selected["track_type"] = *type;
    selected["track_index"] = std::move(index);
    co_return resolveTrackType(selected);
}

// The command is copied into the send, not moved, because normalizeToolResult needs it again after
// the await. Both it and the parameters are taken by value, so they live in the coroutine frame
// while the call is suspended.
QCoro::Task<std::string> ToolRegistry::sendAndFormat(std::shared_ptr<AbletonTransport> client, std::string command,
                                                     std::optional<Json> params) {
    const Json result = co_await client->sendCommand(command, std::move(params));
    co_return toJSON(normalizeToolResult(result, command));
}

std::shared_ptr<AbletonTransport> ToolRegistry::controlClient(const ToolContext& context, const Json& args) {
    std::string daw;
    if (args.is_object()) {
        // A daw that is not text is passed over like an absent one.
        if (auto it = args.find("daw"); it != args.end() && it->is_string()) daw = it->get<std::string>();
    }
    if (daw == "logic") {
        // Must come before the plain null test below, which would otherwise answer first and hide
        // the reason held in logicUnknown.
        if (!context.logicClient && !context.logicUnknown.empty())
            throw ToolError::invalidParameter("daw",
                                              "Logic control is not wired up in this session: " + context.logicUnknown +
                                                  ". Restart the MCP server once the file can be read.");
        if (!context.logicClient)
            throw ToolError::invalidParameter(
                "daw", "Logic control is not wired up in this session (DAWManager not initialized).");
        // A new wrapper for each call keeps one call's token out of the commands of another.
        // Without a token the shared client is returned as it is.
        if (context.cancellation) return std::make_shared<CallTransport>(context.logicClient, *context.cancellation);
        return context.logicClient;
    }
    // Reached when daw is absent and for any text other than exactly "logic".
    return context.client;
}

}  // namespace melko
