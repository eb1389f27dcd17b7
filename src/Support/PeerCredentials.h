#pragma once
// Which user runs the program at the other end of a local connection. A local
// (Unix-domain) socket carries its peer's credentials; a TCP connection over the
// loopback interface does not, so the kernel is asked about the peer's one socket,
// by the connection's addresses and ports, through its socket diagnostics (a
// netlink query that costs the same however many sockets the machine holds).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <netinet/in.h>
#include <sys/types.h>

#include "Support/Descriptor.h"

namespace melko {

// The user of the process at the other end of a connected local socket.
std::optional<uid_t> localPeerUser(int socket);

// What the kernel says of the socket at the other end of a loopback connection.
struct LoopbackPeer {
    enum class Kind {
        user,        // open and connected to us: `user` made it
        gone,        // closed, closing or no longer there: nobody is left to serve
        unknowable,  // the kernel could not be asked (`error`, an errno value): ask again later
    };
    Kind kind = Kind::unknowable;
    uid_t user = 0;
    int error = 0;

    static LoopbackPeer of(uid_t user) { return {Kind::user, user, 0}; }
    static LoopbackPeer none() { return {Kind::gone, 0, 0}; }
    static LoopbackPeer failed(int error) { return {Kind::unknowable, 0, error}; }
    bool operator==(const LoopbackPeer&) const = default;
};

// Who runs the program at the other end of a connected loopback TCP socket (tests
// give their own answers in place of the kernel's).
using LoopbackPeerLookup = std::function<LoopbackPeer(int socket)>;

// One thread's lookups: it holds one query socket, opened at once and kept through
// failed lookups, so that lookups go on when the process later runs out of
// descriptors.
class LoopbackPeers {
public:
    LoopbackPeers();

    // The peer of the connected TCP socket `socket`.
    LoopbackPeer peerOf(int socket);
    // Who holds the listening end of a TCP connection this program made (`socket`):
    // the socket that took the connection, or the listener it is queued at.
    LoopbackPeer listenerOf(int socket);

    // An end of a connection: IPv4 addresses as IPv6 maps them (::ffff:a.b.c.d).
    struct Endpoint {
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0;
        bool operator==(const Endpoint&) const = default;
    };
    static Endpoint endpointOf(const sockaddr_in& address);

    // The socket that sent a datagram from `sender` to ours at `receiver`; `socket`
    // tells one socket from a later one on the same port (the kernel's cookie).
    struct Sender {
        LoopbackPeer owner;
        std::uint64_t socket = 0;
        bool operator==(const Sender&) const = default;
    };
    Sender udpSender(const Endpoint& sender, const Endpoint& receiver);
    // Who holds the UDP port `port` of 127.0.0.1 (bound there or on every address).
    LoopbackPeer udpPortHolder(std::uint16_t port);

    // The kernel's record of the socket it found, as far as the lookup reads it.
    struct Record {
        Endpoint local;
        Endpoint remote;
        int state = 0;  // TCP_ESTABLISHED, ...
        uid_t user = 0;
        std::uint32_t inode = 0;  // 0: no process holds it (orphaned, or not yet accepted)
        std::uint64_t cookie = 0;
    };
    // What `record` says of the peer at `peer` of our socket at `ours`: only a socket
    // of exactly that connection, established and held by a process, counts.
    static LoopbackPeer judge(const Record& record, const Endpoint& peer, const Endpoint& ours);
    // What `record` says of the socket that sent from `sender` to `receiver`: only a
    // socket held by a process, bound to the sender's port (on its address or on
    // every one), and connected to nothing or to the receiver, counts.
    static LoopbackPeer judgeSender(const Record& record, const Endpoint& sender, const Endpoint& receiver);

private:
    enum class Found { record, none, failed };
    // The socket whose own end is `local` and whose other end is `remote` (for TCP,
    // a listener on `local` when no connection matches).
    Found ask(int protocol, int family, const Endpoint& local, const Endpoint& remote, Record* record, int* error);

    UniqueFd m_query;
    std::uint32_t m_sequence = 0;
};

}  // namespace melko
