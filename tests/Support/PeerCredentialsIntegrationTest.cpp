// Who is at the other end of a local connection: a Unix-domain pair carries it; a
// loopback TCP connection is found in the kernel's socket table, read here from the
// real table and from copies of it in which the peer belongs to someone else.

#include <fstream>
#include <regex>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include "Support/Descriptor.h"
#include "Support/PeerCredentials.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

struct LoopbackPair {
    UniqueFd listener, client, accepted;
    sockaddr_in address{};

    // `v6Client`: the client is an IPv6 socket reaching the IPv4 listener as ::ffff:127.0.0.1.
    explicit LoopbackPair(bool v6Client = false) {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener.get(), 4) ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        if (v6Client) {
            client.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = address.sin_port;
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
            if (::connect(client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) != 0) return;
        } else {
            client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        }
        accepted.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    bool ok() const { return accepted.valid(); }
};

std::string wholeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table with every socket's user column (the eighth) set to `user`.
std::string withUser(const std::string& table, const std::string& user) {
    std::istringstream lines(table);
    std::string line, out;
    std::getline(lines, line);
    out = line + "\n";
    static const std::regex columns(R"(^(\s*(?:\S+\s+){7})(\S+)(.*)$)");
    std::smatch parts;
    while (std::getline(lines, line))
        out += (std::regex_match(line, parts, columns) ? parts[1].str() + user + parts[3].str() : line) + "\n";
    return out;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(PeerCredentials, ALocalPairIsThisUsers) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd one(pair[0]), other(pair[1]);
    EXPECT_EQ(localPeerUser(one.get()), ::geteuid());
    EXPECT_EQ(localPeerUser(-1), std::nullopt);
}

TEST(PeerCredentials, TheUserOfALoopbackPeerIsTheOneInTheSocketTable) {
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "an IPv6 client" : "an IPv4 client");
        const LoopbackPair pair(v6);
        ASSERT_TRUE(pair.ok()) << std::strerror(errno);
        LoopbackPeers system;
        EXPECT_EQ(system.peerUser(pair.accepted.get()), ::geteuid());
        EXPECT_EQ(system.peerUser(pair.client.get()), ::geteuid());

        // The same table, every socket another user's: the peer is that user's, not ours.
        const std::string folder = test::home().toStdString();
        write(folder + "/tcp", withUser(wholeFile("/proc/net/tcp"), "65534"));
        write(folder + "/tcp6", withUser(wholeFile("/proc/net/tcp6"), "65534"));
        LoopbackPeers foreign(folder + "/tcp", folder + "/tcp6");
        EXPECT_EQ(foreign.peerUser(pair.accepted.get()), uid_t(65534));

        // A peer that is not in the table (gone, or out of sight) is nobody known.
        write(folder + "/empty", "  sl  local_address rem_address   st\n");
        LoopbackPeers empty(folder + "/empty", folder + "/empty");
        EXPECT_EQ(empty.peerUser(pair.accepted.get()), std::nullopt);
        // A damaged user column is no user.
        write(folder + "/damaged", withUser(wholeFile("/proc/net/tcp"), "x12"));
        write(folder + "/damaged6", withUser(wholeFile("/proc/net/tcp6"), "x12"));
        LoopbackPeers damaged(folder + "/damaged", folder + "/damaged6");
        EXPECT_EQ(damaged.peerUser(pair.accepted.get()), std::nullopt);
    }
    // Not a connected socket.
    LoopbackPeers system;
    EXPECT_EQ(system.peerUser(-1), std::nullopt);
}

}  // namespace
}  // namespace melko
