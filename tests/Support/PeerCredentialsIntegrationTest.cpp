// Who is at the other end of a local connection: a Unix-domain pair carries it; a
// loopback TCP connection's peer is asked of the kernel, here on real sockets (a
// peer of this user's, one that has closed its end, a decoy of another user's on
// the same port) and on records of the kind the kernel answers with.

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "Support/Descriptor.h"
#include "Support/PeerCredentials.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
constexpr uid_t nobody = 65534;

sockaddr_in loopback(std::uint16_t port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

UniqueFd listenerOn() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback();
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0)
        listener.reset();
    return listener;
}

struct LoopbackPair {
    UniqueFd listener = listenerOn();
    UniqueFd client, accepted;

    // `v6Client`: the client is an IPv6 socket reaching the IPv4 listener as
    // ::ffff:127.0.0.1. `fromPort`: the client's own port, shared (address reuse).
    explicit LoopbackPair(bool v6Client = false, std::uint16_t fromPort = 0) {
        if (!listener.valid()) return;
        const std::uint16_t port = portOf(listener.get());
        if (v6Client) {
            client.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = htons(port);
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
            if (::connect(client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) != 0) return;
        } else {
            client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            int one = 1;
            ::setsockopt(client.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            const sockaddr_in from = loopback(fromPort);
            if (::bind(client.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return;
            const sockaddr_in to = loopback(port);
            if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
        }
        accepted.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    bool ok() const { return accepted.valid(); }
};

TEST(PeerCredentials, ALocalPairIsThisUsers) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd one(pair[0]), other(pair[1]);
    EXPECT_EQ(localPeerUser(one.get()), ::geteuid());
    EXPECT_EQ(localPeerUser(-1), std::nullopt);
}

TEST(PeerCredentials, ALoopbackPeerIsTheUserTheKernelNamesForItsOneSocket) {
    LoopbackPeers peers;
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "an IPv6 client" : "an IPv4 client");
        const LoopbackPair pair(v6);
        ASSERT_TRUE(pair.ok()) << std::strerror(errno);
        EXPECT_EQ(peers.peerOf(pair.accepted.get()), LoopbackPeer::of(::geteuid()));
        EXPECT_EQ(peers.peerOf(pair.client.get()), LoopbackPeer::of(::geteuid()));
    }
    EXPECT_EQ(peers.peerOf(-1), LoopbackPeer::failed(EBADF));
}

// Whether the kernel's table of TCP sockets holds one whose own port is `port`
// (a socket in time-wait included).
bool tcpRowOf(std::uint16_t port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray local = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + " ";
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && (fields[1] + " ").endsWith(local)) return true;
    }
    return false;
}

