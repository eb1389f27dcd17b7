// `Melko --mcp` with Logic switched on, on a private JACK server: it publishes the
// surface's ports, fake-logic finds them, the device query is answered, and
// "daw": "logic" tools reach fake-logic.

#include <csignal>
#include <filesystem>
#include <memory>

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "FakeLogic.h"
#include "JackLogic.h"
#include "JackServer.h"
#include "JackSurfacePort.h"
#include "Logic/JackMidiPorts.h"
#include "Logic/LogicControlError.h"
#include "Logic/LogicTransport.h"
#include "Logic/MCUHandshake.h"
#include "Logic/RtMidiPort.h"
#include "Support/Json.h"
#include "common/Sanitizers.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

struct McpLogicFixture : ::testing::Test {
    fakelogic::JackServer server;
    QProcess melko;
    std::shared_ptr<fakelogic::JackSurfacePort> logicPort;
    std::unique_ptr<fakelogic::FakeLogic> logic;
    QByteArray output;
    int nextToolId = 0;
    bool serverStopped = false;  // SIGSTOP sent: the server is woken before it is ended

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.errorText();
        startMelko();
    }
    // `Melko --mcp` with Logic switched on, on the server's name.
    void startMelko() {
        ASSERT_TRUE(QDir().mkpath(test::home() + "/.config/melko"));
        QFile config(test::home() + "/.config/melko/config.json");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"logic_support_enabled": true})");
        config.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", test::home());
        env.insert("JACK_DEFAULT_SERVER", QString::fromStdString(server.name()));
        env.insert("MELKO_ABLETON_PORTS", QString::number(test::freeTcpPort()));
        env.insert("MELKO_ANALYZER_PORTS", QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
        melko.setProcessEnvironment(env);
        melko.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        output.clear();
        QObject::disconnect(&melko, &QProcess::readyReadStandardOutput, nullptr, nullptr);
        QObject::connect(&melko, &QProcess::readyReadStandardOutput,
                         [this] { output += melko.readAllStandardOutput(); });
        melko.start(test::binary("Melko"), {"--mcp"});
        ASSERT_TRUE(melko.waitForStarted());
    }
    void TearDown() override {
        if (serverStopped) ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
        server.stop();  // before its clients leave
        logic.reset();
        if (melko.state() != QProcess::NotRunning) {
            melko.closeWriteChannel();
            if (!melko.waitForFinished(10000)) melko.kill();
            melko.waitForFinished();
        }
    }
    void startLogic(fakelogic::Options options) {
        ASSERT_TRUE(test::startJackLogic(logicPort, logic, std::move(options))) << "fake-logic finding Melko's ports";
    }
    // Stops the server where it stands, as a debugger or a hung machine does.
    void stopServerInPlace() {
        ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
        serverStopped = true;
    }
    // Ends Melko's input, as its client does when it quits; whether Melko ended within
    // `bound`. One that did not is killed here, so no test waits on it.
    bool quitsWithin(std::chrono::milliseconds bound) {
        melko.closeWriteChannel();
        if (melko.waitForFinished(static_cast<int>(bound.count()))) return true;
        melko.kill();
        melko.waitForFinished(5000);
        return false;
    }
    // The reply line to one tools/call, as Melko wrote it.
    QByteArray callTool(int id, const std::string& tool, const Json& arguments) {
        const Json request = {{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", {{"name", tool}, {"arguments", arguments}}}};
        melko.write(QByteArray::fromStdString(request.dump()) + "\n");
        const QByteArray marker = QStringLiteral(R"({"id":%1,)").arg(id).toUtf8();
        EXPECT_TRUE(test::waitUntil([&] { return output.contains(marker); }, 60s)) << tool;
        const auto start = output.indexOf(marker);
        return output.mid(start, output.indexOf('\n', start) - start);
    }
    // The tool's text and whether it is an error.
    std::pair<std::string, bool> toolResult(int id, const std::string& tool, const Json& arguments) {
        const Json reply = Json::parse(callTool(id, tool, arguments).toStdString(), nullptr, false);
        if (!reply.is_object() || !reply.contains("result")) return {"no result", true};
        const Json& result = reply["result"];
        return {result.value(Json::json_pointer("/content/0/text"), std::string()), result.value("isError", true)};
    }
    // A tool called for Logic, each call with the next request id.
    std::pair<std::string, bool> logicTool(const std::string& tool, Json arguments) {
        arguments["daw"] = "logic";
        return toolResult(++nextToolId, tool, arguments);
    }
    // A call already waiting when Melko starts may come before the surface has asked
    // the server at all: get_session_info asked (at a gentle pace) until its answer is
    // `expected`, the last answer in `answer`.
    bool sessionAnswers(const std::pair<std::string, bool>& expected, std::pair<std::string, bool>& answer) {
        return test::waitUntil(
            [&] {
                answer = logicTool("get_session_info", Json::object());
                if (answer == expected) return true;
                test::spin(100ms);
                return false;
            },
            20s);
    }
    // Asks get_session_info (at a gentle pace) until its answer holds `text`, the
    // last answer in `session`.
    bool sessionShows(const std::string& text, std::pair<std::string, bool>& session,
                      std::chrono::milliseconds bound = 20s) {
        return test::waitUntil(
            [&] {
                session = logicTool("get_session_info", Json::object());
                if (!session.second && session.first.find(text) != std::string::npos) return true;
                test::spin(50ms);
                return false;
            },
            bound);
    }
    // JACK restarted under Melko, fake-logic's connection going with the server; true
    // once a get_session_info says so (its answer in `session`).
    bool restartServer(std::pair<std::string, bool>& session) {
        if (!server.restart()) {
            ADD_FAILURE() << server.errorText();
            return false;
        }
        logic.reset();
        logicPort.reset();
        const bool noticed = test::waitUntil(
            [&] {
                session = logicTool("get_session_info", Json::object());
                if (session.second) return true;
                test::spin(50ms);
                return false;
            },
            20s);
        EXPECT_TRUE(noticed) << "the loss noticed; the last answer: " << session.first;
        return noticed;
    }
    std::string faderList() const {
        std::string list;
        for (const auto& track : logic->tracks()) list += std::to_string(track.volume14) + " ";
        return list;
    }
    int answersFor(std::uint8_t device) const {
        int count = 0;
        for (const auto& delivery : logic->received())
            if (delivery.size() >= 6 && delivery[0] == 0xF0 && delivery[4] == device && delivery[5] == 0x01) ++count;
        return count;
    }
};

TEST_F(McpLogicFixture, PublishesTheSurfaceAndAnswersTheMainUnitOnly) {
    startLogic({.tracks = {"Kick", "Snare", "Bass"}});
    ASSERT_TRUE(test::waitUntil([&] { return logic->answered(); }, 20s));
    EXPECT_EQ(logicPort->surfaceOutput().substr(logicPort->surfaceOutput().find(':')), ":Melko Control");
    const auto& answer = logic->received().back();
    ASSERT_EQ(answer.size(), MCUHandshake::announceSize);
    EXPECT_EQ(std::string(answer.begin() + 6, answer.begin() + 13), "MELKO01");

    const auto extender = MCUHandshake::deviceQuery(MCUHandshake::xtDeviceID);
    logic->sendRaw(extender);
    logic->sendQuery();
    ASSERT_TRUE(test::waitUntil([&] { return answersFor(0x14) == 2; }, 10s));
    test::spin(300ms);
    EXPECT_EQ(answersFor(0x14), 2);
    EXPECT_EQ(answersFor(0x15), 0);
}

TEST_F(McpLogicFixture, SessionInfoReachesLogicOnlyAfterTheHandshake) {
    auto call = [&](int id) { return callTool(id, "get_session_info", Json{{"daw", "logic"}}); };
    const QByteArray before = call(1);
    EXPECT_TRUE(before.contains("Logic control surface not connected")) << before.toStdString();
    EXPECT_TRUE(before.contains(R"("isError":true)")) << before.toStdString();

    startLogic({.tracks = fakelogic::parseTrackList("12")});
    ASSERT_TRUE(test::waitUntil([&] { return logic->answered(); }, 20s));
    // The paint reaches Melko's mirror some time after the handshake: asked again until
    // it shows. Logic paints once, and an xrun of a starved JACK client can drop that
    // cycle's MIDI: a paint not seen within 5 s is sent again.
    int id = 1;
    QByteArray after;
    bool painted = false;
    for (int attempt = 0; attempt < 4 && !painted; ++attempt) {
        if (attempt > 0) logic->repaint();
        painted = test::waitUntil(
            [&] {
                after = call(++id);
                const bool shown = after.contains(R"(\"index\":8,\"name\":\"Track 8\")");
                if (!shown) test::spin(50ms);  // asks again at a gentle pace
                return shown;
            },
            5s);
    }
    EXPECT_TRUE(painted) << "the eighth track's name in Melko's mirror";
    EXPECT_TRUE(after.contains(R"("isError":false)")) << after.toStdString();
    EXPECT_TRUE(after.contains(R"(\"index\":1,\"name\":\"Track 1\")")) << after.toStdString();
    EXPECT_TRUE(after.contains(R"(\"index\":8,\"name\":\"Track 8\")")) << after.toStdString();
}

// JACK restarted under Melko: the Logic tools say the surface is disconnected and
// why, instead of answering from what Melko saw before; the ports come back on the
// new server, and once Logic has found them the tools reach it again.
TEST_F(McpLogicFixture, AStoppedServerIsReportedAndTheNextOneGetsThePorts) {
    startLogic({.tracks = fakelogic::parseTrackList("12")});
    ASSERT_TRUE(test::waitUntil([&] { return logic->answered(); }, 20s));
    const auto call = [&](const std::string& tool, const Json& args) { return logicTool(tool, args); };
    ASSERT_TRUE(test::waitUntil([&] { return !call("get_session_info", Json::object()).second; }, 20s))
        << "the session through Logic";
    logic->sendRaw(std::vector<std::uint8_t>{0x90, 0x5E, 0x7F});
    const auto playing = std::make_pair(std::string(R"({"playing":true})"), false);
    ASSERT_TRUE(test::waitUntil([&] {
        return call("transport", {{"action", "status"}}) == playing;
    })) << "Melko's mirror showing the play LED";

    const std::string lost = "Logic control surface disconnected: the JACK server \"" + server.name() + "\" stopped";
    std::pair<std::string, bool> session;
    ASSERT_TRUE(restartServer(session));
    EXPECT_TRUE(session.first.starts_with(lost)) << session.first;
    for (const Json& action : {Json("play"), Json("status")}) {
        const auto transport = call("transport", {{"action", action}});
        EXPECT_TRUE(transport.second) << transport.first;
        EXPECT_TRUE(transport.first.starts_with(lost)) << transport.first;
    }

    // fake-logic waits for the ports on the new server, as Logic's setup finds them.
    startLogic({.tracks = fakelogic::parseTrackList("3")});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "the new Logic's device query answered";
    // Logic paints once; a paint an xrun dropped is sent again after 5 s.
    bool painted = false;
    for (int attempt = 0; attempt < 4 && !painted; ++attempt) {
        if (attempt > 0) logic->repaint();
        painted = test::waitUntil(
            [&] {
                session = call("get_session_info", Json::object());
                if (!session.second && session.first.find(R"("name":"Track 3")") != std::string::npos) return true;
                test::spin(50ms);
                return false;
            },
            5s);
    }
    ASSERT_TRUE(painted) << "the new Logic's session; the last answer: " << session.first;
    EXPECT_EQ(Json::parse(session.first)["tracks"].size(), 3u) << "nothing kept from before the loss";
    EXPECT_EQ(call("transport", {{"action", "play"}}), playing);
    EXPECT_TRUE(test::waitUntil([&] { return logic->playing(); })) << "Logic playing";
}

// JACK goes away under Melko, which then holds a few descriptors fewer than its
// limit, too few for the surface's JACK clients. Once the server is back every
// Logic tool names the limit and what the user can do of it (never a server that
// does not run), the process keeps
// answering, and with its limit raised again the ports follow.
TEST_F(McpLogicFixture, AtTheDescriptorLimitEveryToolNamesIt) {
    const auto call = [&](const std::string& tool, const Json& args) { return logicTool(tool, args); };
    const auto published = std::make_pair(LogicControlError::notConnected().text(), true);
    std::pair<std::string, bool> session;
    ASSERT_TRUE(sessionAnswers(published, session)) << "the ports published; the last answer: " << session.first;

    // Ended without the name going back to the pool: started again under it below.
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGTERM), 0);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            session = call("get_session_info", Json::object());
            if (session.first.find("stopped") != std::string::npos) return true;
            test::spin(50ms);
            return false;
        },
        20s))
        << "the loss noticed; the last answer: " << session.first;
    const auto pid = static_cast<pid_t>(melko.processId());
    const auto held = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                    std::filesystem::directory_iterator());
    rlimit before{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit tight = before;
    // Fewer than the surface's clients need; under the sanitizers, with room for the
    // pipe their runtime tests memory through.
#ifdef MELKO_UNDER_ASAN
    constexpr int spare = 10;
#else
    constexpr int spare = 3;
#endif
    static_assert(spare < JackMidiPorts::pairDescriptors);
    tight.rlim_cur = static_cast<rlim_t>(held + spare);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    ASSERT_TRUE(server.restart()) << server.errorText();

    const std::string limit = "too many open files (";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            session = call("get_session_info", Json::object());
            if (session.first.find(limit) != std::string::npos) return true;
            test::spin(100ms);
            return false;
        },
        20s))
        << "the limit named; the last answer: " << session.first;
    const std::pair<std::string, Json> tools[] = {
        {"transport", {{"action", "play"}}},
        {"select_track", {{"track_index", 2}}},
        {"track_mute", {{"action", "set"}, {"track_index", 1}, {"mute", true}}},
        {"track_volume", {{"action", "get"}, {"track_type", "master"}}},
        {"get_channel_eq", {{"track_index", 1}}},
    };
    for (const auto& [tool, args] : tools) {
        const auto answer = call(tool, args);
        EXPECT_TRUE(answer.second) << tool << ": " << answer.first;
        EXPECT_NE(answer.first.find(limit), std::string::npos) << tool << ": " << answer.first;
        EXPECT_EQ(answer.first.find("runs"), std::string::npos) << tool << ": " << answer.first;
        EXPECT_NE(answer.first.find("Melko publishes them as soon as it has descriptors to spare for them (close "
                                    "other work or raise its limit of open files)."),
                  std::string::npos)
            << tool << ": " << answer.first;
    }

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
    ASSERT_TRUE(sessionAnswers(published, session)) << "the ports published again; the last answer: " << session.first;
    startLogic({.tracks = {"Kick", "Snare"}});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
    ASSERT_TRUE(sessionShows(R"("name":"Snare")", session)) << "the session through Logic: " << session.first;
}

