#include "Support/PeerCredentials.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

namespace melko {

std::optional<uid_t> localPeerUser(int socket) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(socket, &user, &group) != 0) return std::nullopt;
    return user;
#endif
}

namespace {

using Endpoint = LoopbackPeers::Endpoint;

// IPv4 as IPv6 maps it, so that both sides of a mixed connection compare alike.
Endpoint endpointOfStorage(const sockaddr_storage& address) {
    Endpoint end;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end.address[10] = 0xff;
        end.address[11] = 0xff;
        std::memcpy(&end.address[12], &v4.sin_addr, 4);
        end.port = ntohs(v4.sin_port);
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.address.data(), &v6.sin6_addr, 16);
        end.port = ntohs(v6.sin6_port);
    }
    return end;
}

bool isMapped(const Endpoint& end) {
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(end.address.data(), prefix, sizeof prefix) == 0;
}

}  // namespace

LoopbackPeers::Endpoint LoopbackPeers::endpointOf(const sockaddr_in& address) {
    sockaddr_storage storage{};
    std::memcpy(&storage, &address, sizeof address);
    return endpointOfStorage(storage);
}

namespace {

bool isUnspecified(const Endpoint& end) {
    static constexpr std::array<std::uint8_t, 16> any{};
    static constexpr std::array<std::uint8_t, 16> anyMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    return end.address == any || end.address == anyMapped;
}

}  // namespace

LoopbackPeer LoopbackPeers::judgeSender(const Record& record, const Endpoint& sender, const Endpoint& receiver) {
    // The kernel finds the socket that would take a datagram from the receiver: one
    // bound to the sender's port, on its address or on all, and connected to nothing
    // or to the receiver. A socket without a process has nobody left to trust.
    if (record.local.port != sender.port) return LoopbackPeer::none();
    if (record.local.address != sender.address && !isUnspecified(record.local)) return LoopbackPeer::none();
    const bool unconnected = record.remote.port == 0 && isUnspecified(record.remote);
    if (!unconnected && record.remote != receiver) return LoopbackPeer::none();
    if (record.inode == 0) return LoopbackPeer::none();
    return LoopbackPeer::of(record.user);
}

LoopbackPeer LoopbackPeers::judge(const Record& record, const Endpoint& peer, const Endpoint& ours) {
    // The kernel may answer with another socket on the peer's port (a listener there)
    // once the peer's own has gone, and a closed socket keeps its row a while, under
    // no process's user: neither is the program that connected.
    if (record.local != peer || record.remote != ours) return LoopbackPeer::none();
    if (record.state != TCP_ESTABLISHED || record.inode == 0) return LoopbackPeer::none();
    return LoopbackPeer::of(record.user);
}

#ifdef __linux__

