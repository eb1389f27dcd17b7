// The audio tool table against fake-live with real stores: the table itself, the
// spectrum inspection tools, placing the analyzer, the analyzed-track and loudness
// tools, and the instance-id sync through Live and through setwright.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AnalyzerSim.h"
#include "Analyzer/BandAnalysis.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "common/TestSupport.h"
#include "fakes/MixDemoSet.h"
#include "MixToolsFixture.h"
#include "Platform/PlatformPaths.h"

using namespace melko;
using test::MixTools;

namespace {

// Inverts the loudness formula LUFS = -0.691 + 10 * log10(energy), so the energy and the LUFS
// field agree. For -12 the energy is 10^(-11.309 / 10), about 0.074. A loudness integrated from
// the energies of equal frames must therefore come back as -12, which the track loudness test
// expects as lufs_i.
LoudnessMetrics loudnessAt(double lufs, int sampleRate = 44100) {
    LoudnessMetrics m;
    m.momentaryEnergy = std::pow(10.0, (lufs + 0.691) / 10.0);
    m.momentaryLUFS = lufs;
    m.sampleRate = sampleRate;
    return m;
}

// Each call writes to the same file name, so a second script in one directory takes the place of
// the first. The directory is removed with its QTemporaryDir, which must outlive every call that
// runs the script.
QString script(const QTemporaryDir& dir, const QString& body) {
    return test::writeShellScript(QDir(dir.path()).filePath("setwright"), body);
}

}  // namespace

TEST(AudioTools, TheTableAndItsConventions) {
    MixTools m(test::mixDemoSet());
    registerAudioTools(*m.registry, m.registry->context());  // again: replaced, not doubled
    const auto& tools = m.registry->tools();
    const std::vector<std::string> names = {"get_spectrum",
                                            "analyze_frequency_collision",
                                            "get_spectral_diff",
                                            "check_all_backends",
                                            "get_melko_plugin_info",
                                            "load_melko_to_track",
                                            "setup_melko",
                                            "list_analyzed_tracks",
                                            "get_track_spectrum_summary",
                                            "get_track_loudness",
                                            "sync_track_names",
                                            "get_mix_issues",
                                            "fix_collision"};
    // The names are distinct, so equal sizes together with each name being found below prove that
    // the table holds exactly this set. A tool registered twice or added without an entry here
    // breaks the count.
    EXPECT_EQ(tools.size(), names.size());
    for (const std::string& name : names) {
        // Stops the test at a missing name, because the at() calls below would throw without
        // saying which tool was absent.
        ASSERT_TRUE(tools.count(name)) << name;
        EXPECT_EQ(tools.at(name).category, name == "get_mix_issues" ? "core" : "audio") << name;
        for (const ToolParam& p : tools.at(name).parameters) {
            // Just these three parameters are required. A new required parameter has to be added
            // here, since the comparison also fails when an optional one becomes required.
            const bool required = (name == "load_melko_to_track" && p.name == "track_index") ||
                                  (name == "get_track_spectrum_summary" && p.name == "track_name") ||
                                  (name == "fix_collision" && p.name == "band");
            EXPECT_EQ(p.required, required) << name << " " << p.name;
        }
    }
    const auto& spectrum = tools.at("get_spectrum").parameters;
    // The checks below index by position, so the size has to be settled first. The order of
    // parameters and of their allowed values is part of what is compared.
    ASSERT_EQ(spectrum.size(), 3u);
    EXPECT_EQ(spectrum[0].name, "resolution");
    EXPECT_EQ(spectrum[0].enumValues, (std::vector<std::string>{"levels", "bands", "bark", "cqt", "raw"}));
    EXPECT_EQ(spectrum[1].name, "use_smoothed");
    EXPECT_EQ(spectrum[2].enumValues, (std::vector<std::string>{"ableton", "logic"}));
    EXPECT_FALSE(tools.at("load_melko_to_track").parameters[1].enumValues);

    // A handler outliving its registry.
    const ToolHandler handler = tools.at("check_all_backends").handler;
    // The handler was copied out beforehand because this destroys the table, and with it what the
    // reference tools points to. Nothing after this line may use tools. The copied handler has to
    // notice that its registry is gone and throw instead of reaching into it.
    m.registry.reset();
    try {
        test::run(handler(Json::object()));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown tool: registry deallocated");
    }
}