// A program that connected and closed at once has nobody behind its connection:
// its socket is closing (or gone), and a closing socket is no process's; one whose
// socket the kernel no longer holds at all (its last state cut short) is gone too,
// not a question the kernel cannot answer.
TEST(PeerCredentials, APeerThatHasClosedItsEndIsGone) {
    LoopbackPeers peers;
    enum class End { closed, reset, goneWhole };
    for (const End end : {End::closed, End::reset, End::goneWhole}) {
        SCOPED_TRACE(end == End::closed ? "closed" : end == End::reset ? "closed with a reset" : "gone whole");
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok()) << std::strerror(errno);
        const std::uint16_t peerPort = portOf(pair.client.get());
        if (end == End::reset) {
            const linger now{1, 0};
            ::setsockopt(pair.client.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        if (end == End::goneWhole) {
            // Its closing wait as short as the kernel lets it be (a second or less).
            const int second = 1;
            ASSERT_EQ(::setsockopt(pair.client.get(), IPPROTO_TCP, TCP_LINGER2, &second, sizeof second), 0);
        }
        pair.client.reset();
        if (end == End::goneWhole) {
            ASSERT_TRUE(test::waitUntil([&] { return !tcpRowOf(peerPort); }, 20s))
                << "waited for the kernel to let the peer's socket go";
            sockaddr_in still{};
            socklen_t size = sizeof still;
            ASSERT_EQ(::getpeername(pair.accepted.get(), reinterpret_cast<sockaddr*>(&still), &size), 0)
                << "our end still names the peer";
        }
        EXPECT_EQ(peers.peerOf(pair.accepted.get()), LoopbackPeer::none());
    }
}

// Only a record of exactly the asked connection, established and held by a
// process, names the peer: the kernel answers with a listener on the peer's port
// when the peer's socket has gone, and closed sockets keep rows under uid 0.
TEST(PeerCredentials, OnlyTheConnectionsOwnEstablishedSocketCounts) {
    using Endpoint = LoopbackPeers::Endpoint;
    const auto end = [](std::uint8_t last, std::uint16_t port) {
        Endpoint e;
        e.address[10] = e.address[11] = 0xff;
        e.address[12] = 127;
        e.address[15] = last;
        e.port = port;
        return e;
    };
    const Endpoint peer = end(1, 40000), ours = end(1, 9880);
    const auto record = [&](Endpoint local, Endpoint remote, int state, uid_t user, std::uint32_t inode) {
        return LoopbackPeers::Record{local, remote, state, user, inode};
    };
    const struct {
        const char* what;
        LoopbackPeers::Record record;
        LoopbackPeer expected;
    } cases[] = {
        {"the peer's socket, another user's", record(peer, ours, TCP_ESTABLISHED, nobody, 7), LoopbackPeer::of(nobody)},
        {"the peer's socket, root's", record(peer, ours, TCP_ESTABLISHED, 0, 7), LoopbackPeer::of(0)},
        {"a decoy from the peer's port to elsewhere", record(peer, end(1, 9881), TCP_ESTABLISHED, 0, 7),
         LoopbackPeer::none()},
        {"a decoy from the peer's port to another address", record(peer, end(2, 9880), TCP_ESTABLISHED, 0, 7),
         LoopbackPeer::none()},
        {"a listener on the peer's port", record(peer, Endpoint{}, TCP_LISTEN, 0, 7), LoopbackPeer::none()},
        {"another socket to us", record(end(1, 40001), ours, TCP_ESTABLISHED, 0, 7), LoopbackPeer::none()},
        {"the peer's socket in time-wait", record(peer, ours, TCP_TIME_WAIT, 0, 0), LoopbackPeer::none()},
        {"the peer's socket closing", record(peer, ours, TCP_FIN_WAIT1, nobody, 7), LoopbackPeer::none()},
        {"the peer's socket orphaned", record(peer, ours, TCP_ESTABLISHED, 0, 0), LoopbackPeer::none()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoopbackPeers::judge(c.record, peer, ours), c.expected);
    }
}

// Run as nobody by the test below: from the port it is given, to the one it is
// given, held until its input ends.
TEST(PeerCredentialsDecoy, Holds) {
    const QString ports = qEnvironmentVariable("MELKO_PEER_DECOY_PORTS");
    if (ports.isEmpty()) GTEST_SKIP() << "runs inside ADecoyOfAnotherUserOnThePeersPortIsNotThePeer";
    UniqueFd decoy(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(decoy.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in from = loopback(static_cast<std::uint16_t>(ports.section(',', 0, 0).toUInt()));
    ASSERT_EQ(::bind(decoy.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
    const sockaddr_in to = loopback(static_cast<std::uint16_t>(ports.section(',', 1, 1).toUInt()));
    ASSERT_EQ(::connect(decoy.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    std::printf("holding\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
}

// Another user's socket from the very port of this user's peer, connected
// elsewhere: asked by the whole connection, the peer is still this user's.
TEST(PeerCredentials, ADecoyOfAnotherUserOnThePeersPortIsNotThePeer) {
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs a second user: runs as root, who becomes nobody through setpriv";
    // The peer's port, taken first so the decoy can share it.
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in any = loopback();
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const std::uint16_t shared = portOf(probe.get());
    probe.reset();
    const LoopbackPair pair(false, shared);
    ASSERT_TRUE(pair.ok()) << std::strerror(errno);
    const UniqueFd elsewhere = listenerOn();
    QProcess decoy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MELKO_PEER_DECOY_PORTS"),
                       QStringLiteral("%1,%2").arg(shared).arg(portOf(elsewhere.get())));
    decoy.setProcessEnvironment(environment);
    decoy.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=PeerCredentialsDecoy.Holds")});
    ASSERT_TRUE(decoy.waitForStarted(10000));
    QByteArray said;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            said += decoy.readAllStandardOutput();
            return said.contains("holding") || decoy.state() == QProcess::NotRunning;
        },
        60s))
        << "waited 60 s for the decoy to connect";
    ASSERT_TRUE(said.contains("holding")) << said.toStdString();
    LoopbackPeers peers;
    EXPECT_EQ(peers.peerOf(pair.accepted.get()), LoopbackPeer::of(::geteuid()));
    decoy.closeWriteChannel();
    EXPECT_TRUE(decoy.waitForFinished(10000));
}

// Lookups go on when the process has no descriptor left: the query socket is
// opened when the lookups are made. Made at the limit, they say so, and answer
// once descriptors come free.
TEST(PeerCredentials, LookupsGoOnAtTheDescriptorLimitAndSayWhenTheyCannot) {
    const LoopbackPair pair;
    ASSERT_TRUE(pair.ok()) << std::strerror(errno);
    LoopbackPeers early;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    const int exhausted = errno;
    const LoopbackPeer atTheLimit = early.peerOf(pair.accepted.get());
    LoopbackPeers late;
    const LoopbackPeer lateAtTheLimit = late.peerOf(pair.accepted.get());
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(exhausted, EMFILE);
    EXPECT_EQ(atTheLimit, LoopbackPeer::of(::geteuid()));
    EXPECT_EQ(lateAtTheLimit, LoopbackPeer::failed(EMFILE));
    EXPECT_EQ(late.peerOf(pair.accepted.get()), LoopbackPeer::of(::geteuid()));
}

}  // namespace
}  // namespace melko
