// The fan-out's bounds, on real loopback connections: a few subscribers, all of
// this user's; a subscriber that takes nothing is dropped with its queue, one that
// is only given nothing is kept; running out of descriptors, or a peer's user that
// cannot be told, pauses accepting and never ends the broker; every refusal is
// logged at once, with a count each second while they go on.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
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
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramBroker.h"
#include "Analyzer/SpectrumDatagramBrokerClient.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Support/Clock.h"
#include "Support/Descriptor.h"
#include "common/LogCapture.h"
#include "fakes/HoldGate.h"
#include "common/Sanitizers.h"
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
#ifdef MELKO_UNDER_ASAN
    // The sanitizers' runtime tests memory through a pipe it opens: with every
    // descriptor taken its type checks fail in the accepting thread, which says
    // nothing of the program.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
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

// A start with room for its socket and none for its wake-up event says the limit,
// with how much of it is used, not that the port could not be listened on.
TEST(SpectrumDatagramBrokerBounds, AStartWithoutADescriptorForItsEventNamesTheLimit) {
    SpectrumDatagramBroker broker(test::freeTcpPort());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    ::close(taken.back());  // room for the listening socket only
    taken.pop_back();
    const bool started = broker.start();
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    const std::string error = broker.lastStartError().value_or("");
    EXPECT_TRUE(error.starts_with("Failed to make the analyzer broker's wake-up event: too many open files ("))
        << error;
}

struct Subscriber {
    std::shared_ptr<SpectrumBuffer> buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    std::shared_ptr<TimeSeriesStore> store = std::make_shared<TimeSeriesStore>();
    std::shared_ptr<SpectrumDatagramProcessor> processor = std::make_shared<SpectrumDatagramProcessor>(buffer, store);
    SpectrumDatagramBrokerClient client;
    explicit Subscriber(std::uint16_t port) : client(port, processor) {}
};

// Connections whose programs closed them before their user was asked count for
// nothing: refused, never a subscriber, never a place taken; the real subscriber
// is served throughout, and one that comes after them too. (Closing sockets are
// listed under uid 0: run as root, the broker must not take them for its own.)
TEST(SpectrumDatagramBrokerBounds, ConnectionsClosedAtOnceNeverCount) {
    // The kernel's answers held back while the test closes connections: what a
    // loaded machine's accepting thread sees when it comes to them late.
    test::HoldGate gate(60s);
    SpectrumBrokerLimits limits;
    limits.subscribers = 4;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits,
                                  [&gate, peers = std::make_shared<LoopbackPeers>()](int socket) {
                                      gate.pass();
                                      return peers->peerOf(socket);
                                  });
    ASSERT_TRUE(broker.start());
    test::LogCapture log;
    Subscriber real(broker.port());
    ASSERT_TRUE(real.client.start()) << real.client.lastStartError().value_or("");
    gate.hold();
    // Fewer than the listening socket's queue takes while nothing is accepted.
    constexpr int flood = 100;
    for (int i = 0; i < flood; ++i) {
        Connection closing(broker.port());
        ASSERT_TRUE(closing.fd.valid()) << std::strerror(errno);
        if (i % 2) {
            const linger now{1, 0};  // half of them with a reset
            ::setsockopt(closing.fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
    }
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().connectionsRefused == flood; }, 30s))
        << broker.stats().connectionsRefused;
    EXPECT_EQ(broker.stats().subscribersAccepted, 1u);
    EXPECT_EQ(broker.stats().subscribers, 1);
    EXPECT_TRUE(log.contains("Analyzer broker refused a connection that its program had closed already"));
    Subscriber later(broker.port());
    ASSERT_TRUE(later.client.start()) << later.client.lastStartError().value_or("");
    broker.publish(frame(1));
    ASSERT_TRUE(test::waitUntil([&] { return real.client.stats().frames == 1 && later.client.stats().frames == 1; }));
    EXPECT_TRUE(real.client.isRunning());
}

// A program whose user the kernel names as another's is refused, at once, with
// its uid; its connection is closed without a word.
TEST(SpectrumDatagramBrokerBounds, AProgramTheKernelNamesAnotherUsersIsRefused) {
    SpectrumDatagramBroker broker(test::freeTcpPort(), {}, [](int) { return LoopbackPeer::of(65534); });
    ASSERT_TRUE(broker.start());
    test::LogCapture log;
    Connection theirs(broker.port());
    const auto [bytes, ended] = theirs.read(10s);
    EXPECT_TRUE(bytes.empty() && ended) << bytes;
    EXPECT_EQ(broker.stats().connectionsRefused, 1u);
    EXPECT_EQ(broker.stats().subscribersAccepted, 0u);
    EXPECT_TRUE(log.contains("Analyzer broker refused a connection from a program of another user (uid 65534)"));
}

