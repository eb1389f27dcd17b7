#pragma once
// Failures of the link to the remote script and of the client itself.

#include <string>
#include <vector>

#include "Networking/LinkError.h"

namespace melko {

class ConnectionError : public LinkError {
public:
    enum class Kind {
        connectionFailed,
        healthCheckFailed,
        timeout,
        notConnected,
        connectionClosed,
        responseTooLarge,
        reconnectionFailed,
        shuttingDown,
    };

    // "Failed to connect to Ableton on any port: [9780, 9781, 9782]"
    static ConnectionError connectionFailed(std::vector<int> ports);
    // "Health check failed: <reason>"
    static ConnectionError healthCheckFailed(std::string reason);
    // "Timeout waiting for <operation> after <seconds, one decimal>s"
    static ConnectionError timeout(std::string operation, double after);
    static ConnectionError notConnected();        // "Not connected to Ableton"
    static ConnectionError connectionClosed();    // "Connection to Ableton closed"
    static ConnectionError responseTooLarge();    // "Response from Ableton exceeded maximum buffer size"
    static ConnectionError reconnectionFailed();  // "Reconnection to Ableton failed"
    static ConnectionError shuttingDown();        // "Client is shutting down"

    Kind kind() const { return m_kind; }
    const std::vector<int>& ports() const { return m_ports; }     // connectionFailed
    const std::string& reason() const { return m_reason; }        // healthCheckFailed
    const std::string& operation() const { return m_operation; }  // timeout
    double after() const { return m_after; }                      // timeout

private:
    ConnectionError(Kind kind, const std::string& description);

    Kind m_kind;
    std::vector<int> m_ports;
    std::string m_reason;
    std::string m_operation;
    double m_after = 0;
};

}  // namespace melko