// The steps build on one another: an empty buffer, then one Kick frame, then two Pad frames.
// Moving a check across an update changes its expected answer.
TEST(AudioTools, SpectrumInspection) {
    MixTools m(test::mixDemoSet());
    auto buffer = m.stores.spectrumBuffer;
    // With no frame stored the tool answers with a JSON error object and does not fail the call.
    // Only the start of the message is compared.
    EXPECT_TRUE(m.callJson("get_spectrum")["error"].get<std::string>().starts_with("No spectrum data yet."));
    // The whole object is compared, so an added or renamed key fails too. Without frames the data
    // counts as stale and the backend as unhealthy, even though the analyzer input is running.
    EXPECT_EQ(m.callJson("check_all_backends"), Json({{"analyzer_running", true},
                                                      {"analyzer_type", "in-process (Melko UDP spectrum receiver)"},
                                                      {"has_spectrum_data", false},
                                                      {"data_stale", true},
                                                      {"tracked_tracks", 0},
                                                      {"total_frames", 0},
                                                      {"healthy", false}}));

    // A frame measured at 48 kHz: its bands follow that rate.
    buffer->update(DAW::ableton, test::spectrumWith({{5, -20}}), loudnessAt(-14, 48000), "Kick");
    EXPECT_EQ(m.callJson("get_spectrum")["bands"][3]["energy_db"],
              static_cast<double>(analyzeBands(test::spectrumWith({{5, -20}}), 48000, 2048)[3].energyDB));
    // The raw answer reports the rate that came in with the frame's loudness, 48000, and not the
    // 44100 default of the helper above.
    EXPECT_EQ(m.callJson("get_spectrum", {{"resolution", "raw"}})["sample_rate"], 48000);
    EXPECT_TRUE(m.callJson("get_spectrum", {{"resolution", "levels"}}).contains("loudness"));
    // Values of a choice are matched with their case, so "Bands" is refused before the tool runs.
    // Such a refusal is plain text starting with "error: ", which is why this uses call and not
    // callJson.
    EXPECT_EQ(m.call("get_spectrum", {{"resolution", "Bands"}}),
              "error: Invalid parameter 'resolution': must be 'levels', 'bands', 'bark', 'cqt', or 'raw'");
    // A text "false" is no boolean: the parameter falls back to its default, true. The next call
    // passes a real false and does turn smoothing off.
    EXPECT_EQ(m.callJson("get_spectrum", {{"resolution", "cqt"}, {"use_smoothed", "false"}})["smoothed"], true);
    const Json cqt = m.callJson("get_spectrum", {{"resolution", "cqt"}, {"use_smoothed", false}});
    EXPECT_EQ(cqt["smoothed"], false);
    // The long decimal is a single-precision number widened to double, which lets the comparison
    // be exact.
    EXPECT_EQ(cqt["min_frequency"], 32.70319747924805);
    EXPECT_EQ(m.callJson("get_spectrum", {{"resolution", "bark"}})["band_count"], 24);
    // Frames are kept apart by DAW. The Kick frame was stored for Ableton, so a question about
    // Logic still finds nothing.
    EXPECT_EQ(m.callJson("get_spectrum", {{"daw", "logic"}})["error"],
              "No spectrum data from Logic. Insert the Melko Analyzer (Audio Units > Melko) on a Logic track and play "
              "audio.");
    EXPECT_EQ(m.callJson("analyze_frequency_collision", {{"daw", "logic"}})["error"],
              "No spectrum data for logic. Play audio through a track that has the Melko plug-in.");
    // A number written as text is accepted, unlike the text boolean above. Text that is no number,
    // as in the next call, gives the default of -80.
    EXPECT_EQ(m.callJson("analyze_frequency_collision", {{"threshold_db", "-60"}})["threshold_db"], -60.0);
    EXPECT_EQ(m.callJson("analyze_frequency_collision", {{"threshold_db", "loud"}})["threshold_db"], -80.0);

    // The difference is taken against the same track's previous frame.
    EXPECT_EQ(m.callJson("get_spectral_diff")["error"],
              "Need at least 2 frames for differential analysis. Wait for more audio data.");
    // Pad's energy moves from bin 40 to bin 3. Bin 3 rises and counts as an onset, while bin 40
    // only falls and must stay out of the onset list.
    buffer->update(DAW::ableton, test::spectrumWith({{40, -10}}), std::nullopt, "Pad");
    buffer->update(DAW::ableton, test::spectrumWith({{3, -10}}), std::nullopt, "Pad");
    const Json diff = m.callJson("get_spectral_diff");
    // Indexing an empty constant JSON array is undefined behaviour, so the test has to stop here
    // when no onset was found.
    ASSERT_FALSE(diff["top_onset_frequencies"].empty()) << diff.dump();
    EXPECT_EQ(diff["top_onset_frequencies"][0]["bin"], 3);
    // These frames carry no loudness and so no sample rate. The expected value is that of 44.1
    // kHz: 3 * 44100 / 256 = 516.796875.
    EXPECT_EQ(diff["top_onset_frequencies"][0]["freq_hz"], 516.796875);
    EXPECT_EQ(diff["top_onset_frequencies"].size(), 1u);  // Kick's bin 5 is no change of Pad's

    const Json health = m.callJson("check_all_backends");
    EXPECT_EQ(health["has_spectrum_data"], true);
    EXPECT_EQ(health["healthy"], true);
    EXPECT_EQ(m.callJson("get_melko_plugin_info")["name"], "Melko VST3");
    EXPECT_EQ(
        m.callJson("get_melko_plugin_info")["info"],
        "VST3 plugin installed to " + PlatformPaths::current().systemVST3 + "/. Use setup_melko to load onto tracks.");
    // Inspection works from the stores and the platform paths alone, so the last call must have
    // sent no command to Live.
    EXPECT_TRUE(m.sent().empty());
}

