// The surface client over the in-memory loopback: the handshake, ingest order,
// the connection-state stream, and the simulated Logic driving the mirror.

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FakeLogic.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicMIDIError.h"
#include "Logic/LoopbackMidiPort.h"
#include "Logic/MCUButton.h"
#include "Logic/SysExAccumulator.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes query = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7};

// The client on one end of a loopback, and Logic's end recording what arrives.
struct ClientFixture : ::testing::Test {
    std::shared_ptr<LoopbackMidiPort> surfaceEnd, logicEnd;
    std::unique_ptr<LogicMCUClient> client;
    std::vector<Bytes> toLogic;
    int ingested = 0;

    void SetUp() override {
        std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair();
        logicEnd->start([this](std::vector<std::uint8_t> bytes) { toLogic.push_back(std::move(bytes)); });
        client = std::make_unique<LogicMCUClient>(surfaceEnd);
        QObject::connect(client.get(), &LogicMCUClient::ingested, [this] { ++ingested; });
        client->connect();
    }
    void fromLogic(const Bytes& bytes) {
        const int before = ingested;
        logicEnd->send(bytes);
        ASSERT_TRUE(test::waitUntil([&] { return ingested > before; })) << "the client taking Logic's message in";
    }
    // What the client sent reaches Logic's end a few event-loop turns later.
    void sentToLogic(std::size_t count) {
        ASSERT_TRUE(test::waitUntil([&] { return toLogic.size() >= count; }))
            << count << " messages at Logic's end, " << toLogic.size() << " there";
    }
    // Long enough for anything more to arrive, before a check that nothing did.
    void settle() { test::spin(20ms); }
};

TEST_F(ClientFixture, AnswersTheMainUnitsQueryOnce) {
    EXPECT_FALSE(client->isConnected());
    fromLogic(query);
    sentToLogic(1);
    settle();
    EXPECT_TRUE(client->isConnected());
    ASSERT_EQ(toLogic.size(), 1u);
    EXPECT_EQ(toLogic[0].size(), 18u);
    EXPECT_EQ(Bytes(toLogic[0].begin(), toLogic[0].begin() + 6), (Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x01}));
}

TEST_F(ClientFixture, AnswersASplitQueryAfterItsEnd) {
    fromLogic({0xF0, 0x00, 0x00, 0x66});
    settle();
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(toLogic.empty());
    fromLogic({0x14, 0x00, 0xF7});
    sentToLogic(1);
    settle();
    EXPECT_EQ(toLogic.size(), 1u);
}

TEST_F(ClientFixture, IgnoresTheExtendersQueryButCountsIt) {
    fromLogic({0xF0, 0x00, 0x00, 0x66, 0x15, 0x00, 0xF7});
    settle();
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(toLogic.empty());
    ASSERT_TRUE(client->secondsSinceLastInbound());
    EXPECT_GE(*client->secondsSinceLastInbound(), 0.0);
}

TEST_F(ClientFixture, AppliesSysExAndChannelMessagesOfOneDelivery) {
    Bytes packet = {0x90, 0x5E, 0x7F, 0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 'K',
                    'i',  'c',  'k',  ' ',  ' ',  ' ',  0xF7, 0xE8, 0x7F, 0x7F};
    fromLogic(packet);
    const LogicSurfaceModel mirror = client->mirror();
    EXPECT_EQ(mirror.trackName(0), "Kick");
    EXPECT_EQ(mirror.isPlaying(), true);
    EXPECT_EQ(mirror.faderValue(8), 16383);
    EXPECT_EQ(mirror.globalTrackNames().at(0), "Kick");
}

