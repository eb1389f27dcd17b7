// The DAW manager: each connection starts at most once, Logic's can be stopped and
// started again, and the first connection to each DAW is reported once. Logic runs
// on the in-memory MIDI loopback with a real surface client and transport.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "App/DAWManager.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/LoopbackMidiPort.h"
#include "common/TestSupport.h"
#include "fakes/StubTransport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// Counts what the manager asks of a transport, in order.
class CountingTransport : public test::StubTransport {
public:
    std::vector<std::string>* calls = nullptr;
    void connectAsync() override { calls->push_back("connect"); }
    void close() override { calls->push_back("close"); }
};

struct Stubbed {
    std::vector<std::string> abletonCalls, logicCalls;
    std::vector<DAW> reported;
    std::unique_ptr<DAWManager> manager;

    Stubbed() {
        auto ableton = std::make_shared<CountingTransport>();
        ableton->calls = &abletonCalls;
        auto logic = std::make_shared<CountingTransport>();
        logic->calls = &logicCalls;
        manager = std::make_unique<DAWManager>(std::make_unique<AbletonBackend>(ableton),
                                               std::make_unique<LogicBackend>(logic));
        manager->onFirstConnection = [this](DAW daw) { reported.push_back(daw); };
    }
};

TEST(DAWManager, StartsEachConnectionOnceAndLogicAgainAfterAStop) {
    Stubbed s;
    EXPECT_FALSE(s.manager->didStartAbletonConnect());
    s.manager->ensureAbletonConnected();
    s.manager->ensureAbletonConnected();
    EXPECT_EQ(s.abletonCalls, (std::vector<std::string>{"connect"}));

    s.manager->disconnectLogic();  // nothing started: nothing closed
    EXPECT_TRUE(s.logicCalls.empty());
    s.manager->ensureLogicConnected();
    s.manager->ensureLogicConnected();
    s.manager->disconnectLogic();
    s.manager->disconnectLogic();
    s.manager->ensureLogicConnected();
    EXPECT_EQ(s.logicCalls, (std::vector<std::string>{"connect", "close", "connect"}));
    EXPECT_TRUE(s.manager->didStartLogicConnect());
}

TEST(DAWManager, ReportsTheFirstLiveConnectionOnce) {
    Stubbed s;
    for (int i = 0; i < 3; ++i) s.manager->recordAbletonConnection();
    EXPECT_EQ(s.reported, (std::vector<DAW>{DAW::ableton}));
    EXPECT_TRUE(s.manager->didTrackAbletonConnection());
}

// Logic's surface on one end of the loopback, a stand-in Logic on the other.
struct LogicFixture : ::testing::Test {
    std::shared_ptr<LoopbackMidiPort> surfaceEnd, logicEnd;
    std::shared_ptr<LogicMCUClient> surface;
    std::shared_ptr<LogicTransport> transport;
    std::vector<DAW> reported;
    std::unique_ptr<DAWManager> manager;
    int heard = 0;

    void SetUp() override {
        std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair();
        logicEnd->start([](std::vector<std::uint8_t>) {});
        surface = std::make_shared<LogicMCUClient>(surfaceEnd);
        QObject::connect(surface.get(), &LogicMCUClient::ingested, [this] { ++heard; });
        transport = std::make_shared<LogicTransport>(surface);
        manager =
            std::make_unique<DAWManager>(std::make_unique<AbletonBackend>(std::make_shared<test::StubTransport>()),
                                         std::make_unique<LogicBackend>(transport));
        manager->onFirstConnection = [this](DAW daw) { reported.push_back(daw); };
    }
    // Logic speaks, and the surface has taken the message in: it counts as connected.
    void logicSpeaks() {
        const int before = heard;
        logicEnd->send(std::vector<std::uint8_t>{0x90, 0x5E, 0x7F});
        ASSERT_TRUE(test::waitUntil([&] { return heard > before; })) << "the surface taking Logic's message in";
        EXPECT_TRUE(transport->isConnected());
    }
};

TEST_F(LogicFixture, OneEventForLogicHoweverOftenItConnects) {
    manager->ensureLogicConnected();
    logicSpeaks();
    ASSERT_TRUE(test::waitUntil([&] { return !reported.empty(); })) << "the first connection's report";
    logicSpeaks();
    test::spin(50ms);
    EXPECT_EQ(reported, (std::vector<DAW>{DAW::logic}));
}

TEST_F(LogicFixture, AFirstConnectionAfterAStopIsNotReported) {
    manager->ensureLogicConnected();
    manager->disconnectLogic();  // ends the state stream the manager reads
    manager->ensureLogicConnected();
    logicSpeaks();
    test::spin(100ms);
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(manager->didTrackLogicConnection());
}

TEST_F(LogicFixture, AReleasedManagerReportsNothing) {
    manager->ensureLogicConnected();
    manager.reset();
    logicSpeaks();
    test::spin(100ms);
    EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace melko