// JACK restarted under Melko, and Logic with it, its window now on track 9: the
// next session lists the new Logic's tracks at their own indexes (1 to 8), not
// where the window stood for the Logic before.
TEST_F(McpLogicFixture, AfterARestartTheNewLogicsTracksAreListedAtTheirOwnIndexes) {
    startLogic({.tracks = fakelogic::parseTrackList("16")});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
    std::pair<std::string, bool> session;
    ASSERT_TRUE(sessionShows(R"({"index":8,"name":"Track 8"})", session))
        << "the first Logic's session; the last answer: " << session.first;

    ASSERT_TRUE(restartServer(session));

    std::vector<std::string> names;
    for (int i = 1; i <= 16; ++i) names.push_back("New " + std::to_string(i));
    startLogic({.tracks = names, .window = 8});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "the new Logic's device query answered";
    bool listed = false;
    for (int attempt = 0; attempt < 4 && !listed; ++attempt) {
        if (attempt > 0) logic->repaint();
        listed = sessionShows("New ", session, 5s);
    }
    ASSERT_TRUE(listed) << "the new Logic's session; the last answer: " << session.first;
    const Json tracks = Json::parse(session.first)["tracks"];
    ASSERT_EQ(tracks.size(), 8u) << tracks.dump();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tracks[i]["index"], i + 1) << tracks.dump();
        EXPECT_EQ(tracks[i]["name"], names[static_cast<std::size_t>(i)]) << tracks.dump();
    }
}

