// The MCP process's analyzer input on real loopback sockets: own the port and
// serve the fan-out, or subscribe when someone else serves it; retry while the
// port is taken by a process that serves no fan-out.

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AnalyzerSim.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/TimeSeriesStore.h"
#include "MCP/StandaloneAnalyzerInput.h"
#include "common/TestSupport.h"

using namespace melko;
using namespace std::chrono_literals;

namespace {

// The storage behind one analyzer input. Each input under test gets its own, so that
// buffer->hasData() tells which of them received a frame. processor is declared last because its
// initializer uses the other two.
struct Stores {
    std::shared_ptr<SpectrumBuffer> buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    std::shared_ptr<TimeSeriesStore> series = std::make_shared<TimeSeriesStore>(StoreConfig{44100, 2048, 128, 10000});
    std::shared_ptr<SpectrumDatagramProcessor> processor = std::make_shared<SpectrumDatagramProcessor>(buffer, series);
};

StandaloneAnalyzerInput::Ports freePorts() {
    return {test::freeUdpPort(), test::freeTcpPort()};
}

// A plain UDP socket on the port, serving no fan-out: what a foreign program looks like.
class PortSquatter {
public:
    // If no socket can be had, the descriptor is -1, the bind fails as well, and bound() reports
    // it.
    explicit PortSquatter(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result is kept for the test to assert on, since ASSERT macros cannot be used in a
        // constructor.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortSquatter() { release(); }
    void release() {
        // Release may run twice, once from the test and once from the destructor. Setting the
        // descriptor to -1 stops the second call from closing a number the system may have given
        // to another socket.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool bound() const { return m_bound; }

private:
    int m_fd;
    bool m_bound = false;
};

// UDP gives no sign of delivery, so the tests call this inside a waitUntil condition and send
// again until a frame shows up.
void sendFrame(std::uint16_t port, const std::string& track) {
    sim::UdpSender& sender = sim::UdpSender::lasting(port);
    sender.send(sim::buildDatagram(track, 1.0f, sim::shapedSpectrum(128, 0.0001f, {{10, 0.01f}}),
                                   sim::loudnessMetadata(-14.0, track)));
}

}  // namespace

TEST(StandaloneAnalyzerInput, FirstOwnsThePortAndASecondSubscribes) {
    const auto ports = freePorts();
    Stores first;
    Stores second;
    StandaloneAnalyzerInput owner(first.processor, ports);
    ASSERT_TRUE(test::run(owner.start()));
    EXPECT_EQ(owner.modeDescription(), "UDP owner");
    EXPECT_TRUE(test::run(owner.start()));  // already running: nothing changes

    StandaloneAnalyzerInput subscriber(second.processor, ports);
    ASSERT_TRUE(test::run(subscriber.start()));
    EXPECT_EQ(subscriber.modeDescription(), "broker subscription");

    // Both see a frame the plug-in sends to the owner.
    ASSERT_TRUE(test::waitUntil([&] {
        // Sending from within the condition matters: a frame sent before the subscription is ready
        // is lost, and the next poll sends a fresh one.
        sendFrame(ports.udp, "Bass");
        return first.buffer->hasData() && second.buffer->hasData();
    }));

    subscriber.stop();
    EXPECT_FALSE(subscriber.isRunning());
    EXPECT_EQ(subscriber.modeDescription(), "stopped");
}

TEST(StandaloneAnalyzerInput, ForeignHolderFailsThenRetryTakesThePortWhenFreed) {
    // Program time runs 100 times faster, so a 5 s pause between attempts takes 50 ms and the 150
    // ms spin below has room for about three of them.
    ScopedClock fast(std::make_shared<ScaledClock>(100.0));
    const auto ports = freePorts();
    PortSquatter squatter(ports.udp);
    ASSERT_TRUE(squatter.bound());

    Stores stores;
    auto input = std::make_shared<StandaloneAnalyzerInput>(stores.processor, ports);
    EXPECT_FALSE(test::run(input->start()));
    EXPECT_FALSE(input->isRunning());
    EXPECT_FALSE(input->failureText().empty());

    // The returned task is not awaited. The retry carries on while spin and waitUntil run the
    // event loop, and it shares ownership of the input.
    StandaloneAnalyzerInput::retry(input, 5s);
    test::spin(150ms);  // a few failed attempts at 5 s of program time each
    EXPECT_FALSE(input->isRunning());

    squatter.release();
    // No second start() is needed; the retry already under way finds the port free.
    ASSERT_TRUE(test::waitUntil([&] { return input->isRunning(); }));
    EXPECT_EQ(input->modeDescription(), "UDP owner");
    input->stop();
}

TEST(StandaloneAnalyzerInput, SubscriberTakesThePortOverWhenItsSourceQuits) {
    const auto ports = freePorts();
    Stores first;
    Stores second;
    StandaloneAnalyzerInput owner(first.processor, ports);
    ASSERT_TRUE(test::run(owner.start()));
    auto subscriber = std::make_shared<StandaloneAnalyzerInput>(second.processor, ports);
    ASSERT_TRUE(test::run(subscriber->start()));
    ASSERT_EQ(subscriber->modeDescription(), "broker subscription");

    owner.stop();
    // The test does nothing to the subscriber here: losing its source is what makes it take the
    // port.
    ASSERT_TRUE(test::waitUntil([&] { return subscriber->modeDescription() == "UDP owner"; }));
    ASSERT_TRUE(test::waitUntil([&] {
        sendFrame(ports.udp, "Pad");
        return second.buffer->hasData();
    }));
    // No frame was sent until the owner had stopped, so the first store must still be empty; the
    // frames went to the new owner.
    EXPECT_FALSE(first.buffer->hasData());
    subscriber->stop();
}

TEST(StandaloneAnalyzerInput, LostSubscriptionRetriesWhileTheForeignHolderStays) {
    ScopedClock fast(std::make_shared<ScaledClock>(100.0));
    const auto ports = freePorts();
    Stores first;
    Stores second;
    StandaloneAnalyzerInput owner(first.processor, ports);
    ASSERT_TRUE(test::run(owner.start()));
    auto subscriber = std::make_shared<StandaloneAnalyzerInput>(second.processor, ports);
    ASSERT_TRUE(test::run(subscriber->start()));

    // The source quits and a program that serves no fan-out grabs the port
    // before the subscriber hears of it.
    owner.stop();
    // The bind follows stop() directly, with no wait in between that would give the subscriber a
    // turn to take the port first.
    PortSquatter squatter(ports.udp);
    ASSERT_TRUE(squatter.bound());
    ASSERT_TRUE(test::waitUntil([&] { return !subscriber->isRunning(); })) << "the subscription's loss noticed";
    test::spin(150ms);  // failed attempts at 5 s of program time each
    EXPECT_FALSE(subscriber->isRunning());

    squatter.release();
    ASSERT_TRUE(test::waitUntil([&] { return subscriber->isRunning(); }));
    EXPECT_EQ(subscriber->modeDescription(), "UDP owner");
    subscriber->stop();
}

TEST(StandaloneAnalyzerInput, StopEndsARetryUnderWay) {
    const auto ports = freePorts();
    PortSquatter squatter(ports.udp);
    Stores stores;
    auto input = std::make_shared<StandaloneAnalyzerInput>(stores.processor, ports);
    ASSERT_FALSE(test::run(input->start()));
    bool ended = false;
    // The input and the flag are passed as parameters instead of being captured. Parameters are
    // kept in the coroutine's frame, while captures would die with the temporary lambda at its
    // first suspension.
    auto retrying = [](std::shared_ptr<StandaloneAnalyzerInput> in, bool& done) -> QCoro::Task<void> {
        co_await StandaloneAnalyzerInput::retry(std::move(in), 60s);
        done = true;
    }(input, ended);
    input->stop();
    // The clock is not scaled here, so the pause would last a real minute. Ending within 2 s can
    // only come from stop().
    EXPECT_TRUE(test::waitUntil([&] { return ended; }, 2s));
}

TEST(StandaloneAnalyzerInput, PortsComeFromTheEnvironmentWhenWellFormed) {
    struct Case {
        const char* value;
        std::uint16_t udp;
        std::uint16_t broker;
    };
    // The pair is taken whole or not at all. A lone 4000 or a bad second half drops the good first
    // number too, and both defaults apply; 0 and 70000, which is beyond 65535, are refused as
    // ports.
    const Case cases[] = {
        {"", 9879, 9880},       {"4000,4001", 4000, 4001}, {"4000", 9879, 9880},
        {"4000,x", 9879, 9880}, {"0,4001", 9879, 9880},    {"70000,4001", 9879, 9880},
    };
    for (const auto& c : cases) {
        qputenv("MELKO_ANALYZER_PORTS", c.value);
        const auto ports = StandaloneAnalyzerInput::portsFromEnvironment();
        EXPECT_EQ(ports.udp, c.udp) << c.value;
        EXPECT_EQ(ports.broker, c.broker) << c.value;
    }
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests.
    qunsetenv("MELKO_ANALYZER_PORTS");
}