// A SysEx cut short, a note, then a tail that ends in F7: the note is applied, and
// the tail finishes nothing, so no display write joins the note's bytes into the
// track names.
TEST_F(ClientFixture, ANoteIsNeverJoinedOntoAnUnendedSysEx) {
    fromLogic({0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 'K', 'i', 'c', 'k',
               ' ',  ' ',  ' ',  'S',  'n',  'a',  'r',  'e', ' ', ' ', 0xF7});
    fromLogic({0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0x41, 0x41, 0x41, 0x41});
    fromLogic({0x90, 0x5E, 0x7F});
    fromLogic({0x42, 0x42, 0x42, 0xF7});
    const LogicSurfaceModel mirror = client->mirror();
    EXPECT_EQ(mirror.isPlaying(), true);
    EXPECT_EQ(mirror.trackName(0), "Kick");
    EXPECT_EQ(mirror.trackName(1), "Snare");
}

TEST_F(ClientFixture, SendsPressesFadersTicksAndBanks) {
    client->pressButton(94);
    client->sendVPot(0, 3);
    client->sendVPot(0, 0);
    client->setFader(8, 16383);
    client->mirror();
    client->setBankOffset(5);
    client->bank(false);
    EXPECT_EQ(client->mirror().bankOffset, 0);
    client->bank(true);
    EXPECT_EQ(client->mirror().bankOffset, 8);
    const std::vector<Bytes> expected = {{0x90, 0x5E, 0x7F}, {0x90, 0x5E, 0x00}, {0xB0, 0x10, 0x01}, {0xB0, 0x10, 0x01},
                                         {0xB0, 0x10, 0x01}, {0xE8, 0x7F, 0x7F}, {0x90, 46, 0x7F},   {0x90, 46, 0x00},
                                         {0x90, 47, 0x7F},   {0x90, 47, 0x00}};
    sentToLogic(expected.size());
    settle();
    EXPECT_EQ(toLogic, expected);
    EXPECT_THROW(client->sendVPot(8, 1), std::invalid_argument);
}

TEST_F(ClientFixture, ConnectionStateStreams) {
    ConnectionStateStream older = client->connectionStateStream();
    ConnectionStateStream stream = client->connectionStateStream();
    EXPECT_EQ(older.tryNext(), false);
    EXPECT_EQ(test::run(stream.next()), false);
    fromLogic(query);
    EXPECT_EQ(test::run(stream.next()), true);
    EXPECT_EQ(older.tryNext(), std::nullopt);  // only the newest stream hears later values

    ConnectionStateStream later = client->connectionStateStream();
    EXPECT_EQ(later.tryNext(), true);
    fromLogic(query);
    EXPECT_EQ(later.tryNext(), std::nullopt);  // true only at the first message

    client->close();
    EXPECT_EQ(test::run(later.next()), std::nullopt);
    EXPECT_TRUE(later.isFinished());
    EXPECT_FALSE(older.isFinished());
}

TEST_F(ClientFixture, CloseForgetsTheConnectionButKeepsTheMirror) {
    fromLogic({0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 'B', 'a', 's', 's', 0xF7});
    client->close();
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->secondsSinceLastInbound(), std::nullopt);
    EXPECT_EQ(client->mirror().trackName(0), "Bass");
    logicEnd->send(query);
    settle();
    EXPECT_FALSE(client->isConnected());  // the port is stopped

    client->connect();  // a later connect reopens the port
    ConnectionStateStream stream = client->connectionStateStream();
    EXPECT_EQ(stream.tryNext(), false);
    fromLogic(query);
    EXPECT_EQ(stream.tryNext(), true);
}

