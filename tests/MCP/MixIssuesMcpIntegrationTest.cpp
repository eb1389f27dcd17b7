// The whole program for the mix analysis: fake-live serving a set from JSON and
// sending its analyzers' frames to Melko when it plays a range, `Melko --mcp` on
// free ports, and analyzer-sim streaming the tracks (one of them under its analyzer
// instance id) to Melko's UDP port. get_mix_issues is called over MCP; what it
// returns and what fake-live received are checked.

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include "common/McpPrograms.h"
#include "common/TestSupport.h"
#include "fakes/MixDemoSet.h"
#include "Support/Json.h"

using namespace melko;

namespace {

// The set written where fake-live reads it.
QString writeMixDemoSet(const QTemporaryDir& dir) {
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    QFile file(setFile);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile closes and flushes when this function returns, so the whole set is on disk before
    // fake-live is started with its path.
    file.write(QByteArray::fromStdString(test::mixDemoSet().dump()));
    return setFile;
}

// One set of running programs for one test. Frames travel from analyzer-sim over UDP to m_udpPort,
// tool calls go through rpc() to Melko, and received() reads back what reached fake-live. The same
// port number goes to fake-live, Melko and analyzer-sim, otherwise the frames would miss Melko.
class MixPrograms {
public:
    MixPrograms()
        : m_udpPort(test::freeUdpPort()),
          m_programs({.liveArguments = {QStringLiteral("--live-set"), writeMixDemoSet(m_dir),
                                        QStringLiteral("--analyzer-port"), QString::number(m_udpPort)},
                      .analyzerUdpPort = m_udpPort}) {}

    Json rpc(const std::string& method, Json params) {
        return m_programs.rpc(method, std::move(params), std::chrono::seconds(60));
    }

