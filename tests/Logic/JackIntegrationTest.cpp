// The surface on a private JACK server: Melko's RtMidi port published under
// "Melko Control", the simulated Logic connected to it as Logic's setup does.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeLogic.h"
#include "JackServer.h"
#include "JackSurfacePort.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicMIDIError.h"
#include "Logic/MCUButton.h"
#include "Logic/RtMidiPort.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct JackFixture : ::testing::Test {
    fakelogic::JackServer server;
    std::unique_ptr<LogicMCUClient> client;
    std::shared_ptr<fakelogic::JackSurfacePort> logicPort;
    std::unique_ptr<fakelogic::FakeLogic> logic;

    void SetUp() override { ASSERT_TRUE(server.start()) << server.errorText(); }
    void TearDown() override {
        // jackd goes first: a server whose clients leave first can die of SIGPIPE.
        server.stop();
        logic.reset();
        client.reset();
    }
    void startBoth(fakelogic::Options options) {
        client = std::make_unique<LogicMCUClient>(std::make_shared<RtMidiPort>("Melko Control"));
        client->connect();
        logicPort = std::make_shared<fakelogic::JackSurfacePort>("Melko Control");
        logic = std::make_unique<fakelogic::FakeLogic>(logicPort, std::move(options));
        logic->start();
    }
    // Waits until fake-logic's first paint shows what `shows` looks for. Logic paints
    // once; a JACK cycle a starved client misses on a loaded machine (an xrun) can drop
    // that cycle's MIDI, so where the paint is only the starting point of a test, a
    // paint not seen within 5 s is sent again. The handshake test keeps the one paint.
    bool firstPaintShows(const std::function<bool()>& shows) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (test::waitUntil(shows, 5s)) return true;
            logic->repaint();
        }
        return shows();
    }
    // Every message fake-logic received, split into messages.
    std::vector<Bytes> receivedMessages() const {
        std::vector<Bytes> out;
        for (const Bytes& delivery : logic->received()) {
            for (std::size_t i = 0; i < delivery.size();) {
                const std::size_t length =
                    delivery[i] == 0xF0 ? delivery.size() - i : MCUEvent::messageLength(delivery[i]);
                const std::size_t n = std::max<std::size_t>(1, std::min(length, delivery.size() - i));
                out.emplace_back(delivery.begin() + static_cast<std::ptrdiff_t>(i),
                                 delivery.begin() + static_cast<std::ptrdiff_t>(i + n));
                i += n;
            }
        }
        return out;
    }
};

TEST_F(JackFixture, HandshakePaintAndCommandsTravelWholeAndInOrder) {
    startBoth({.tracks = {"Kick", "Snare", "Bass"}});
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().trackName(2) == "Bass"; }, 20s));
    EXPECT_EQ(logic->answersReceived(), 1);
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().faderValue(8).has_value(); }));
    EXPECT_EQ(client->mirror().faderValue(0), 11700);
    EXPECT_EQ(client->mirror().muteLED(2), false);

    logic->clearReceived();
    client->pressButton(MCUButton::mute(2));
    client->sendVPot(1, 8);
    client->setFader(0, 14040);
    client->sendVPot(1, -8);
    ASSERT_TRUE(test::waitUntil([&] { return receivedMessages().size() >= 19; }, 20s));
    std::vector<Bytes> expected = {{0x90, 0x12, 0x7F}, {0x90, 0x12, 0x00}};
    for (int i = 0; i < 8; ++i) expected.push_back({0xB0, 0x11, 0x01});
    expected.push_back({0xE0, 0x58, 0x6D});
    for (int i = 0; i < 8; ++i) expected.push_back({0xB0, 0x11, 0x41});
    EXPECT_EQ(receivedMessages(), expected);
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().muteLED(2) == true; }));
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().faderValue(0) == 14040; }));
    EXPECT_EQ(logic->tracks()[1].pan, 0);
}

TEST_F(JackFixture, AnUnendedSysExIsSurvivedAndTheNextQueryAnsweredOnce) {
    startBoth({.tracks = {"Kick"}});
    ASSERT_TRUE(firstPaintShows([&] { return client->mirror().trackName(0) == "Kick"; }));
    const int answers = logic->answersReceived();
    logic->sendRaw(Bytes{0xF0, 0x00, 0x01, 0x02});
    logic->sendQuery();
    ASSERT_TRUE(test::waitUntil([&] { return logic->answersReceived() == answers + 1; }, 20s));
    test::spin(200ms);
    EXPECT_EQ(logic->answersReceived(), answers + 1);
}