// The stores outlive an input that could not start: the health check follows the
// input, not the stores.
TEST(AudioTools, TheHealthCheckSaysTheAnalyzerRunsOnlyWhileItsInputDoes) {
    MixTools m(test::mixDemoSet());
    bool receiving = false;
    // The flag is captured by reference, so changing the local variable alters the next answer
    // without registering anything again. The variable has to stay alive as long as the callback
    // can be called.
    m.registry->context().analyzerInputRunning = [&receiving] { return receiving; };
    // Fresh data is present for both checks, which leaves the state of the input as the only
    // difference between them.
    m.stores.spectrumBuffer->update(DAW::ableton, test::spectrumWith({{5, -20}}), std::nullopt, "Kick");
    const Json failed = m.callJson("check_all_backends");
    EXPECT_EQ(failed["analyzer_running"], false);
    EXPECT_EQ(failed["healthy"], false);
    receiving = true;
    const Json running = m.callJson("check_all_backends");
    EXPECT_EQ(running["analyzer_running"], true);
    EXPECT_EQ(running["healthy"], true);
}

TEST(AudioTools, PlacingTheAnalyzer) {
    MixTools m(test::mixDemoSet());
    // The tool counts tracks from 1 and Live from 0: track 6 is sent as index 5, while the answer
    // repeats the caller's number. Number 0 stands for the master track, as the second call shows.
    EXPECT_EQ(m.callJson("load_melko_to_track", {{"track_index", 6}})["track_index"], 6);
    EXPECT_EQ(m.sent("load_melko_to_track")[0].params, (Json{{"track_type", "track"}, {"track_index", 5}}));
    m.call("load_melko_to_track", {{"track_index", 0}});
    // This is the second load, yet it is read at index 0 again: sent() is expected to hold the
    // commands of the latest call, not of the whole test.
    EXPECT_EQ(m.sent("load_melko_to_track")[0].params, (Json{{"track_type", "master"}, {"track_index", 0}}));

    // The connection drops under the first load: wait, re-read the session, load again.
    MixTools s(test::mixDemoSet());
    // The fault strikes once, so the repeated load gets through. A lasting fault would leave the
    // track missing.
    s.live.setFault("load_melko_to_track", fakelive::Fault{.dropBeforeReply = true, .times = 1});
    const Json r = s.callJson("setup_melko");
    EXPECT_EQ(r["summary"]["total_tracks"], 7);
    EXPECT_EQ(r["summary"]["newly_loaded"], 7);
    EXPECT_EQ(r["summary"]["missing"], 0);
    // Recovering from the dropped connection belongs to the running attempt. The retry is marked
    // on the track it hit and does not raise this counter.
    EXPECT_EQ(r["summary"]["setup_attempts"], 1);
    EXPECT_EQ(r["tracks"][0]["recovered_after_connection_error"], true);
    EXPECT_EQ(r["tracks"][0]["track_index"], 0);
    EXPECT_FALSE(r["master"].contains("track_index"));
    // Looks into the simulated set itself, because the summary alone would only show what the tool
    // believes it did.
    EXPECT_TRUE(fakelive::LiveSet::hasAnalyzer(s.set().tracks[5]));

    MixTools b(test::mixDemoSet());
    // With an empty plug-in category there is nothing to load. The tool must tell the user what to
    // enable and send no load command at all.
    b.set().category("plugins")->children.clear();
    EXPECT_EQ(b.callJson("setup_melko")["action_required"], "enable_melko_vst3");
    EXPECT_EQ(b.sent("load_melko_to_track").size(), 0u);
}

