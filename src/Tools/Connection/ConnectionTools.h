#pragma once
// What the connection family offers other families besides its tools
// (check_connection, diagnose_connection): the port probe, the guidance after a
// failed connection, and the note on installed components older than this build.

#include <optional>
#include <string>

#include <QCoroTask>

#include "Networking/CircuitBreaker.h"
#include "Support/Json.h"
#include "Support/PeerCredentials.h"

namespace melko {

struct ToolContext;

class ConnectionTools {
public:
    // True when a TCP connection to 127.0.0.1:port is made within 1 s.
    static QCoro::Task<bool> scanPort(int port);
    // The same, and whose program holds the port when it is another user's (asked of
    // the kernel; `lookup` stands in for it).
    struct PortProbe {
        bool open = false;
        std::optional<unsigned> otherUser;
    };
    static QCoro::Task<PortProbe> probePort(int port, LoopbackPeerLookup lookup = {});

    // The one sentence that tells the model what to do after a connection failed.
    static QCoro::Task<std::string> connectionGuidance(const ToolContext& context, bool isConnected,
                                                       bool isReconnecting, CircuitState cbState);

    // The note on out-of-date components; none when both are current.
    static std::optional<std::string> staleComponentNote(const ToolContext& context);
    // "remote_script_outdated", "vst3_outdated" and, when one is, "note".
    static void addStaleComponentFields(const ToolContext& context, Json& result);
};

}  // namespace melko