LoopbackPeers::LoopbackPeers() : m_query(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

LoopbackPeers::Found LoopbackPeers::ask(int protocol, int family, const Endpoint& local, const Endpoint& remote,
                                        Record* record, int* error) {
    // A failed question leaves the socket open: the next one may come when no
    // descriptor is left to open another (an answer still on its way is told apart
    // by its sequence number).
    const auto fail = [&](int code) {
        *error = code;
        return Found::failed;
    };
    if (!m_query.valid()) m_query.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!m_query.valid()) return fail(errno);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No dump: the kernel looks up the one socket of these addresses and ports.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++m_sequence;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    request.body.idiag_states = ~0u;
    // UDP's lookup reads the pair as a datagram's source and destination: the
    // sought socket's own end goes second.
    const bool udp = protocol == IPPROTO_UDP;
    const Endpoint& first = udp ? remote : local;
    const Endpoint& second = udp ? local : remote;
    request.body.id.idiag_sport = htons(first.port);
    request.body.id.idiag_dport = htons(second.port);
    if (family == AF_INET) {
        std::memcpy(request.body.id.idiag_src, &first.address[12], 4);
        std::memcpy(request.body.id.idiag_dst, &second.address[12], 4);
    } else {
        std::memcpy(request.body.id.idiag_src, first.address.data(), 16);
        std::memcpy(request.body.id.idiag_dst, second.address.data(), 16);
    }
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent =
            ::sendto(m_query.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return fail(sent < 0 ? errno : EIO);
    // The kernel answers while it takes the question; the bound only guards a stuck socket.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        if (!waitForDescriptor(m_query.get(), POLLIN, deadline)) return fail(ETIMEDOUT);
        const ssize_t n = ::recv(m_query.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        const auto received = static_cast<std::size_t>(n);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= received;) {
            auto* message = reinterpret_cast<nlmsghdr*>(buffer + offset);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > received - offset) break;
            offset += NLMSG_ALIGN(message->nlmsg_len);
            if (message->nlmsg_seq != m_sequence) continue;  // an answer to an earlier question
            if (message->nlmsg_type == NLMSG_ERROR) {
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return fail(EIO);
                const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                if (code == 0) continue;
                if (code == ENOENT) return Found::none;
                *error = code;
                return Found::failed;
            }
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return fail(EIO);
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            const auto end = [&](const __be32* address, __be16 port) {
                sockaddr_storage storage{};
                if (found->idiag_family == AF_INET) {
                    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
                    v4.sin_family = AF_INET;
                    std::memcpy(&v4.sin_addr, address, 4);
                    v4.sin_port = port;
                } else {
                    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
                    v6.sin6_family = AF_INET6;
                    std::memcpy(&v6.sin6_addr, address, 16);
                    v6.sin6_port = port;
                }
                return endpointOfStorage(storage);
            };
            record->local = end(found->id.idiag_src, found->id.idiag_sport);
            record->remote = end(found->id.idiag_dst, found->id.idiag_dport);
            record->state = found->idiag_state;
            record->user = found->idiag_uid;
            record->inode = found->idiag_inode;
            record->cookie = (std::uint64_t(found->id.idiag_cookie[1]) << 32) | found->id.idiag_cookie[0];
            return Found::record;
        }
    }
}

namespace {

// Both ends of a connected TCP socket, and the family the kernel files the
// connection under; or what to answer at once when the socket cannot say.
struct ConnectionEnds {
    Endpoint peer;
    Endpoint self;
    int family = AF_INET6;
    std::optional<LoopbackPeer> answer;
};

ConnectionEnds connectionEnds(int socket) {
    ConnectionEnds ends;
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t size = sizeof ours;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&ours), &size) != 0) {
        ends.answer = LoopbackPeer::failed(errno);
        return ends;
    }
    size = sizeof theirs;
    // A connection already reset has no peer left.
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) {
        ends.answer = errno == ENOTCONN ? LoopbackPeer::none() : LoopbackPeer::failed(errno);
        return ends;
    }
    if (ours.ss_family != theirs.ss_family || (ours.ss_family != AF_INET && ours.ss_family != AF_INET6)) {
        ends.answer = LoopbackPeer::failed(EAFNOSUPPORT);
        return ends;
    }
    ends.peer = endpointOfStorage(theirs);
    ends.self = endpointOfStorage(ours);
    // The kernel finds an IPv4 connection by its IPv4 addresses, whichever family
    // the socket at either end has.
    ends.family = isMapped(ends.peer) && isMapped(ends.self) ? AF_INET : AF_INET6;
    return ends;
}

}  // namespace

LoopbackPeer LoopbackPeers::peerOf(int socket) {
    const ConnectionEnds ends = connectionEnds(socket);
    if (ends.answer) return *ends.answer;
    const Endpoint& peer = ends.peer;
    const Endpoint& self = ends.self;
    const int family = ends.family;
    Record record;
    int error = 0;
    switch (ask(IPPROTO_TCP, family, peer, self, &record, &error)) {
    case Found::record: return judge(record, peer, self);
    case Found::failed: return LoopbackPeer::failed(error);
    case Found::none: break;
    }
    // Nothing there: the peer has gone, unless the kernel cannot find sockets at all
    // (its diagnostics are missing), which our own socket, surely there, tells.
    switch (ask(IPPROTO_TCP, family, self, peer, &record, &error)) {
    case Found::record: return LoopbackPeer::none();
    case Found::failed: return LoopbackPeer::failed(error);
    case Found::none: return LoopbackPeer::failed(ENOENT);
    }
    return LoopbackPeer::failed(EIO);
}