TEST(AudioTools, AnalyzedTracksAndLoudness) {
    MixTools m(test::mixDemoSet());
    EXPECT_EQ(m.callJson("list_analyzed_tracks"), Json({{"tracks", Json::array()}, {"count", 0}}));
    EXPECT_EQ(m.callJson("get_track_loudness")["action_required"], "setup_melko");
    // Fills beats 0 to 8 in quarter-beat steps with both ends included, hence the 33 frames listed
    // below: 8 / 0.25 + 1. The 48 kHz rate in the loudness matters for the band checks further
    // down.
    m.fill("Kick", {{5, -20}}, 0, 8, DAW::ableton, loudnessAt(-12, 48000));
    m.fill("1002", {{20, -20}}, 0, 8);  // Snare's analyzer, still under its id
    // Listing also resolves instance ids, so the frames filed under 1002 already appear as Snare
    // here without an explicit sync.
    const Json list = m.callJson("list_analyzed_tracks");
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["tracks"][1],
              Json({{"track_name", "Snare"}, {"frame_count", 33}, {"beat_min", 0.0}, {"beat_max", 8.0}}));

    const Json summary = m.callJson("get_track_spectrum_summary", {{"track_name", "Kick"}});
    // No range was given, so the summary runs to the last stored beat of the track.
    EXPECT_EQ(summary["beat_end"], 8.0);
    EXPECT_TRUE(summary.contains("loudness"));
    // The bands of a 48 kHz frame, not those of 44.1 kHz (about 0.4 dB apart here).
    EXPECT_NEAR(summary["bands"][3]["energy_db"].get<double>(),
                analyzeBands(test::spectrumWith({{5, -20}}), 48000, 2048)[3].energyDB, 1e-3);
    // Guards the check above: if both sample rates gave nearly the same energy, that check would
    // pass with the wrong rate as well.
    EXPECT_GT(std::fabs(summary["bands"][3]["energy_db"].get<double>() -
                        analyzeBands(test::spectrumWith({{5, -20}}), 44100, 2048)[3].energyDB),
              0.1);
    EXPECT_EQ(m.callJson("get_track_spectrum_summary", {{"track_name", "Kick"}, {"beat_start", 8}})["error"],
              "No frames in beat range 8.0-0.0 for track 'Kick'");
    EXPECT_EQ(m.call("get_track_spectrum_summary"), "error: Missing required parameter: track_name");

    EXPECT_EQ(m.callJson("get_track_loudness")["available_tracks"], Json::array({"Kick", "Snare"}));
    // Spaces around the name are trimmed. Bars count from 1 and the end bar is included, so with
    // four beats a bar, bars 1 to 2 are beats (1 - 1) * 4 = 0 to 2 * 4 = 8. Stored frames cover
    // them, and no capture may be started.
    const Json kick = m.callJson("get_track_loudness", {{"track_name", " Kick "}, {"bar_start", 1}, {"bar_end", 2}});
    EXPECT_NEAR(kick["lufs_i"].get<double>(), -12, 0.01) << kick.dump();
    EXPECT_EQ(m.sent("play_and_capture").size(), 0u);
    // Bar 5 starts at beat 16 and bar 4 ends at beat 16, which leaves an empty range. It is
    // reported with the computed beats instead of being captured.
    EXPECT_EQ(m.callJson("get_track_loudness", {{"track_name", "Kick"}, {"bar_start", 5}, {"bar_end", 4}}),
              Json({{"error", "Invalid loudness range: beat_end must be greater than beat_start."},
                    {"beat_start", 16.0},
                    {"beat_end", 16.0}}));
    // Subtracting 1 from the smallest 64-bit integer would overflow, which is undefined for signed
    // numbers, so the bar has to be refused before it is turned into beats.
    EXPECT_EQ(m.callJson("get_track_loudness",
                         {{"track_name", "Kick"}, {"bar_start", std::numeric_limits<std::int64_t>::min()}})["error"],
              "Invalid bar range: bar_start/bar_end lie beyond any song.");

    // Snare's frames carry no loudness: one capture of the explicit range, then the metadata error.
    m.captureFiles = false;
    const Json snare = m.callJson("get_track_loudness", {{"track_name", "Snare"}, {"beat_start", 0}, {"beat_end", 4}});
    EXPECT_EQ(m.sent("play_and_capture").size(), 1u);
    // Four beats in quarter steps with both ends are 4 / 0.25 + 1 = 17 frames. They were there
    // before the capture, so the answer can count them even though their loudness is missing.
    EXPECT_EQ(snare["frame_count"], 17);
    // A capture that does not complete is reported as such. The message shows whole beats, so the
    // end 44.5 reads as 44.
    m.set().captureStatus = "timed_out";
    EXPECT_EQ(
        m.callJson("get_track_loudness", {{"track_name", "Kick"}, {"beat_start", 40}, {"beat_end", 44.5}})["error"],
        "Auto-capture timed out playing beats 40-44. Check that Ableton is responsive and the beat range is "
        "reachable.");
    m.set().captureStatus = "completed";
    m.set().signatureNumerator = 0;  // read as four beats a bar
    // An end bar alone means that one bar: bar 20 covers beats 19 * 4 = 76 to 20 * 4 = 80.
    // Multiplying by the numerator of 0 would have made the range empty.
    const Json captured = m.callJson("get_track_loudness", {{"track_name", "Kick"}, {"bar_end", 20}});
    EXPECT_EQ(m.sent("play_and_capture")[0].params, (Json{{"beat_start", 76.0}, {"beat_end", 80.0}}));
    EXPECT_EQ(captured["error"], "No analyzer frames in beat range 76.0-80.0 for track 'Kick'. Play that section or "
                                 "provide a captured range.");
    EXPECT_TRUE(m.call("get_track_loudness", {{"daw", "logic"}, {"bar_start", 1}}).find("No Melko analyzer data") !=
                std::string::npos);
}