// A quit never waits long on the JACK server: the surface waits 2 s at most for it to
// let go of the ports (as the README says), whether it is going away at that very
// moment or stopped (SIGSTOP) and so never answers; the rest of the quit is given a
// second. Without that bound the first waits 5 s for each of its requests to the
// server (tens of seconds), the second until the server runs again.
constexpr auto quitBound = RtMidiPort::closeBound + 1s;

TEST_F(McpLogicFixture, AQuitWhileTheServerStopsEndsWithinItsBound) {
    startLogic({.tracks = {"Kick"}});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
    ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
    EXPECT_TRUE(quitsWithin(quitBound)) << "Melko still ran " << quitBound.count() << " s after its input ended";
    EXPECT_EQ(melko.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(melko.exitCode(), 0);
}

TEST_F(McpLogicFixture, AQuitWhileTheServerIsStoppedEndsWithinItsBound) {
    startLogic({.tracks = {"Kick"}});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
    stopServerInPlace();
    EXPECT_TRUE(quitsWithin(quitBound)) << "Melko still ran " << quitBound.count() << " s after its input ended";
    EXPECT_EQ(melko.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(melko.exitCode(), 0);
}

// A server that is there but never answers when Melko starts: the tools are served and
// say why Logic is out of reach, the ports follow once the server runs again, and a
// quit is not held up by it either.
struct McpLogicStoppedServerFixture : McpLogicFixture {
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.errorText();
        stopServerInPlace();
        startMelko();
    }
};

TEST_F(McpLogicStoppedServerFixture, ToolsAnswerAndTheQuitEndsWithinItsBound) {
    const std::string noAnswer = "Logic control surface not connected: the JACK server \"" + server.name() +
                                 "\" does not answer, so Melko's 'Melko Control' ports do not exist yet; Melko "
                                 "publishes them as soon as the server answers.";
    std::pair<std::string, bool> answer;
    EXPECT_TRUE(sessionAnswers({noAnswer, true}, answer)) << "the last answer: " << answer.first;

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    serverStopped = false;
    startLogic({.tracks = {"Kick"}});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "the ports published once the server answered";

    stopServerInPlace();
    EXPECT_TRUE(quitsWithin(quitBound)) << "Melko still ran " << quitBound.count() << " s after its input ended";
    EXPECT_EQ(melko.exitCode(), 0);
}

// No JACK server when `Melko --mcp` starts: the Logic tools say so, and the ports
// are published once a server of the name answers; the tools then wait for Logic
// as after any start, and reach it once it has found them.
struct McpLogicLateServerFixture : McpLogicFixture {
    void SetUp() override {
        ASSERT_TRUE(server.reserve()) << server.errorText();
        startMelko();
    }
};

TEST_F(McpLogicLateServerFixture, ThePortsFollowAServerThatStartsLater) {
    const auto call = [&](const std::string& tool, const Json& args) { return logicTool(tool, args); };
    const std::string noServer = "Logic control surface not connected: no JACK server \"" + server.name() +
                                 "\" runs, so Melko's 'Melko Control' ports do not exist yet; Melko publishes them as "
                                 "soon as the server answers.";
    // Asked until the surface has looked for the server; the next call says it at once.
    std::pair<std::string, bool> answer;
    EXPECT_TRUE(sessionAnswers({noServer, true}, answer)) << "the last answer: " << answer.first;
    EXPECT_EQ(call("transport", Json{{"action", "play"}}), std::make_pair(noServer, true));

    ASSERT_TRUE(server.start()) << server.errorText();
    startLogic({.tracks = fakelogic::parseTrackList("3")});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
    std::pair<std::string, bool> session;
    bool painted = false;
    for (int attempt = 0; attempt < 4 && !painted; ++attempt) {
        if (attempt > 0) logic->repaint();
        painted = test::waitUntil(
            [&] {
                session = call("get_session_info", Json::object());
                if (!session.second && session.first.find(R"("name":"Track 3")") != std::string::npos) return true;
                test::spin(50ms);
                return false;
            },
            5s);
    }
    ASSERT_TRUE(painted) << "Logic's session; the last answer: " << session.first;
    EXPECT_EQ(call("transport", {{"action", "play"}}), std::make_pair(std::string(R"({"playing":true})"), false));
    EXPECT_TRUE(test::waitUntil([&] { return logic->playing(); })) << "Logic playing";
}

TEST_F(McpLogicFixture, TrackAndTransportToolsReachLogic) {
    startLogic({.tracks = fakelogic::parseTrackList("12")});
    ASSERT_TRUE(test::waitUntil([&] { return logic->answered(); }, 20s));
    const auto call = [&](const std::string& tool, const Json& args) { return logicTool(tool, args); };
    ASSERT_TRUE(test::waitUntil([&] { return !call("get_session_info", Json::object()).second; }, 20s))
        << "the session through Logic";

    // Track 10 in the model's numbering is fake-logic's tenth, past the first window.
    const auto volume = call("track_volume", {{"action", "set"}, {"track_index", 10}, {"volume_db", 0}});
    ASSERT_FALSE(volume.second) << volume.first;
    EXPECT_EQ(Json::parse(volume.first)["sent_value14"], 14040);
    EXPECT_TRUE(test::waitUntil([&] { return logic->tracks()[9].volume14 == 14040; }))
        << "track 10's fader in Logic; the faders: " << faderList();
    EXPECT_EQ(logic->tracks()[8].volume14, 11700);

    // The answer is the LED read back 150 ms after the press; on a loaded machine Logic's
    // echo can come later than that. So the press is followed to Logic, the echo is
    // waited for, and the mute is then read back through Melko's own mirror.
    const auto mute = call("track_mute", {{"action", "set"}, {"track_index", 3}, {"mute", true}});
    ASSERT_FALSE(mute.second) << mute.first;
    const Json answer = Json::parse(mute.first);
    EXPECT_EQ(answer.value("confirmed", false), true) << mute.first;
    EXPECT_TRUE(answer.contains("mute") && answer["mute"].is_boolean()) << mute.first;
    ASSERT_TRUE(test::waitUntil([&] { return logic->tracks()[2].mute; })) << "track 3 muted in Logic";
    // Logic sent the mute LED when it muted; a play LED sent after it reaches Melko
    // after it, on the same port, so once Melko shows the play LED it holds the mute
    // LED too. The play LED is put out again before the transport is tried below.
    for (const std::uint8_t velocity : {std::uint8_t{0x7F}, std::uint8_t{0x00}}) {
        const std::uint8_t playLed[] = {0x90, 0x5E, velocity};
        logic->sendRaw(playLed);
        const auto shown =
            std::make_pair(std::string(velocity ? R"({"playing":true})" : R"({"playing":false})"), false);
        ASSERT_TRUE(test::waitUntil([&] {
            return call("transport", {{"action", "status"}}) == shown;
        })) << "Melko's mirror showing the play LED "
            << (velocity ? "on" : "off");
    }
    EXPECT_EQ(call("track_mute", {{"action", "set"}, {"track_index", 3}, {"mute", true}}),
              std::make_pair(std::string(R"({"mute":true,"status":"unchanged"})"), false))
        << "the mute read back from Melko's mirror";
    EXPECT_TRUE(logic->tracks()[2].mute) << "asking for what is already so pressed the button again";
    // Track 1 needs no channel press: on a loaded machine every press is a chance for
    // a repaint later than the surface's fixed wait.
    const auto solo = call("track_solo", {{"action", "set"}, {"track_index", 1}, {"solo", true}});
    EXPECT_FALSE(solo.second) << solo.first;
    EXPECT_TRUE(test::waitUntil([&] { return logic->tracks()[0].solo; }));
    const auto select = call("select_track", {{"track_index", 5}});
    EXPECT_EQ(select, std::make_pair(std::string(R"({"selected":true})"), false));
    EXPECT_TRUE(test::waitUntil([&] { return logic->tracks()[4].selected; }));

    const auto playing = std::make_pair(std::string(R"({"playing":true})"), false);
    EXPECT_EQ(call("transport", {{"action", "play"}}), playing);
    EXPECT_TRUE(test::waitUntil([&] { return logic->playing(); })) << "Logic playing";
    // The status reads the play LED, which Logic sends after it starts.
    EXPECT_TRUE(test::waitUntil([&] {
        return call("transport", {{"action", "status"}}) == playing;
    })) << "the status saying playing";
    EXPECT_EQ(call("transport", {{"action", "stop"}}), std::make_pair(std::string(R"({"playing":false})"), false));
    EXPECT_TRUE(test::waitUntil([&] { return !logic->playing(); })) << "Logic stopped";

    // The caller's own text comes back whole in the error, NUL and all.
    EXPECT_EQ(call("track_solo", {{"action", "set"}, {"track_index", 2}, {"track_type", "ret\0urn"s}, {"solo", true}}),
              std::make_pair("track_type 'ret\0urn' is not reachable over the Logic control surface yet \u2014 regular "
                             "tracks and master only."s,
                             true));

    // A track past the last is refused with every fader where it was.
    std::vector<int> faders;
    for (const auto& track : logic->tracks()) faders.push_back(track.volume14);
    const auto beyond = call("track_volume", {{"action", "set"}, {"track_index", 13}, {"volume_db", 6}});
    EXPECT_EQ(beyond,
              std::make_pair(std::string("track_index beyond the last track on the Logic control surface"), true));
    test::spin(300ms);
    for (std::size_t i = 0; i < faders.size(); ++i) EXPECT_EQ(logic->tracks()[i].volume14, faders[i]) << i;
    EXPECT_EQ(logic->masterVolume14(), 14040);
}

}  // namespace
}  // namespace melko