LoopbackPeer LoopbackPeers::listenerOf(int socket) {
    const ConnectionEnds ends = connectionEnds(socket);
    if (ends.answer) return *ends.answer;
    const Endpoint& peer = ends.peer;
    const Endpoint& self = ends.self;
    const int family = ends.family;
    Record record;
    int error = 0;
    // The connection's other end: made from the listener and taking its user, also
    // while it waits to be accepted (no process holds it yet).
    switch (ask(IPPROTO_TCP, family, peer, self, &record, &error)) {
    case Found::record:
        if (record.local == peer && record.remote == self) {
            if (record.state == TCP_ESTABLISHED) return LoopbackPeer::of(record.user);
            // Still being set up: its listener answers below. Closing: nobody serves.
            if (record.state != TCP_SYN_RECV) return LoopbackPeer::none();
        }
        break;
    case Found::failed: return LoopbackPeer::failed(error);
    case Found::none: break;
    }
    // The listener itself, found by its port alone.
    Endpoint anywhere;
    if (family == AF_INET) anywhere.address[10] = anywhere.address[11] = 0xff;
    switch (ask(IPPROTO_TCP, family, peer, anywhere, &record, &error)) {
    case Found::record:
        if (record.state == TCP_LISTEN && record.local.port == peer.port && record.inode != 0)
            return LoopbackPeer::of(record.user);
        return LoopbackPeer::none();
    case Found::failed: return LoopbackPeer::failed(error);
    case Found::none: return LoopbackPeer::none();
    }
    return LoopbackPeer::failed(EIO);
}

LoopbackPeers::Sender LoopbackPeers::udpSender(const Endpoint& sender, const Endpoint& receiver) {
    const int family = isMapped(sender) && isMapped(receiver) ? AF_INET : AF_INET6;
    Record record;
    int error = 0;
    switch (ask(IPPROTO_UDP, family, sender, receiver, &record, &error)) {
    case Found::record: {
        const LoopbackPeer owner = judgeSender(record, sender, receiver);
        return {owner, owner.kind == LoopbackPeer::Kind::user ? record.cookie : 0};
    }
    case Found::failed: return {LoopbackPeer::failed(error), 0};
    case Found::none: break;
    }
    // Nothing there: the sender has gone, unless the kernel cannot find UDP sockets
    // at all, which the receiver's own socket, surely there, tells.
    switch (ask(IPPROTO_UDP, family, receiver, sender, &record, &error)) {
    case Found::record: return {LoopbackPeer::none(), 0};
    case Found::failed: return {LoopbackPeer::failed(error), 0};
    case Found::none: return {LoopbackPeer::failed(ENOENT), 0};
    }
    return {LoopbackPeer::failed(EIO), 0};
}

LoopbackPeer LoopbackPeers::udpPortHolder(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const Endpoint local = endpointOf(address);
    // As a datagram from the discard port would find it.
    address.sin_port = htons(9);
    const Endpoint from = endpointOf(address);
    Record record;
    int error = 0;
    switch (ask(IPPROTO_UDP, AF_INET, local, from, &record, &error)) {
    case Found::record:
        if (record.local.port == port && record.inode != 0) return LoopbackPeer::of(record.user);
        return LoopbackPeer::none();
    case Found::failed: return LoopbackPeer::failed(error);
    case Found::none: return LoopbackPeer::none();
    }
    return LoopbackPeer::failed(EIO);
}

#else

LoopbackPeers::LoopbackPeers() = default;

LoopbackPeers::Found LoopbackPeers::ask(int, int, const Endpoint&, const Endpoint&, Record*, int* error) {
    *error = ENOSYS;
    return Found::failed;
}

LoopbackPeer LoopbackPeers::peerOf(int) {
    return LoopbackPeer::failed(ENOSYS);
}

LoopbackPeer LoopbackPeers::listenerOf(int) {
    return LoopbackPeer::failed(ENOSYS);
}

LoopbackPeers::Sender LoopbackPeers::udpSender(const Endpoint&, const Endpoint&) {
    return {LoopbackPeer::failed(ENOSYS), 0};
}

LoopbackPeer LoopbackPeers::udpPortHolder(std::uint16_t) {
    return LoopbackPeer::failed(ENOSYS);
}

#endif

}  // namespace melko
