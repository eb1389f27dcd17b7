#include "Support/PeerCredentials.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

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

std::string wholeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An address and port as the kernel's table writes them: each 32-bit word of the
// address as it lies in memory, in upper-case hex, then ":" and the port in hex.
std::string tableAddress(const sockaddr_storage& address, bool asV6) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::uint32_t word = 0;
        std::memcpy(&word, &v4.sin_addr, sizeof word);
        // An IPv6 socket that reached this IPv4 one sees it as ::ffff:a.b.c.d.
        if (asV6) {
            const std::uint32_t mapped[4] = {0, 0, htonl(0xffff), word};
            return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", mapped[0], mapped[1], mapped[2], mapped[3],
                               ntohs(v4.sin_port));
        }
        return fmt::format("{:08X}:{:04X}", word, ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4];
    std::memcpy(words, &v6.sin6_addr, sizeof words);
    return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", words[0], words[1], words[2], words[3], ntohs(v6.sin6_port));
}

}  // namespace

LoopbackPeers::LoopbackPeers(std::string tcp, std::string tcp6)
    : m_tcpPath(std::move(tcp)), m_tcp6Path(std::move(tcp6)) {}

void LoopbackPeers::read() {
    m_tcp = wholeFile(m_tcpPath);
    m_tcp6 = wholeFile(m_tcp6Path);
    m_read = true;
}

std::optional<uid_t> LoopbackPeers::find(const std::string& local, const std::string& remote, bool v6) const {
    std::istringstream lines(v6 ? m_tcp6 : m_tcp);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, from, to, state, queues, timer, retransmits, user;
        if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> user)) continue;
        if (from != local || to != remote) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(user.c_str(), &end, 10);
        if (end == user.c_str() || *end != '\0') return std::nullopt;
        return static_cast<uid_t>(value);
    }
    return std::nullopt;
}

std::optional<uid_t> LoopbackPeers::peerUser(int socket) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t size = sizeof ours;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&ours), &size) != 0) return std::nullopt;
    size = sizeof theirs;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return std::nullopt;
    if (ours.ss_family != theirs.ss_family || (ours.ss_family != AF_INET && ours.ss_family != AF_INET6))
        return std::nullopt;
    // An IPv6 socket that reached an IPv4 one sees it as ::ffff:a.b.c.d; the other
    // end lists it in the IPv4 table.
    const auto unmapped = [](const sockaddr_storage& address) -> std::optional<sockaddr_storage> {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (address.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return std::nullopt;
        sockaddr_storage plain{};
        auto& v4 = reinterpret_cast<sockaddr_in&>(plain);
        v4.sin_family = AF_INET;
        v4.sin_port = v6.sin6_port;
        std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], sizeof v4.sin_addr);
        return plain;
    };
    // The peer's own socket: its local address is our remote one, and the other way round.
    const auto look = [&]() -> std::optional<uid_t> {
        if (auto user = find(tableAddress(theirs, false), tableAddress(ours, false), ours.ss_family == AF_INET6))
            return user;
        if (ours.ss_family == AF_INET) return find(tableAddress(theirs, true), tableAddress(ours, true), true);
        const auto theirsV4 = unmapped(theirs), oursV4 = unmapped(ours);
        if (theirsV4 && oursV4) return find(tableAddress(*theirsV4, false), tableAddress(*oursV4, false), false);
        return std::nullopt;
    };
    if (m_read)
        if (auto user = look()) return user;
    read();
    return look();
}

}  // namespace melko