// A Logic that asks the device query sets the surface up anew and paints it whole
// after the answer; another host on the ports replaces the one before; the last
// one leaving takes its names along and disconnects: each time the mirror starts
// over, and the bank is no longer known to be placed.
TEST_F(ClientFixture, ANewLogicOrOneThatLeftLeavesNothingOfTheOneBefore) {
    const Bytes kick = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 'K', 'i', 'c', 'k', ' ', ' ', ' ', 0xF7};
    const Bytes muteOn = {0x90, MCUButton::mute(0), 0x7F};
    const auto painted = [&] {
        fromLogic(kick);
        fromLogic(muteOn);
        client->placeBank(8);
        ASSERT_EQ(client->mirror().globalTrackNames().size(), 0u);  // what came before the bank was known
        fromLogic(kick);
        ASSERT_EQ(client->mirror().globalTrackNames().at(8), "Kick");
        ASSERT_TRUE(client->bankPlaced());
    };
    const auto startedOver = [&](const char* after) {
        const LogicSurfaceModel mirror = client->mirror();
        EXPECT_TRUE(mirror.globalTrackNames().empty()) << after;
        EXPECT_EQ(mirror.trackName(0), std::nullopt) << after;
        EXPECT_EQ(mirror.muteLED(0), std::nullopt) << after;
        EXPECT_EQ(mirror.bankOffset, 0) << after;
        EXPECT_FALSE(client->bankPlaced()) << after;
    };

    painted();
    fromLogic(query);
    startedOver("a device query");
    EXPECT_TRUE(client->isConnected());

    painted();
    surfaceEnd->hostChanged({MCUMIDIPort::HostChange::Kind::replaced, "LogicB"});
    settle();
    startedOver("another host");
    EXPECT_TRUE(client->isConnected());

    painted();
    std::vector<bool> states;
    QObject::connect(client.get(), &LogicMCUClient::connectionStateChanged, [&](bool on) { states.push_back(on); });
    surfaceEnd->hostChanged({MCUMIDIPort::HostChange::Kind::left, "LogicB"});
    settle();
    startedOver("the host leaving");
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(states, std::vector<bool>{false});
    fromLogic(query);
    EXPECT_TRUE(client->isConnected()) << "Logic back once it talks";
}

// A flood of SysEx messages too long to keep: each is dropped, and the log says so
// once, then once a second with the number dropped since, not once a message.
TEST_F(ClientFixture, AFloodOfOversizedSysExIsLoggedAtMostOnceASecond) {
    test::LogCapture log;
    Bytes oversized(SysExAccumulator::maxMessageBytes + 100, 0x01);
    oversized.front() = 0xF0;
    oversized.back() = 0xF7;
    constexpr int flood = 2000;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < flood; ++i) logicEnd->send(oversized);
    ASSERT_TRUE(test::waitUntil([&] { return ingested >= flood; })) << "the flood taken in";
    const std::string line = "Logic MCU: dropped a SysEx message longer than 4096 bytes";
    // The first at once, the rest counted on the lines after it: "(N more times)" tells N
    // dropped since, "(N more times before)" N before the one it is itself the line of
    // (a message that comes once the second has passed, ahead of the timer).
    const auto told = [&] {
        int count = 0;
        for (const std::string& text : log.lines(line)) {
            const auto open = text.find(" (");
            if (open == std::string::npos) ++count;
            else count += std::stoi(text.substr(open + 2)) + (text.ends_with(" before)") ? 1 : 0);
        }
        return count;
    };
    ASSERT_TRUE(test::waitUntil([&] { return told() == flood; }, 10s)) << told() << " of " << flood << " told";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    EXPECT_LE(log.lines(line).size(), static_cast<std::size_t>(seconds.count() + 2))
        << "lines in " << seconds.count() << " s";
    EXPECT_TRUE(log.containsAt(QtWarningMsg, line));
}

TEST(LogicMCUClientTest, AFailedConnectLeavesTheClientAsItWas) {
    auto [surfaceEnd, logicEnd] = LoopbackMidiPort::pair();
    surfaceEnd->failNextStart(std::make_exception_ptr(LogicMIDIError("MIDIClientCreate", -1)));
    LogicMCUClient client(surfaceEnd);
    try {
        client.connect();
        FAIL() << "connect did not throw";
    } catch (const LogicMIDIError& error) {
        EXPECT_EQ(error.call(), "MIDIClientCreate");
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(surfaceEnd->isStarted());
    client.connect();
    EXPECT_TRUE(surfaceEnd->isStarted());
}

// Logic's device query, taken in by the client but not yet read when the client
// goes: nothing answers it and the surface's port is let go; while the client
// stays, it answers.
TEST(LogicMCUClientTest, DeliveriesAfterTheClientIsGoneAreDropped) {
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the client gone" : "the client kept");
        auto [surfaceEnd, logicEnd] = LoopbackMidiPort::pair(LoopbackMidiPort::Delivery::direct);
        auto answers = std::make_shared<std::atomic<int>>(0);
        logicEnd->start([answers](std::vector<std::uint8_t>) { ++*answers; });
        auto client = std::make_unique<LogicMCUClient>(surfaceEnd);
        client->connect();
        const int before = answers->load();
        logicEnd->send(query);
        if (!gone) {
            EXPECT_TRUE(test::waitUntil([&] { return answers->load() > before; })) << "waited for the answer";
            continue;
        }
        client.reset();
        EXPECT_FALSE(surfaceEnd->isStarted()) << "the port let go";
        test::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(answers->load(), before) << "a client that is gone answered";
    }
}

