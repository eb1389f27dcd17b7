/*
 * Builds each link failure through a named factory that pairs a kind with its message, the
 * constructor being private. Factories with details also store them in the matching fields; for
 * other kinds those fields stay empty or zero, so callers check kind() before reading them.
 */
#include "Networking/ConnectionError.h"

#include "Support/NumberText.h"

namespace melko {

ConnectionError::ConnectionError(Kind kind, const std::string& description) : LinkError(description), m_kind(kind) {}

ConnectionError ConnectionError::connectionFailed(std::vector<int> ports) {
    std::string list = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // The separator goes before every port but the first: 9780 and 9781 give "[9780, 9781]",
        // and no ports give "[]".
        if (i > 0) list += ", ";
        list += std::to_string(ports[i]);
    }
    list += "]";
    ConnectionError error(Kind::connectionFailed, "Failed to connect to Ableton on any port: " + list);
    // Moved only now, after the message has been built from the ports.
    error.m_ports = std::move(ports);
    return error;
}

ConnectionError ConnectionError::healthCheckFailed(std::string reason) {
    ConnectionError error(Kind::healthCheckFailed, "Health check failed: " + reason);
    error.m_reason = std::move(reason);
    return error;
}

ConnectionError ConnectionError::timeout(std::string operation, double after) {
    ConnectionError error(Kind::timeout, "Timeout waiting for " + operation + " after " + fixed(after, 1) + "s");
    // The text above needs the operation's name, so it is moved out last.
    error.m_operation = std::move(operation);
    error.m_after = after;
    return error;
}

ConnectionError ConnectionError::notConnected() {
    return {Kind::notConnected, "Not connected to Ableton"};
}

ConnectionError ConnectionError::connectionClosed() {
    return {Kind::connectionClosed, "Connection to Ableton closed"};
}

ConnectionError ConnectionError::responseTooLarge() {
    return {Kind::responseTooLarge, "Response from Ableton exceeded maximum buffer size"};
}

ConnectionError ConnectionError::reconnectionFailed() {
    return {Kind::reconnectionFailed, "Reconnection to Ableton failed"};
}

ConnectionError ConnectionError::shuttingDown() {
    return {Kind::shuttingDown, "Client is shutting down"};
}

}  // namespace melko