namespace melko {
namespace {

using namespace std::chrono_literals;

// Melko and the stand-in Logic started again and again on a machine that a parallel
// busy job keeps loaded: every start publishes ports that answer Logic's device
// query. Logic looking for the ports makes and closes a JACK client at each look;
// a surface client opened beside one of its own that had just been told of such a
// client took over that client's stale semaphore and never ran (one start in three
// under this load).
struct McpLogicStartsFixture : McpLogicFixture {
    std::unique_ptr<test::BusyLoad> load;

    enum class Order { melkoFirst, logicFirst, melkoBeforeTheServer };
    // From the stand-in Logic's start to its device query answered.
    static constexpr auto answerBound = 20s;

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.errorText();
        load = std::make_unique<test::BusyLoad>();
    }
    void TearDown() override {
        McpLogicFixture::TearDown();
        load.reset();
    }
    void quitMelko() {
        logic.reset();
        logicPort.reset();
        ASSERT_TRUE(quitsWithin(10s)) << "Melko quitting";
    }
    // One start in the given order; whether the device query was answered in time.
    bool startAnswered(Order order) {
        if (order == Order::melkoBeforeTheServer) {
            server.stop();
            if (!server.reserve()) return false;
            startMelko();
            if (!server.start()) return false;
        }
        if (order == Order::melkoFirst) startMelko();
        // Logic looking for the ports before Melko has started.
        if (order == Order::logicFirst) QTimer::singleShot(300ms, [this] { startMelko(); });
        if (!test::startJackLogic(logicPort, logic, {.tracks = {"Kick"}}, answerBound)) return false;
        return test::waitUntil([&] { return logic->answered(); }, answerBound);
    }
};

TEST_F(McpLogicStartsFixture, EveryStartIsAnsweredWhateverTheOrder) {
    ASSERT_GT(load->size(), 0u) << "the busy job";
    const struct {
        const char* name;
        Order order;
        int starts;
    } cases[] = {{"Melko first", Order::melkoFirst, 8},
                 {"Logic looking first", Order::logicFirst, 8},
                 {"Melko before the server", Order::melkoBeforeTheServer, 3}};
    for (const auto& c : cases) {
        for (int start = 0; start < c.starts; ++start) {
            SCOPED_TRACE(std::string(c.name) + ", start " + std::to_string(start + 1));
            EXPECT_TRUE(startAnswered(c.order)) << "the device query answered within " << answerBound.count() << " s";
            quitMelko();
            if (HasFatalFailure()) return;
        }
    }
}

// The server stopped (SIGSTOP) after the handshake: the graph runs no cycle, and
// every Logic tool answers, within its bound, with the error that names the server
// and what happened, sending nothing to Logic; once the server runs again (SIGCONT)
// the next call works, and Logic has received nothing of the calls made meanwhile.
TEST_F(McpLogicFixture, AStoppedGraphIsReportedByEveryToolAndTheSurfaceComesBack) {
    startLogic({.tracks = fakelogic::parseTrackList("12")});
    ASSERT_TRUE(test::handshakeAnswered(*logic)) << "Logic's device query answered";
    const auto call = [&](const std::string& tool, const Json& args) { return logicTool(tool, args); };
    std::pair<std::string, bool> session;
    ASSERT_TRUE(sessionShows(R"("name":"Track 8")", session))
        << "the session through Logic; the last answer: " << session.first;

    logic->clearReceived();
    stopServerInPlace();
    const std::string stalled = "Logic control surface disconnected: the JACK server \"" + server.name() +
                                "\" stopped running its graph (no cycle for 500 ms).";
    // The graph is noticed standing still 500 ms after its last cycle; a call is
    // answered within that and the time the call takes on a loaded machine.
    constexpr auto callBound = 5s;
    const std::pair<std::string, Json> tools[] = {
        {"transport", {{"action", "play"}}},
        {"transport", {{"action", "status"}}},
        {"select_track", {{"track_index", 5}}},
        {"track_mute", {{"action", "set"}, {"track_index", 3}, {"mute", true}}},
        {"track_solo", {{"action", "set"}, {"track_index", 2}, {"solo", true}}},
        {"track_volume", {{"action", "set"}, {"track_index", 10}, {"volume_db", 0}}},
        {"track_volume", {{"action", "get"}, {"track_index", 1}}},
        {"get_session_info", Json::object()},
        {"get_channel_eq", {{"track_index", 1}}},
        {"set_channel_eq_band", {{"track_index", 1}, {"band", "parametric_1"}, {"gain_db", -6}}},
    };
    for (const auto& [tool, args] : tools) {
        const auto began = std::chrono::steady_clock::now();
        const auto answer = call(tool, args);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_TRUE(answer.second) << tool << " " << args.dump() << ": " << answer.first;
        EXPECT_TRUE(answer.first.starts_with(stalled)) << tool << " " << args.dump() << ": " << answer.first;
        EXPECT_LT(took, callBound) << tool << " " << args.dump();
    }

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    serverStopped = false;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            session = call("get_session_info", Json::object());
            if (!session.second) return true;
            test::spin(50ms);
            return false;
        },
        20s))
        << "the surface back once the graph runs; the last answer: " << session.first;
    EXPECT_NE(session.first.find(R"("name":"Track 8")"), std::string::npos) << "the mirror kept: " << session.first;
    EXPECT_EQ(call("transport", {{"action", "play"}}), std::make_pair(std::string(R"({"playing":true})"), false));
    ASSERT_TRUE(test::waitUntil([&] { return logic->playing(); })) << "Logic playing";
    // What Logic received since the server stopped: the play press after it ran again,
    // nothing before it.
    const std::vector<std::vector<std::uint8_t>> press = {{0x90, 0x5E, 0x7F}, {0x90, 0x5E, 0x00}};
    std::vector<std::vector<std::uint8_t>> received = logic->received();
    ASSERT_GE(received.size(), 1u);
    EXPECT_EQ(received.front(), press.front()) << "the first thing Logic received after the stop";
    EXPECT_FALSE(logic->tracks()[2].mute);
    EXPECT_FALSE(logic->tracks()[1].solo);
    EXPECT_FALSE(logic->tracks()[4].selected);
    EXPECT_EQ(logic->tracks()[9].volume14, 11700);
}

}  // namespace
}  // namespace melko
