// Who is at the other end of a local connection: a Unix-domain pair carries it; a
// loopback TCP connection's peer, the listener a connection reached, and the
// socket a datagram came from are asked of the kernel, here on real sockets (of
// this user's, closed ones, others of another user's on the same ports) and on
// records of the kind the kernel answers with.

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

// Run as nobody by the tests below (MELKO_FOREIGN_SOCKET): "tcp-listen" listens on a
// port of 127.0.0.1, "udp-send:<port>" sends one datagram there; each says its port
// and holds its socket until its input ends.
TEST(PeerCredentialsForeignSocket, Holds) {
    const QString task = qEnvironmentVariable("MELKO_FOREIGN_SOCKET");
    if (task.isEmpty()) GTEST_SKIP() << "runs inside the tests of another user's sockets";
    UniqueFd socket;
    if (task == QStringLiteral("tcp-listen")) {
        socket = listenerOn();
        ASSERT_TRUE(socket.valid()) << std::strerror(errno);
    } else {
        socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in to = loopback(static_cast<std::uint16_t>(task.section(':', 1).toUInt()));
        ASSERT_EQ(::sendto(socket.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1)
            << std::strerror(errno);
    }
    std::printf("port %u\n", portOf(socket.get()));
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
}

// The probe above as nobody; `port` is what it said. Not started where the tests
// do not run as root.
class ForeignSocket {
public:
    explicit ForeignSocket(const QString& task) {
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MELKO_FOREIGN_SOCKET"), task);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("/usr/bin/setpriv"),
                        {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                         QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                         QStringLiteral("--gtest_filter=PeerCredentialsForeignSocket.Holds")});
        if (!m_process.waitForStarted(10000)) return;
        QByteArray said;
        test::waitUntil(
            [&] {
                said += m_process.readAllStandardOutput();
                return said.contains("port ") || m_process.state() == QProcess::NotRunning;
            },
            60s);
        const qsizetype at = said.indexOf("port ");
        if (at >= 0) port = static_cast<std::uint16_t>(said.mid(at + 5).split('\n').front().toUInt());
    }
    ~ForeignSocket() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) m_process.kill();
    }
    std::uint16_t port = 0;

private:
    QProcess m_process;
};

bool canBeAnotherUser() {
    return ::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"));
}

// What listens at the other end of a connection made here: the user of the socket
// that took it, or of the listener it waits at; nobody once the listener has gone.
TEST(PeerCredentials, AListenerIsTheUserOfTheSocketThatTookTheConnection) {
    LoopbackPeers peers;
    {
        const UniqueFd listener = listenerOn();
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in to = loopback(portOf(listener.get()));
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        EXPECT_EQ(peers.listenerOf(client.get()), LoopbackPeer::of(::geteuid())) << "queued, not yet accepted";
        const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_EQ(peers.listenerOf(client.get()), LoopbackPeer::of(::geteuid())) << "accepted";
    }
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok());
        pair.accepted.reset();
        pair.listener.reset();
        EXPECT_EQ(peers.listenerOf(pair.client.get()), LoopbackPeer::none()) << "closed by the listening side";
    }
    if (!canBeAnotherUser()) {
        std::printf("another user's listener needs a second user: runs as root, who becomes nobody\n");
        return;
    }
    const ForeignSocket theirs(QStringLiteral("tcp-listen"));
    ASSERT_NE(theirs.port, 0) << "waited 60 s for nobody's listener";
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = loopback(theirs.port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(peers.listenerOf(client.get()), LoopbackPeer::of(nobody));
}

