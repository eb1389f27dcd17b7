#pragma once
// Settings of the remote-script client, fixed when the client is made.

#include <cstddef>
#include <string>
#include <vector>

#include "Support/PeerCredentials.h"

namespace melko {

struct AbletonClientConfig {
    std::vector<int> ports{9780, 9781, 9782};  // tried in this order by every connect
    std::string host = "127.0.0.1";
    double connectionTimeout = 5;         // seconds: TCP readiness per port; longest wait for a connect under way
    double readTimeout = 10;              // seconds: reply time-out of commands that only read
    double modifyingTimeout = 15;         // seconds: reply time-out of commands that change Live
    double writeTimeout = 5;              // seconds; not consulted
    int maxReconnectAttempts = 5;         // connects per background reconnect, at least 1
    double reconnectBaseDelay = 1;        // seconds: wait after the first failed attempt, doubling
    double reconnectMaxDelay = 30;        // seconds: cap of the doubling wait
    std::size_t maxBufferSize = 1048576;  // bytes of one unfinished reply line
    int commandRetries = 3;               // attempts per command, at least 1
    double commandRetryDelay = 0.5;       // seconds between command attempts
    bool warmBrowserCache = true;         // build the browser cache after every handshake
    // Who holds the listening end of a connection to the script; none: the kernel's
    // answer (tests give their own).
    LoopbackPeerLookup listenerLookup;
};

}  // namespace melko