// The simulated Logic on the other end of the loopback.
struct FakeLogicFixture : ::testing::Test {
    std::shared_ptr<LoopbackMidiPort> surfaceEnd, logicEnd;
    std::unique_ptr<LogicMCUClient> client;
    std::unique_ptr<fakelogic::FakeLogic> logic;

    void start(fakelogic::Options options) {
        std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair();
        client = std::make_unique<LogicMCUClient>(surfaceEnd);
        logic = std::make_unique<fakelogic::FakeLogic>(logicEnd, std::move(options));
        client->connect();
        logic->start();
        ASSERT_TRUE(test::waitUntil([&] { return client->mirror().trackName(0).has_value(); }));
    }
};

TEST_F(FakeLogicFixture, PaintsTheMirrorAndActsOnTheSurface) {
    start({.tracks = {"Kick", "Snare", "Bass"}});
    EXPECT_EQ(logic->answersReceived(), 1);
    LogicSurfaceModel mirror = client->mirror();
    EXPECT_EQ(mirror.trackName(1), "Snare");
    EXPECT_EQ(mirror.trackName(3), std::nullopt);
    EXPECT_EQ(mirror.muteLED(0), false);
    EXPECT_EQ(mirror.isPlaying(), false);
    EXPECT_EQ(mirror.faderValue(0), 11700);

    client->pressButton(MCUButton::mute(1));
    client->pressButton(MCUButton::play);
    client->setFader(2, 14040);
    ASSERT_TRUE(test::waitUntil([&] {
        const LogicSurfaceModel m = client->mirror();
        return m.muteLED(1) == true && m.isPlaying() == true && m.faderValue(2) == 14040;
    }));
    EXPECT_TRUE(logic->tracks()[1].mute);
    EXPECT_EQ(logic->tracks()[2].volume14, 14040);

    client->sendVPot(0, -3);
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().display.cell(1, 0) == "-3"; }));
}

TEST_F(FakeLogicFixture, BanksOverManyTracks) {
    start({.tracks = fakelogic::parseTrackList("12")});
    client->bank(true);
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().trackName(0) == "Track 5"; }));
    // Logic stops at the last full window; the client believed 8.
    EXPECT_EQ(logic->window(), 4);
    EXPECT_EQ(client->mirror().globalTrackNames().at(8), "Track 5");
}

TEST_F(FakeLogicFixture, LEDsOnlyOnChangeStayUnknown) {
    start({.tracks = {"Kick"}, .ledsOnlyOnChange = true, .noEcho = true});
    EXPECT_EQ(client->mirror().muteLED(0), std::nullopt);
    client->setFader(0, 100);
    test::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(client->mirror().faderValue(0), std::nullopt);  // no fader positions at all
}

TEST_F(FakeLogicFixture, ANeverAnsweringLogicKeepsAsking) {
    fakelogic::Options options{.tracks = {"Kick"}, .queryInterval = std::chrono::milliseconds(20), .neverAnswer = true};
    std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair();
    client = std::make_unique<LogicMCUClient>(surfaceEnd);
    logic = std::make_unique<fakelogic::FakeLogic>(logicEnd, options);
    client->connect();
    logic->start();
    ASSERT_TRUE(test::waitUntil([&] { return logic->answersReceived() >= 3; }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->mirror().trackName(0), std::nullopt);
}

}  // namespace
}  // namespace melko