    // MCP wraps a tool's answer twice: result.content is a list whose first item holds text, and
    // that text is itself JSON. Both layers come off here. A reply without content gives an empty
    // object and no failure, so the caller's own checks on missing keys report it. Text that does
    // not parse fails the test and also gives an empty object.
    Json call(const std::string& tool, Json arguments) {
        const Json reply = rpc("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
        // A JSON-RPC error reply has no result; the fallback object then leaves through the
        // content check below.
        const Json result = reply.value("result", Json::object());
        if (!result.contains("content") || result["content"].empty()) return Json::object();
        const std::string text = result["content"][0].value("text", "");
        auto parsed = parseJson(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : Json::object();
    }

    // Streams every analyzer of the set over beats 0 to 16, as the plug-ins do while
    // Live plays; Snare's still under its instance id.
    bool stream() {
        // At 1200 bpm 20 beats pass in a second, so 80 frames a second make 4 frames a beat. 65
        // frames then reach from beat 0 to beat 64 / 4 = 16 with both ends included, in under a
        // second of real time.
        QProcess sim;
        // Each --peak is name:bin:level, and shared bins make the collisions: Kick and Bass meet
        // at bin 1, Kick and 1002 at bin 15, and all five names at bin 5. With bins 44100 / 256,
        // about 172 Hz, apart, these lie near 172, 2584 and 861 Hz.
        sim.start(test::binary(QStringLiteral("analyzer-sim")),
                  {QStringLiteral("--port"),       QString::number(m_udpPort),
                   QStringLiteral("--names"),      QStringLiteral("Drums,Kick,1002,Bass,Pad"),
                   QStringLiteral("--no-collide"), QStringLiteral("--fps"),
                   QStringLiteral("80"),           QStringLiteral("--bpm"),
                   QStringLiteral("1200"),         QStringLiteral("--count"),
                   QStringLiteral("65"),           QStringLiteral("--peak"),
                   QStringLiteral("Drums:5:-20"),  QStringLiteral("--peak"),
                   QStringLiteral("Kick:1:-20"),   QStringLiteral("--peak"),
                   QStringLiteral("Kick:15:-20"),  QStringLiteral("--peak"),
                   QStringLiteral("1002:15:-20"),  QStringLiteral("--peak"),
                   QStringLiteral("Bass:1:-20"),   QStringLiteral("--peak"),
                   QStringLiteral("Bass:5:-20"),   QStringLiteral("--peak"),
                   QStringLiteral("Kick:5:-20"),   QStringLiteral("--peak"),
                   QStringLiteral("1002:5:-20"),   QStringLiteral("--peak"),
                   QStringLiteral("Pad:5:-20")});
        // The exit code means something only after the process has ended, so the wait is tested
        // first. A run longer than 20 seconds counts as failed.
        return sim.waitForFinished(20000) && sim.exitCode() == 0;
    }

    // Streams Bass's analyzer for `seconds` in the background, its resonance at bin 9.
    void startBassStream(QProcess& sim, int seconds) {
        // The caller owns the process object and must keep it alive while the frames are needed,
        // since destroying a running QProcess kills the program. Starting at beat 100 keeps these
        // frames clear of the beats 0 to 16 that stream() fills.
        sim.start(
            test::binary(QStringLiteral("analyzer-sim")),
            {QStringLiteral("--port"), QString::number(m_udpPort), QStringLiteral("--names"), QStringLiteral("Bass"),
             QStringLiteral("--no-collide"), QStringLiteral("--fps"), QStringLiteral("40"),
             QStringLiteral("--beat-start"), QStringLiteral("100"), QStringLiteral("--seconds"),
             QString::number(seconds), QStringLiteral("--peak"), QStringLiteral("Bass:9:-5")});
        // This returns once the program has been launched, which says nothing about frames having
        // arrived; callers watch Melko's frame count for that.
        sim.waitForStarted();
    }

    // The lines fake-live logged for `command`, once its log has gone quiet.
    std::vector<std::string> received(const std::string& command) {
        const std::string& log = m_programs.settledLog(std::chrono::milliseconds(200));
        std::vector<std::string> lines;
        // The blank at the end keeps a command from matching a longer one that begins with the
        // same letters.
        const std::string marker = "received " + command + " ";
        // Each hit is cut at the next line break. If the last line has none, npos - at is larger
        // than what remains and substr stops at the end of the log.
        for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
            lines.push_back(log.substr(at, log.find('\n', at) - at));
        return lines;
    }

private:
    // The order of these members matters: m_programs is built from the set file in m_dir and from
    // m_udpPort, so both must exist first. Destruction runs the other way round, so the programs
    // go before their folder does.
    QTemporaryDir m_dir;
    quint16 m_udpPort;
    test::McpPrograms m_programs;
};

}  // namespace

namespace {

// The MCP handshake, which has to come before any other request. It returns void because ASSERT
// macros leave through a plain return.
void initialize(MixPrograms& p) {
    const Json init = p.rpc("initialize", {{"protocolVersion", "2025-03-26"},
                                           {"capabilities", Json::object()},
                                           {"clientInfo", {{"name", "mix-issues-test"}, {"version", "1"}}}});
    ASSERT_TRUE(init.contains("result")) << init.dump();
}

// Streams the set's analyzers until Melko has taken `want` frames.
void streamUntilReceived(MixPrograms& p, std::int64_t want) {
    // Melko reports a running total, so repeated streams add up: if one stream loses frames or
    // starts before Melko listens, the next one makes up the difference. There are at most five
    // streams, each followed by up to two seconds of polling.
    std::int64_t frames = 0;
    for (int attempt = 0; attempt < 5 && frames < want; ++attempt) {
        ASSERT_TRUE(p.stream());
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000 && frames < want) {
            // A reply without total_frames counts as zero and simply leads to another poll.
            frames = p.call("check_all_backends", Json::object()).value("total_frames", std::int64_t{0});
            if (frames < want) QThread::msleep(100);
        }
    }
    ASSERT_GE(frames, want);
}

}  // namespace

TEST(MixIssuesMcp, GetMixIssuesOverTheWholeProgram) {
    MixPrograms p;
    const Json init = p.rpc("initialize", {{"protocolVersion", "2025-03-26"},
                                           {"capabilities", Json::object()},
                                           {"clientInfo", {{"name", "mix-issues-test"}, {"version", "1"}}}});
    ASSERT_TRUE(init.contains("result")) << init.dump();

    const Json listed = p.rpc("tools/list", Json::object());
    // A set makes the check independent of the order of the tools, and extra tools in the list do
    // no harm.
    std::set<std::string> names;
    for (const Json& tool : listed["result"]["tools"]) names.insert(tool["name"]);
    for (const char* name : {"get_spectrum", "analyze_frequency_collision", "get_spectral_diff", "check_all_backends",
                             "get_melko_plugin_info", "load_melko_to_track", "setup_melko", "list_analyzed_tracks",
                             "get_track_spectrum_summary", "get_track_loudness", "sync_track_names", "get_mix_issues",
                             "search_samples", "analyze_mix_gaps", "suggest_samples_for_mix"})
        EXPECT_TRUE(names.count(name)) << name;

    // Melko takes the analyzer port a moment after it starts: stream until frames arrive.
    std::int64_t frames = 0;
    // 5 * 65 is five analyzer names with 65 frames each, what one complete stream() delivers.
    for (int attempt = 0; attempt < 5 && frames < 5 * 65; ++attempt) {
        ASSERT_TRUE(p.stream());
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000 && frames < 5 * 65) {
            frames = p.call("check_all_backends", Json::object()).value("total_frames", std::int64_t{0});
            if (frames < 5 * 65) QThread::msleep(100);
        }
    }
    ASSERT_GE(frames, 5 * 65);