// A refusal is said when it happens; while more follow, how many came is said as
// each second ends, without waiting for another connection to come.
TEST(SpectrumDatagramBrokerBounds, RefusalsAreLoggedAtOnceWithACountEachSecond) {
    SpectrumDatagramBroker broker(test::freeTcpPort(), {}, [](int) { return LoopbackPeer::of(65534); });
    ASSERT_TRUE(broker.start());
    test::LogCapture log;
    constexpr int flood = 300;
    for (int i = 0; i < flood; ++i) Connection refused(broker.port());
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().connectionsRefused == flood; }, 30s));
    static const std::regex more(R"(refused (\d+) more connections from programs of another user \(uid 65534\))");
    const auto said = [&] {
        int total = log.count("Analyzer broker refused a connection from a program of another user (uid 65534)");
        for (const std::string& line : log.lines("more connections from programs of another user")) {
            std::smatch count;
            if (std::regex_search(line, count, more)) total += std::stoi(count[1]);
        }
        return total;
    };
    EXPECT_TRUE(test::waitUntil([&] { return said() == flood; }, 20s))
        << "waited 20 s for the refusals to be counted; said " << said();
    EXPECT_EQ(log.count("Analyzer broker refused a connection from a program of another user (uid 65534)"), 1);
}

// When a peer's user cannot be asked for, the connection is neither served nor
// refused: accepting pauses (said once), the connection is asked about again after
// the pause, and served once the answer comes.
TEST(SpectrumDatagramBrokerBounds, APeerWhoseUserCannotBeToldPausesAcceptingUntilItCan) {
    std::atomic<int> failing{5};
    SpectrumBrokerLimits limits;
    limits.acceptPause = 50ms;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits,
                                  [&failing, peers = std::make_shared<LoopbackPeers>()](int socket) {
                                      if (failing > 0) {
                                          --failing;
                                          return LoopbackPeer::failed(EMFILE);
                                      }
                                      return peers->peerOf(socket);
                                  });
    ASSERT_TRUE(broker.start());
    test::LogCapture log;
    Connection waiting(broker.port());
    EXPECT_EQ(waiting.read(10s, greeting.size()).first, greeting) << "served once its user could be told";
    EXPECT_EQ(broker.stats().lookupFailures, 5u);
    EXPECT_EQ(broker.stats().connectionsRefused, 0u);
    EXPECT_EQ(log.count("Analyzer broker cannot tell which user's program connected: errno 24"), 1);
    EXPECT_TRUE(log.contains("Analyzer broker accepting again after 5 failed tries"));
}

// Time as the broker reads it, moved only by the test.
class ManualClock : public Clock {
public:
    TimePoint now() const override { return m_now.load(); }
    std::chrono::milliseconds realInterval(Duration) const override { return 10ms; }
    void advance(Duration by) { m_now = m_now.load() + by; }

private:
    std::atomic<TimePoint> m_now{std::chrono::steady_clock::now()};
};

// The stall bound counts only while frames wait: a subscriber given nothing for
// many bounds is kept and takes the next frame; one that takes nothing of what
// waits for it is dropped once the bound has passed, not before.
TEST(SpectrumDatagramBrokerBounds, OnlyASubscriberWithFramesWaitingStallsAndOnlyPastTheBound) {
    const auto clock = std::make_shared<ManualClock>();
    ScopedClock installed(clock);
    SpectrumBrokerLimits limits;
    limits.pendingBytes = 256 * 1024 * 1024;
    limits.stall = 5s;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits);
    ASSERT_TRUE(broker.start());
    Subscriber quiet(broker.port());
    ASSERT_TRUE(quiet.client.start()) << quiet.client.lastStartError().value_or("");
    for (int i = 0; i < 24; ++i) {
        clock->advance(5s);
        test::spin(20ms);  // the bound's watch runs meanwhile
    }
    EXPECT_EQ(broker.stats().subscribersDropped, 0u) << "a subscriber given nothing was dropped";
    broker.publish(frame(0));
    ASSERT_TRUE(test::waitUntil([&] { return quiet.client.stats().frames == 1; }));

    Connection stalled(broker.port(), 4096);
    ASSERT_EQ(stalled.read(5s, greeting.size()).first, greeting);
    ASSERT_TRUE(test::waitUntil([&] { return broker.stats().subscribers == 2; }));
    // More than the kernel's buffers hold for it: frames wait in the broker.
    for (int i = 1; i <= 3000; ++i) broker.publish(frame(i));
    ASSERT_TRUE(test::waitUntil([&] { return quiet.client.stats().frames == 3001; }, 60s));
    clock->advance(4900ms);
    test::spin(200ms);
    EXPECT_EQ(broker.stats().subscribersDropped, 0u) << "dropped before its bound had passed";
    // The kernel may still take a few bytes as it packs the idle reader's queue,
    // which is progress: time goes on until the bound has passed since the last.
    for (int step = 0; step < 60 && broker.stats().subscribersDropped == 0; ++step) {
        clock->advance(200ms);
        test::waitUntil([&] { return broker.stats().subscribersDropped == 1; }, 100ms);
    }
    ASSERT_EQ(broker.stats().subscribersDropped, 1u) << "the stalled subscriber was not dropped";
    EXPECT_EQ(broker.stats().subscribers, 1);
    EXPECT_TRUE(quiet.client.isRunning());
}