TEST(AudioTools, AFloodOfLongDisplayNamesLeavesTheListingSmall) {
    MixTools m(test::mixDemoSet());
    // Feeds datagrams through the real intake into the same stores the tools read, so its limits
    // on names and tracks apply here.
    SpectrumDatagramProcessor intake(m.stores.spectrumBuffer, m.stores.timeSeriesStore);
    // Together with 128 floats (512 bytes), a name of 60 KiB still fits the 65,507 bytes a UDP
    // datagram can carry over IPv4. Two such names would already break the 64 KiB limit checked
    // below.
    const std::string name(60 * 1024, 'x');
    for (int k = 0; k < 600; ++k) {
        const std::string key = "id" + std::to_string(k);
        const Json meta = {{"track_display_name", name + std::to_string(k)}};
        // Ids and display names differ in each round, so no two datagrams share a track. Each one
        // must be accepted, even with an oversized name or with the track limit already reached.
        ASSERT_TRUE(intake.handleDatagram(sim::buildDatagram(key, 1.0f, std::vector<float>(128, 0.001f), meta.dump())));
    }
    const std::string listing = m.call("list_analyzed_tracks");
    EXPECT_LT(listing.size(), 64u * 1024u);
    const Json list = Json::parse(listing);
    // 600 ids were sent, but the count stops at the intake's limit for one DAW. The tracks are
    // listed under their short ids because the oversized display names are not taken over.
    EXPECT_EQ(list["count"], SpectrumDatagramProcessor::maxTracksPerDAW);
    EXPECT_TRUE(list["tracks"][0]["track_name"].get<std::string>().starts_with("id"));
}