// A SysEx cut short (a busy graph, a dropped cycle) is one broken event: the events
// after it arrive whole and at once, while nothing of the broken one is applied.
TEST_F(JackFixture, ABrokenSysExEventCostsOnlyItself) {
    const Bytes unended = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0x41, 0x42};
    Bytes cutByStatus = unended;
    cutByStatus.insert(cutByStatus.end(), {0x90, MCUButton::mute(0), 0x7F});
    // "WHOLE" in the bottom row's last cell, where fake-logic paints nothing.
    Bytes lcdWrite = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 56 + 7 * 7};
    for (const char c : std::string("WHOLE  ")) lcdWrite.push_back(static_cast<std::uint8_t>(c));
    lcdWrite.push_back(0xF7);
    const Bytes playOn = {0x90, MCUButton::play, 0x7F};

    const struct {
        const char* name;
        Bytes broken;
    } cases[] = {{"unended", unended}, {"cut by a status byte", cutByStatus}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startBoth({.tracks = {"Kick"}});
        // The paint spans several cycles: its mute and play LEDs may arrive apart.
        ASSERT_TRUE(firstPaintShows([&] {
            const LogicSurfaceModel mirror = client->mirror();
            return mirror.muteLED(0).has_value() && mirror.isPlaying().has_value();
        })) << "fake-logic's first paint";
        ASSERT_EQ(client->mirror().isPlaying(), false);

        logic->sendRaw(c.broken);
        // Sent again when a dropped cycle lost it. The play LED does not end in F7, so a
        // SysEx carried over from the broken event would swallow every copy of it.
        const auto arrives = [&](const Bytes& message, const std::function<bool()>& seen) {
            for (int attempt = 0; attempt < 4; ++attempt) {
                logic->sendRaw(message);
                if (test::waitUntil(seen, 5s)) return true;
            }
            return false;
        };
        ASSERT_TRUE(arrives(playOn, [&] { return client->mirror().isPlaying() == true; }))
            << "the play LED sent after the broken event";
        ASSERT_TRUE(arrives(lcdWrite, [&] { return client->mirror().display.cell(1, 7) == "WHOLE"; }))
            << "the display write after it";
        const LogicSurfaceModel mirror = client->mirror();
        EXPECT_EQ(mirror.trackName(0), "Kick");
        EXPECT_EQ(mirror.muteLED(0), false);

        logic.reset();
        client.reset();
    }
}

TEST_F(JackFixture, AMalformedMessageFromTheGraphChangesNothing) {
    startBoth({.tracks = {"Kick"}});
    ASSERT_TRUE(firstPaintShows([&] { return client->mirror().faderValue(8).has_value(); }))
        << "fake-logic's first paint";
    // Any client on the graph can send these; read by their low seven bits they
    // would be the play LED, strip 1's mute LED and a fader position.
    logic->sendRaw(Bytes{0x90, 0xDE, 0x7F});
    logic->sendRaw(Bytes{0x90, 0x90, 0x7F});
    logic->sendRaw(Bytes{0x90, 0x10, 0xFF});
    logic->sendRaw(Bytes{0xE0, 0x7F, 0xFF});
    // A well-formed LED no one else sends: once it is on, everything before it was applied.
    logic->sendRaw(Bytes{0x90, MCUButton::zoom, 0x7F});
    ASSERT_TRUE(test::waitUntil([&] { return client->mirror().led(MCUButton::zoom) == true; }, 20s))
        << "the well-formed LED after the malformed messages";
    const LogicSurfaceModel mirror = client->mirror();
    EXPECT_EQ(mirror.isPlaying(), false);
    EXPECT_EQ(mirror.muteLED(0), false);
    EXPECT_EQ(mirror.faderValue(0), 11700);
}

TEST_F(JackFixture, LosingTheServerCrashesNothing) {
    startBoth({.tracks = {"Kick"}});
    ASSERT_TRUE(firstPaintShows([&] { return client->mirror().trackName(0) == "Kick"; }));
    server.stop();
    test::spin(300ms);
    client->pressButton(MCUButton::play);
    client->setFader(0, 0);
    test::spin(100ms);
    EXPECT_EQ(client->mirror().trackName(0), "Kick");
    client->close();
}

TEST(RtMidiPortTest, WithoutAServerConnectFailsAsClientCreation) {
    qputenv("JACK_DEFAULT_SERVER", "melko-test-absent");
    LogicMCUClient client(std::make_shared<RtMidiPort>("Melko Control"));
    try {
        client.connect();
        FAIL() << "connect did not throw";
    } catch (const LogicMIDIError& error) {
        EXPECT_EQ(error.call(), "MIDIClientCreate");
    }
    EXPECT_FALSE(client.isConnected());
    qunsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace melko
