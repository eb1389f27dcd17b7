// The surface's start on a private JACK server, with clients the JACK layer's test
// hooks hold from running: the ports are published only by a pair whose clients
// both ran, a pair that did not run is closed and made again at once, and a start
// that outlasts its wait says how far it got. And libjack's own messages reach the
// log at most once a second.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include "FakeLogic.h"
#include "JackLogic.h"
#include "JackServer.h"
#include "JackSurfacePort.h"
#include "Logic/JackMidiPorts.h"
#include "Logic/LogicControlError.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicMIDIError.h"
#include "Logic/LogicTransport.h"
#include "Logic/RtMidiPort.h"
#include "Support/ErrorText.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using Hooks = JackMidiPorts::TestHooks;

// A client the server cannot wake holds its graph unfinished; a pair closed in the
// wrong order then waits for the server's client time-out, here far longer than
// any bound below.
constexpr int longClientTimeoutMs = 60000;

struct JackStartFixture : ::testing::Test {
    fakelogic::JackServer server{fakelogic::JackServer::Settings{.clientTimeoutMs = longClientTimeoutMs}};
    std::shared_ptr<RtMidiPort> port;
    std::shared_ptr<LogicMCUClient> client;
    std::shared_ptr<fakelogic::JackSurfacePort> logicPort;
    std::unique_ptr<fakelogic::FakeLogic> logic;

    void SetUp() override {
        Hooks::reset();
        ASSERT_TRUE(server.start()) << server.errorText();
    }
    void TearDown() override {
        // Held callbacks go on, so that nothing waits on them.
        Hooks::releaseHeld = true;
        server.stop();
        logic.reset();
        client.reset();
        port.reset();
        Hooks::reset();
    }
    // Starts the surface; the error of a start that did not publish, if any.
    std::optional<LogicMIDIError> startSurface() {
        port = std::make_shared<RtMidiPort>("Melko Control");
        client = std::make_shared<LogicMCUClient>(port);
        try {
            client->connect();
        } catch (const LogicMIDIError& error) {
            return error;
        }
        return std::nullopt;
    }
    void startLogic() {
        ASSERT_TRUE(test::startJackLogic(logicPort, logic, {.tracks = {"Kick"}})) << "fake-logic finding the ports";
    }
};

// A pair one of whose clients does not run publishes nothing: the pair is closed
// (both leave the graph first, or the close waits for the server's time-out) and
// the next one, whose clients run, publishes the ports, which then carry Logic's
// messages both ways. Ports published by the held pair would never answer Logic:
// their input (or output) does not run.
TEST_F(JackStartFixture, AClientHeldFromRunningKeepsThePortsUnpublishedAndThePairIsMadeAgain) {
    const struct {
        const char* held;
        std::atomic<int>& hook;
    } cases[] = {{"the input's client", Hooks::holdInputOfNextPairs},
                 {"the output's client", Hooks::holdOutputOfNextPairs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        const int pairsBefore = Hooks::pairsMade;
        c.hook = 1;
        const auto began = std::chrono::steady_clock::now();
        startSurface();
        // Published within a few first-cycle bounds, far sooner than the server's
        // client time-out a wrongly closed pair waits for.
        ASSERT_TRUE(test::waitUntil([&] { return !client->portLoss() && port->serviceCycles().has_value(); }, 20s))
            << "the ports published by a pair that runs";
        EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
        EXPECT_EQ(Hooks::pairsMade - pairsBefore, 2) << "the held pair and the one made after it";
        startLogic();
        EXPECT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered through the published ports";

        logic.reset();
        logicPort.reset();
        client.reset();
        port.reset();
    }
}

// Two pairs held in turn take longer than the start waits: the start says that the
// server answered and the pair was made again, not that the server does not answer,
// and the commands say the same; the third pair publishes the ports, and Logic
// finds them.
TEST_F(JackStartFixture, AStartThatOutlastsItsWaitWhileThePairIsMadeAgainSaysSo) {
    const int pairsBefore = Hooks::pairsMade;
    Hooks::holdInputOfNextPairs = 2;
    test::LogCapture log;
    const std::optional<LogicMIDIError> error = startSurface();
    ASSERT_TRUE(error) << "a start that outlasts its wait throws";
    EXPECT_EQ(error->call(), "MIDIClientCreate");
    const std::string answered = "the JACK server \"" + server.name() + "\" answered but ";
    EXPECT_TRUE(error->detail().starts_with(answered)) << error->detail();
    ASSERT_TRUE(client->portLoss());
    EXPECT_EQ(client->portLoss()->why, error->detail());
    EXPECT_TRUE(client->portLoss()->serviceAnswered);
    EXPECT_FALSE(log.contains("does not answer"));

    LogicTransport transport(client);
    try {
        test::run(transport.sendCommand("get_session_info"));
        ADD_FAILURE() << "a command without ports answered";
    } catch (const LogicControlError& refused) {
        EXPECT_EQ(refused.text(), "Logic control surface not connected: " + error->detail() +
                                      ", so Melko's 'Melko Control' ports do not exist yet; Melko publishes them as "
                                      "soon as the server runs them.");
    }

    ASSERT_TRUE(test::waitUntil([&] { return !client->portLoss(); }, 20s)) << "the ports published by the third pair";
    EXPECT_EQ(Hooks::pairsMade - pairsBefore, 3);
    // One line for each change of what the port found, not one for each pair.
    EXPECT_EQ(log.lines("MIDI ports \"Melko Control\" not published").size(), 1u);
    EXPECT_EQ(log.lines("MIDI ports \"Melko Control\" published").size(), 1u);
    startLogic();
    EXPECT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
}

// libjack complains on this process's behalf (about ports it is asked to make
// without a name, or to name by numbers that are no port, a few thousand times):
// every kind of line reaches the log, at its level, once a second at most with its
// repeats counted, instead of the standard error; lines that differ only in their
// numbers are one kind.
TEST_F(JackStartFixture, LibjacksMessagesAreLoggedAtMostOnceASecond) {
    ASSERT_FALSE(startSurface()) << "the surface's start";
    jack_client_t* other = jack_client_open("MelkoStartTest", JackNoStartServer, nullptr);
    ASSERT_NE(other, nullptr);
    constexpr int complaints = 3000;
    const struct {
        const char* what;
        std::string line;  // how each line the log gains begins
        std::function<void(int)> complain;
    } cases[] = {
        {"one line again and again", "Logic MCU: JACK: port_name is empty",
         [other](int) { EXPECT_EQ(jack_port_register(other, "", JACK_DEFAULT_MIDI_TYPE, 0, 0), nullptr); }},
        {"lines that differ in their numbers", "Logic MCU: JACK: jack_port_name called with an incorrect port ",
         [](int i) {
             EXPECT_EQ(jack_port_name(reinterpret_cast<jack_port_t*>(static_cast<std::uintptr_t>(100000 + i))),
                       nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < complaints; ++i) c.complain(i);
        ASSERT_TRUE(test::waitUntil([&] { return log.contains(c.line); }, 10s)) << "libjack's message in the log";
        EXPECT_TRUE(log.containsAt(QtWarningMsg, c.line)) << "at the level of a libjack error";
        // The repeats are told once the second after the first has passed.
        ASSERT_TRUE(test::waitUntil([&] { return log.lines(c.line).size() >= 2; }, 10s)) << "the repeats counted";
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        const auto lines = log.lines(c.line);
        EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds.count() + 2))
            << "lines in " << seconds.count() << " s";
        EXPECT_NE(lines.back().find(" more"), std::string::npos) << lines.back();
    }
    jack_client_close(other);
}

}  // namespace
}  // namespace melko