TEST(AudioTools, InstanceIdsSyncThroughLiveOrSetwright) {
    MixTools m(test::mixDemoSet());
    m.fill("Bass", {{5, -20}}, 0, 1);
    m.call("list_analyzed_tracks");
    EXPECT_TRUE(m.sent().empty());  // named tracks only: nothing asked

    // Live knows 1002 as Snare, but nothing is stored under that id yet. The mapping is learned
    // while the number of remapped tracks stays 0.
    EXPECT_EQ(m.callJson("sync_track_names"), Json({{"mapping", {{"1002", "Snare"}}},
                                                    {"instance_count", 1},
                                                    {"remapped_tracks", 0},
                                                    {"source", "parameter_scan_or_setwright"}}));
    m.fill("1002", {{5, -20}}, 0, 1);  // filed under the alias from now on
    EXPECT_EQ(m.stores.timeSeriesStore->listTracks(DAW::ableton), (std::vector<std::string>{"Bass", "Snare"}));

    // An explicit sync passes Live's error on to the caller as plain text. The implicit sync
    // inside a listing stays quiet instead, as the loop at the end shows.
    m.live.setFault("get_instance_mapping", fakelive::Fault{.error = fakelive::CommandError("BAD", "no mapping")});
    EXPECT_EQ(m.call("sync_track_names"), "Failed to get instance mapping: [BAD] no mapping");

    // Live gives no text mapping: setwright reads the saved set.
    QTemporaryDir dir;
    m.live.clearFaults();
    // The name is the number 7 and not a text, which makes Live's mapping unusable and sends the
    // sync on to setwright.
    m.set().instanceMapping = {{"77", 7}};
    m.registry->context().locateSetwright = [path = script(dir, "echo '{\"mapping\": {\"77\": \"L\\u00e9ad\"}}'")] {
        return std::optional<QString>(path);
    };
    // Puts a still unnamed numeric track in the store. Without one the next listing would have no
    // reason to sync.
    m.fill("77", {{5, -20}}, 0, 1);
    m.call("list_analyzed_tracks");
    // The JSON escape in the script's output must arrive as the UTF-8 letter in the track name.
    EXPECT_EQ(m.stores.timeSeriesStore->listTracks(DAW::ableton),
              (std::vector<std::string>{"Bass", "L\u00e9ad", "Snare"}));

    // Output that is not a mapping of texts changes nothing, and the sync stays silent.
    for (const QString& body : {QString("echo '{\"mapping\": {\"88\": \"A\", \"89\": 9}}'"), QString("echo not json"),
                                QString("printf '\\377\\376'"), QString("exit 3")}) {
        // The first body holds one good and one bad entry, and the bad one voids the whole
        // mapping, so 88 is not renamed to A. The others print no JSON, print the bytes 0xFF 0xFE,
        // which are not valid UTF-8, or exit with an error code.
        m.registry->context().locateSetwright = [path = script(dir, body)] { return std::optional<QString>(path); };
        m.fill("88", {{5, -20}}, 0, 1);
        EXPECT_TRUE(m.callJson("list_analyzed_tracks").contains("tracks")) << body.toStdString();
        // Digits sort before letters, so an unrenamed 88 stands ahead of Bass. Any rename would
        // put another name in front.
        EXPECT_EQ(m.stores.timeSeriesStore->listTracks(DAW::ableton).front(), "88") << body.toStdString();
    }
    // Logic's numeric names are never synced.
    m.fill("99", {{5, -20}}, 0, 1, DAW::logic);
    m.call("list_analyzed_tracks", {{"daw", "logic"}});
    EXPECT_TRUE(m.sent().empty());
}