    // Bars count from 1 and the end bar is included: with four beats to a bar, bars 1 to 4 are
    // beats 0 to 16, exactly the range that was streamed.
    const Json r = p.call("get_mix_issues", {{"bar_start", 1}, {"bar_end", 4}});
    ASSERT_TRUE(r.contains("analysis_id")) << r.dump();
    EXPECT_EQ(r["beat_end"], 16.0);
    // Snare's frames came in under 1002, so its name here shows that the instance id was resolved
    // to a track.
    EXPECT_EQ(r["diagnostics"]["tracks_analyzed"], Json::array({"Bass", "Drums", "Kick", "Snare"})) << r.dump();
    // Pad was streamed like the others and shares bin 5 with them, yet must be left out because it
    // is muted.
    EXPECT_EQ(r["diagnostics"]["muted_tracks_excluded"], Json::array({"Pad"}));
    EXPECT_GE(r.value("group_filtered_count", 0), 1);
    // No frames were streamed for these two, so they are reported as skipped instead of being
    // silently absent.
    EXPECT_EQ(r["coverage"]["skipped_tracks"], Json::array({"Vocals", "Master"}));
    // The checks inside the loop prove nothing if no mid issue turns up, so the flag is tested
    // afterwards.
    bool sawMid = false;
    for (const Json& issue : r["issues"]) {
        for (const Json& track : issue["tracks"]) {
            // Tool answers count tracks from 1. at() throws for a name outside the map, so an
            // issue that names Pad, for example, fails the test too.
            const std::map<std::string, int> index = {{"Drums", 1}, {"Kick", 2}, {"Snare", 3}, {"Bass", 4}};
            EXPECT_EQ(track["track_index"], index.at(track["name"])) << track.dump();
        }
        if (issue["band"] != "mid") continue;
        sawMid = true;
        EXPECT_EQ(issue["group_child_collision"], true);
        EXPECT_NE(issue["group_eq_verdict"].get<std::string>().find("\u2014 addressing this collision"),
                  std::string::npos);
        EXPECT_TRUE(issue["suggestion"].get<std::string>().starts_with("Partially addressed by group processing"));
    }
    EXPECT_TRUE(sawMid) << r.dump();
    // The streamed frames already cover the range, so the first analysis must not have made Live
    // play.
    EXPECT_TRUE(p.received("play_and_capture").empty());
    EXPECT_EQ(p.received("get_instance_mapping").size(), 1u);

    // A range nobody played: Live plays it, and its analyzers' frames come in.
    const Json captured = p.call("get_mix_issues", {{"bar_start", 9}, {"bar_end", 10}});
    EXPECT_EQ(captured["auto_captured"], true) << captured.dump();
    EXPECT_EQ(captured["diagnostics"]["beat_validity"]["clock_quality"], "ok") << captured.dump();
    EXPECT_FALSE(captured["issues"].empty());
    const auto captures = p.received("play_and_capture");
    // This has to be fatal, since captures[0] is read next.
    ASSERT_EQ(captures.size(), 1u);
    // Bars 9 to 10 are beats (9 - 1) * 4 = 32 to 10 * 4 = 40. The match is on the logged text, so
    // it relies on beat_end coming first and on the numbers being written with a decimal.
    EXPECT_NE(captures[0].find(R"({"beat_end":40.0,"beat_start":32.0})"), std::string::npos) << captures[0];
}