// A datagram's sender is the user of the socket bound to its port, told apart from
// a later socket on the same port; a sender that has closed is nobody's.
TEST(PeerCredentials, ADatagramsSenderIsTheUserOfTheSocketThatSentIt) {
    LoopbackPeers peers;
    UniqueFd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = loopback();
    ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    at = loopback(portOf(receiver.get()));
    const auto endpoint = [](const sockaddr_in& address) { return LoopbackPeers::endpointOf(address); };
    const auto receive = [&] {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        char byte;
        pollfd ready{receiver.get(), POLLIN, 0};
        ::poll(&ready, 1, 10000);
        ::recvfrom(receiver.get(), &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
        return from;
    };
    EXPECT_EQ(peers.udpPortHolder(portOf(receiver.get())), LoopbackPeer::of(::geteuid())) << "the port's holder";
    EXPECT_EQ(peers.udpPortHolder(test::freeUdpPort()), LoopbackPeer::none()) << "a free port";
    std::uint64_t first = 0;
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "an IPv6 sender" : "an IPv4 sender");
        UniqueFd sender(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (v6) {
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = at.sin_port;
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
            ASSERT_EQ(::sendto(sender.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 1);
        } else {
            ASSERT_EQ(::sendto(sender.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&at), sizeof at), 1);
        }
        const sockaddr_in from = receive();
        const LoopbackPeers::Sender found = peers.udpSender(endpoint(from), endpoint(at));
        EXPECT_EQ(found.owner, LoopbackPeer::of(::geteuid()));
        EXPECT_NE(found.socket, 0u);
        EXPECT_EQ(peers.udpSender(endpoint(from), endpoint(at)), found) << "asked again: the same socket";
        if (!v6) {
            first = found.socket;
            // The port given up and taken again: another socket.
            const std::uint16_t port = ntohs(from.sin_port);
            sender.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const sockaddr_in again = loopback(port);
            ASSERT_EQ(::bind(sender.get(), reinterpret_cast<const sockaddr*>(&again), sizeof again), 0);
            const LoopbackPeers::Sender next = peers.udpSender(endpoint(from), endpoint(at));
            EXPECT_EQ(next.owner, LoopbackPeer::of(::geteuid()));
            EXPECT_NE(next.socket, first);
        }
        sender.reset();
        EXPECT_EQ(peers.udpSender(endpoint(from), endpoint(at)).owner, LoopbackPeer::none()) << "closed";
    }
    if (!canBeAnotherUser()) {
        std::printf("another user's sender needs a second user: runs as root, who becomes nobody\n");
        return;
    }
    const ForeignSocket theirs(QStringLiteral("udp-send:%1").arg(portOf(receiver.get())));
    ASSERT_NE(theirs.port, 0) << "waited 60 s for nobody's datagram";
    const sockaddr_in from = receive();
    EXPECT_EQ(ntohs(from.sin_port), theirs.port);
    EXPECT_EQ(peers.udpSender(endpoint(from), endpoint(at)).owner, LoopbackPeer::of(nobody));
}

// Only a socket held by a process, on the sender's port and address (or every
// address), connected to nothing or to the receiver, sent the datagram.
TEST(PeerCredentials, OnlyASocketThatCouldHaveSentTheDatagramCounts) {
    using Endpoint = LoopbackPeers::Endpoint;
    const auto end = [](std::uint8_t last, std::uint16_t port) {
        Endpoint e;
        e.address[10] = e.address[11] = 0xff;
        e.address[12] = last ? 127 : 0;
        e.address[15] = last;
        e.port = port;
        return e;
    };
    const Endpoint sender = end(1, 40000), receiver = end(1, 9879), nothing = end(0, 0);
    const auto record = [](Endpoint local, Endpoint remote, uid_t user, std::uint32_t inode) {
        return LoopbackPeers::Record{local, remote, 7, user, inode, 99};
    };
    const struct {
        const char* what;
        LoopbackPeers::Record record;
        LoopbackPeer expected;
    } cases[] = {
        {"bound to the sender's address", record(sender, nothing, nobody, 5), LoopbackPeer::of(nobody)},
        {"bound to every address", record(end(0, 40000), nothing, 1000, 5), LoopbackPeer::of(1000)},
        {"connected to the receiver", record(sender, receiver, 1000, 5), LoopbackPeer::of(1000)},
        {"connected elsewhere", record(sender, end(1, 9880), 1000, 5), LoopbackPeer::none()},
        {"another port", record(end(1, 40001), nothing, 1000, 5), LoopbackPeer::none()},
        {"another address", record(end(2, 40000), nothing, 1000, 5), LoopbackPeer::none()},
        {"held by no process", record(sender, nothing, 0, 0), LoopbackPeer::none()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoopbackPeers::judgeSender(c.record, sender, receiver), c.expected);
    }
}

// A lookup that fails keeps its query socket: the next one, with no descriptor left
// to open another, still answers. (At a limit of none, poll refuses the wait.)
TEST(PeerCredentials, AFailedLookupKeepsItsQuerySocket) {
    const LoopbackPair pair;
    ASSERT_TRUE(pair.ok()) << std::strerror(errno);
    LoopbackPeers peers;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    rlimit none = low;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
    const LoopbackPeer failed = peers.peerOf(pair.accepted.get());
    ::setrlimit(RLIMIT_NOFILE, &low);
    // A descriptor the failure gave up is taken too.
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    const LoopbackPeer after = peers.peerOf(pair.accepted.get());
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(failed.kind, LoopbackPeer::Kind::unknowable) << failed.error;
    EXPECT_EQ(after, LoopbackPeer::of(::geteuid())) << "the query socket went with the failed lookup";
}

}  // namespace
}  // namespace melko