// A flood of connections held open (this user's programs, beyond the limit, and
// ones that never read) while frames flow: every frame reaches the subscriber
// that reads, which is never dropped, and the idle ones go once they fall behind.
TEST(SpectrumDatagramBrokerBounds, AFloodOfHeldConnectionsHoldsNoFrameBack) {
    const SpectrumBrokerLimits limits;
    SpectrumDatagramBroker broker(test::freeTcpPort(), limits);
    ASSERT_TRUE(broker.start());
    raiseDescriptorLimit();
    Subscriber real(broker.port());
    ASSERT_TRUE(real.client.start()) << real.client.lastStartError().value_or("");
    std::vector<std::unique_ptr<Connection>> held;
    constexpr int count = 3000;
    constexpr int flood = 1100;
    for (int i = 0; i < count; ++i) {
        broker.publish(frame(i));
        if (i % 2 == 0 && static_cast<int>(held.size()) < flood) {
            held.push_back(std::make_unique<Connection>(broker.port(), 4096));
            ASSERT_TRUE(held.back()->fd.valid()) << std::strerror(errno);
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return real.client.stats().frames == count; }, 60s))
        << real.client.stats().frames;
    EXPECT_TRUE(real.client.isRunning()) << "the real subscriber was dropped";
    // Each held connection was served (up to the limit, its place freed once it
    // stalled) or refused.
    EXPECT_TRUE(test::waitUntil(
        [&] { return broker.stats().connectionsRefused + broker.stats().subscribersAccepted == flood + 1; }, 30s));
    EXPECT_LE(broker.stats().subscribers, limits.subscribers);
}

// A subscriber takes spectra only from a fan-out of its own user: whatever else
// listens on the port (and speaks the greeting) is refused before a datagram is
// read, and the refusal says why.
TEST(SpectrumDatagramBrokerClient, TakesNothingFromAFanOutThatIsNotItsUsers) {
    SpectrumDatagramBroker broker(test::freeTcpPort());
    ASSERT_TRUE(broker.start());
    const std::string where = "Analyzer broker on 127.0.0.1:" + std::to_string(broker.port());
    const struct {
        const char* what;
        LoopbackPeer answer;
        std::string error;
    } cases[] = {
        {"another user's", LoopbackPeer::of(65534),
         where + " is a program of another user (uid 65534); its spectra are not taken"},
        {"gone before it was asked", LoopbackPeer::none(),
         where + " closed the connection before its user could be told"},
        // The limit is named, with how much of it is used.
        {"not to be asked", LoopbackPeer::failed(EMFILE),
         "Could not tell whose analyzer broker listens on 127.0.0.1:" + std::to_string(broker.port()) +
             " (too many open files ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        Subscriber subscriber(0);
        SpectrumDatagramBrokerClient client(broker.port(), subscriber.processor, [&](int) { return c.answer; });
        EXPECT_FALSE(client.start());
        EXPECT_FALSE(client.isRunning());
        EXPECT_TRUE(client.lastStartError().value_or("").starts_with(c.error)) << client.lastStartError().value_or("");
        EXPECT_TRUE(log.contains("Analyzer broker client refused its fan-out: " + c.error));
        broker.publish(frame(1));
        test::spin(100ms);
        EXPECT_EQ(client.stats().frames, 0u);
    }
    // Its own user's fan-out, as the kernel tells it, is taken.
    Subscriber own(broker.port());
    EXPECT_TRUE(own.client.start()) << own.client.lastStartError().value_or("");
}

}  // namespace
}  // namespace melko
