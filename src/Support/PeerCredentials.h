#pragma once
// Which user runs the program at the other end of a local connection. A local
// (Unix-domain) socket carries its peer's credentials; a TCP connection over the
// loopback interface does not, so its peer's socket is looked up in the kernel's
// table of TCP sockets (/proc/net/tcp and tcp6 on Linux), where the user that made
// it is listed beside its addresses.

#include <optional>
#include <string>

#include <sys/types.h>

namespace melko {

// The user of the process at the other end of a connected local socket.
std::optional<uid_t> localPeerUser(int socket);

// The table of TCP sockets, read once: the users of the peers of several
// connections accepted together cost one read.
class LoopbackPeers {
public:
    // `tables`: the files to read, by default the system's (tests give their own).
    explicit LoopbackPeers(std::string tcp = "/proc/net/tcp", std::string tcp6 = "/proc/net/tcp6");

    // The user that made the socket at the other end of the connected TCP socket
    // `socket`: none when the peer's socket is not in the table (it has gone, or it
    // lives where this process cannot see it). Reads the table again once when the
    // peer is not in the copy it holds.
    std::optional<uid_t> peerUser(int socket);

private:
    void read();
    std::optional<uid_t> find(const std::string& local, const std::string& remote, bool v6) const;

    std::string m_tcpPath;
    std::string m_tcp6Path;
    bool m_read = false;
    std::string m_tcp;
    std::string m_tcp6;
};

}  // namespace melko
