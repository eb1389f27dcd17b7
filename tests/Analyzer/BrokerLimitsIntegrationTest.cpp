// The fan-out's bounds, on real loopback connections: a few subscribers, all of
// this user's; a subscriber that takes nothing is dropped with its queue; running
// out of descriptors pauses accepting and never ends the broker.

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AnalyzerSim.h"
#include "Analyzer/BrokerFraming.h"
#include "Analyzer/SpectrumDatagramBroker.h"
#include "Support/Descriptor.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

std::string frame(int i, std::size_t bins = 500) {
    return sim::buildDatagram("t" + std::to_string(i % 40), static_cast<float>(i), std::vector<float>(bins, 0.001f));
}

// A plain connection to the broker, read only when asked.
struct Connection {
    UniqueFd fd;
    explicit Connection(std::uint16_t port, int receiveBuffer = 0)
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    }
    // What arrives within `wait` once the first byte came (or the end): the bytes,
    // and whether the stream ended.
    std::pair<std::string, bool> read(std::chrono::milliseconds wait, std::size_t atMost = 1 << 20) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (got.size() < atMost && waitForDescriptor(fd.get(), POLLIN, deadline)) {
            char buffer[65536];
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return {got, true};
            got.append(buffer, size_t(n));
        }
        return {got, false};
    }
};

const std::string greeting(BrokerFraming::greeting.data(), BrokerFraming::greeting.size());

TEST(SpectrumDatagramBrokerBounds, ServesAFewSubscribersAndClosesTheRestAtOnce) {
    SpectrumBrokerLimits limits;
    limits.subscribers = 3;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits);
    ASSERT_TRUE(broker.start());
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < 10; ++i) connections.push_back(std::make_unique<Connection>(broker.port()));
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().connectionsRefused == 7; }, 20s))
        << broker.stats().connectionsRefused;
    int greeted = 0;
    for (auto& connection : connections) {
        const auto [bytes, ended] = connection->read(2s, greeting.size());
        if (bytes == greeting) ++greeted;
        else EXPECT_TRUE(bytes.empty() && ended) << "a refused connection is closed without a word";
    }
    EXPECT_EQ(greeted, 3);
    EXPECT_EQ(broker.stats().subscribers, 3);

    // A place that comes free is served again.
    for (auto& connection : connections)
        if (connection->read(100ms).second == false) {
            connection.reset();
            break;
        }
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().subscribers == 2; }, 20s));
    Connection next(broker.port());
    EXPECT_EQ(next.read(5s, greeting.size()).first, greeting);
    EXPECT_EQ(broker.stats().subscribers, 3);
}

// The queue bound is far off; only the time without progress drops it.
TEST(SpectrumDatagramBrokerBounds, ASubscriberThatTakesNothingIsDroppedWithItsQueue) {
    SpectrumBrokerLimits limits;
    limits.pendingBytes = 256 * 1024 * 1024;
    limits.stall = 300ms;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits);
    ASSERT_TRUE(broker.start());
    Connection idle(broker.port(), 4096);
    ASSERT_EQ(idle.read(5s, greeting.size()).first, greeting);
    // More than the kernel's buffers take for a socket: some of it waits in the broker.
    for (int i = 0; i < 6000; ++i) broker.publish(frame(i));
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().subscribersDropped == 1; }, 30s))
        << "waited 30 s for the idle subscriber to be dropped";
    EXPECT_EQ(broker.stats().subscribers, 0);
    // What was queued for it is gone: it reads what the kernel held, then the end.
    std::size_t received = 0;
    for (;;) {
        const auto [bytes, ended] = idle.read(5s);
        received += bytes.size();
        if (ended || bytes.empty()) {
            EXPECT_TRUE(ended) << "the dropped subscriber's stream ends";
            break;
        }
    }
    EXPECT_LT(received, 6000u * frame(0).size());
}

// Run as nobody by the test below: connects and says what came.
TEST(SpectrumDatagramBrokerForeignUser, Connects) {
    const QString port = qEnvironmentVariable("MELKO_BROKER_PROBE_PORT");
    if (port.isEmpty()) GTEST_SKIP() << "runs inside AnotherUsersProgramIsRefused";
    Connection connection(static_cast<std::uint16_t>(port.toInt()));
    ASSERT_TRUE(connection.fd.valid()) << std::strerror(errno);
    const auto [bytes, ended] = connection.read(10s);
    EXPECT_TRUE(bytes.empty()) << "another user's program heard: " << bytes;
    EXPECT_TRUE(ended);
}

TEST(SpectrumDatagramBrokerBounds, AnotherUsersProgramIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: runs as root, who becomes nobody through setpriv";
    SpectrumDatagramBroker broker(test::freeTcpPort());
    ASSERT_TRUE(broker.start());
    test::LogCapture log;
    const test::Probe probe = test::runProbe(QStringLiteral("SpectrumDatagramBrokerForeignUser.Connects"),
                                             "MELKO_BROKER_PROBE_PORT", QString::number(broker.port()), true, 60s);
    if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_TRUE(probe.ended) << "waited 60 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
    EXPECT_EQ(broker.stats().connectionsRefused, 1u);
    EXPECT_EQ(broker.stats().subscribersAccepted, 0u);
    EXPECT_TRUE(log.contains("Analyzer broker refused a connection from a program of another user (uid 65534)"));
    // This user's programs are still served.
    Connection own(broker.port());
    EXPECT_EQ(own.read(5s, greeting.size()).first, greeting);
}

// Every descriptor of the process taken: the connection waits in the kernel's
// queue, the failure is said once, accepting pauses instead of spinning, and the
// connection is served once descriptors come free.
TEST(SpectrumDatagramBrokerBounds, RunningOutOfDescriptorsPausesAcceptingAndNeverEndsIt) {
    SpectrumBrokerLimits limits;
    limits.acceptPause = 100ms;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits);
    ASSERT_TRUE(broker.start());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A low limit, so that taking every descriptor is quick.
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    test::LogCapture log;
    std::vector<int> taken;
    const auto release = [&] {
        for (int fd : taken) ::close(fd);
        taken.clear();
    };
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    // Room for the connecting end only.
    ::close(taken.back());
    taken.pop_back();
    Connection waiting(broker.port());
    const bool connected = waiting.fd.valid();
    const bool failed = test::waitUntil([&] { return broker.stats().acceptFailures >= 1; }, 20s);
    test::spin(1s);
    const auto failures = broker.stats().acceptFailures;
    release();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(failed) << "the accept never failed";
    // A pause of 100 ms: about ten tries in a second, never a spin.
    EXPECT_LT(failures, 40u);
    EXPECT_EQ(log.count("Analyzer broker accept failed"), 1);
    EXPECT_EQ(waiting.read(10s, greeting.size()).first, greeting) << "served once descriptors came free";
    EXPECT_TRUE(broker.isRunning());
}

}  // namespace
}  // namespace melko