// The analysis_id from get_mix_issues ties the steps together, as fix_collision and
// get_issue_details both refer to it. fake-live's log keeps growing through the test, so later
// counts include the earlier writes.
TEST(MixIssuesMcp, CollisionAndResonanceFixesOverTheWholeProgram) {
    MixPrograms p;
    initialize(p);
    const Json listed = p.rpc("tools/list", Json::object());
    std::set<std::string> names;
    for (const Json& tool : listed["result"]["tools"]) names.insert(tool["name"]);
    for (const char* name : {"fix_collision", "get_issue_details", "fix_resonance", "probe_channel_eq",
                             "get_channel_eq", "set_channel_eq_band", "suggest_pitch_separation"})
        EXPECT_TRUE(names.count(name)) << name;
    // The role tools are reached by name only.
    EXPECT_FALSE(names.count("get_track_roles"));
    EXPECT_EQ(p.call("get_track_roles", Json::object())["status"], "needs_confirmation");

    streamUntilReceived(p, 5 * 65);
    const Json issues = p.call("get_mix_issues", {{"bar_start", 1}, {"bar_end", 4}});
    const std::string id = issues.value("analysis_id", "");
    ASSERT_FALSE(id.empty()) << issues.dump();
    // The collision at bin 1 may be reported as bass or as low_mid, and the test accepts either.
    // If both appear, the last one is used.
    std::string lowBand;
    for (const Json& issue : issues["issues"])
        if (issue["band"] == "bass" || issue["band"] == "low_mid") lowBand = issue["band"];
    ASSERT_FALSE(lowBand.empty()) << issues.dump();

    // Kick and Bass collide low; Bass (track 4) is kept, so Kick gets an EQ Eight and one bell.
    const Json fixed = p.call("fix_collision", {{"analysis_id", id}, {"band", lowBand}, {"priority_tracks", {4}}});
    EXPECT_EQ(fixed["tracks_modified"], 1) << fixed.dump();
    // Fatal, because the second entry is read below.
    ASSERT_EQ(fixed["changes"].size(), 2u) << fixed.dump();
    EXPECT_EQ(fixed["changes"][1]["track"], "Kick");
    EXPECT_TRUE(fixed["changes"][1]["action"].get<std::string>().ends_with("[EQ8 loaded]")) << fixed.dump();
    const auto loads = p.received("load_device_to_track");
    ASSERT_EQ(loads.size(), 1u);
    // Commands to Live count tracks from 0, so Kick is 1 here but 2 in the tools' answers.
    EXPECT_NE(loads[0].find(R"("track_index":1)"), std::string::npos) << loads[0];  // Kick, Live's second track
    EXPECT_NE(loads[0].find("EQ%20Eight"), std::string::npos) << loads[0];
    const auto writes = p.received("set_device_parameter");
    // The single bell on Kick takes five parameter writes, all on that one track.
    EXPECT_EQ(writes.size(), 5u);
    for (const auto& line : writes) EXPECT_NE(line.find(R"("track_index":1)"), std::string::npos) << line;

    const Json details = p.call("get_issue_details", {{"analysis_id", id}, {"track_name", "Kick"}});
    EXPECT_EQ(details["track_index"], 2);
    EXPECT_GE(details["issue_count"].get<int>(), 1);

    // Bass resonates at bin 9 while it plays; the cut lands on Bass's own EQ Eight.
    // A loaded machine starts the stream late: wait for its frames, not for a fixed time.
    const auto framesSoFar = [&p] {
        return p.call("check_all_backends", Json::object()).value("total_frames", std::int64_t{0});
    };
    // The total still holds the frames of the earlier streams, so only its growth shows that the
    // new stream has arrived.
    const std::int64_t before = framesSoFar();
    QProcess sim;
    p.startBassStream(sim, 6);
    QElapsedTimer waiting;
    waiting.start();
    while (framesSoFar() < before + 10 && waiting.elapsed() < 5000) QThread::msleep(50);
    ASSERT_GE(framesSoFar(), before + 10);
    const Json resonance = p.call("fix_resonance", {{"track_index", 4}});
    // The wait for the simulator comes after the fix, so that Bass is still streaming while
    // fix_resonance measures it.
    sim.waitForFinished(10000);
    EXPECT_EQ(resonance["status"], "applied") << resonance.dump();
    // Bin 9 lies at 9 * 44100 / 256, about 1550 Hz; the tolerance of 200 Hz is a little more than
    // one bin.
    EXPECT_NEAR(resonance["detected_peak"]["frequency_hz"].get<double>(), 9 * 44100.0 / 256, 200) << resonance.dump();
    EXPECT_EQ(resonance["eq8_loaded"], false);
    EXPECT_TRUE(resonance["verification"].contains("after_prominence_db")) << resonance.dump();
    const auto all = p.received("set_device_parameter");
    // The log holds the whole test: five writes for Kick from fix_collision, then five for Bass.
    // The loop therefore starts at 5 and expects index 3, which is track 4 counted from 0.
    ASSERT_EQ(all.size(), 10u);
    for (std::size_t i = 5; i < all.size(); ++i)
        EXPECT_NE(all[i].find(R"("track_index":3)"), std::string::npos) << all[i];  // Bass
}
