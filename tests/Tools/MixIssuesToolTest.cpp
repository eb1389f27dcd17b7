// get_mix_issues against fake-live with real stores: the whole Live result over a
// set with a group, a muted track, an instance id and a track without the analyzer;
// capture only when the range holds no good data; the refusals; the cache reset on
// another set; the Logic path; and the result read back by the chat's chart model.

#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "Analyzer/MixIssueVisualization.h"
#include "fakes/MixDemoSet.h"
#include "MixToolsFixture.h"

using namespace melko;
using test::MixTools;

namespace {

// Returns an empty object when the band has no issue, so callers test for absence with empty(). If
// a band had several issues, the first would be returned.
Json issueOf(const Json& result, const std::string& band) {
    for (const Json& issue : result["issues"])
        if (issue["band"] == band) return issue;
    return Json::object();
}

// Sorted so that the comparisons do not depend on the order in which the tool lists the tracks of
// a collision.
std::vector<std::string> namesOf(const Json& issue) {
    std::vector<std::string> names;
    for (const Json& track : issue["tracks"]) names.push_back(track["name"]);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(MixIssuesTool, GoodDataIsAnalysedWithoutCaptureAndWithGroupsMutesAndIds) {
    MixTools m(test::mixDemoSet());
    m.fillFromSet(0, 16);
    // In 4/4, bars 1 to 4 are beats 0 to 16, exactly the filled range, which is why no capture is
    // expected.
    const Json r = m.callJson("get_mix_issues", {{"bar_start", 1}, {"bar_end", 4}});
    EXPECT_EQ(m.sent("play_and_capture").size(), 0u);
    EXPECT_EQ(m.sent("get_instance_mapping").size(), 1u);
    EXPECT_EQ(r["beat_start"], 0.0);
    EXPECT_EQ(r["beat_end"], 16.0);
    EXPECT_FALSE(r.contains("auto_captured"));
    EXPECT_EQ(r["diagnostics"]["beat_validity"]["clock_quality"], "ok");
    // Pad is left out before collisions are sought, and the summary text checked below has to
    // mention that one muted channel.
    EXPECT_EQ(r["diagnostics"]["muted_tracks_excluded"], Json::array({"Pad"}));
    EXPECT_EQ(r["diagnostics"]["tracks_analyzed"], Json::array({"Bass", "Drums", "Kick", "Snare"}));
    EXPECT_EQ(r["group_filtered_count"], 1);  // Kick and Snare in high mid: the group holds nothing there
    EXPECT_TRUE(issueOf(r, "high_mid").empty());
    EXPECT_NE(r["summary"].get<std::string>().find("(1 within-group collision resolved by group processing) "
                                                   "(ignored 1 muted channel)"),
              std::string::npos)
        << r["summary"];
    // This count differs from the four names in diagnostics, so the two cannot stand in for each
    // other. The skipped tracks are listed by name.
    EXPECT_EQ(r["coverage"],
              Json({{"tracks_analyzed", 5}, {"tracks_skipped", 2}, {"skipped_tracks", {"Vocals", "Master"}}}));

    const Json mid = issueOf(r, "mid");
    EXPECT_EQ(mid["freq_range"], "500-2000 Hz");
    EXPECT_EQ(namesOf(mid), (std::vector<std::string>{"Bass", "Drums", "Kick", "Snare"}));
    EXPECT_EQ(mid["group_child_collision"], true);
    EXPECT_EQ(mid["note"], "'Drums' is a group track that sums its children (Kick, Snare). This collision is "
                           "expected \u2014 focus on collisions between independent tracks instead.");
    EXPECT_EQ(mid["group_tracks"], Json::array({"Drums"}));
    const std::string verdict = mid["group_eq_verdict"];
    // The bell at 1012 Hz lies inside mid's 500-2000 Hz, and the compressor acts on all
    // frequencies, so both notes are joined, the EQ first. The start alone is compared, leaving
    // room for later notes.
    EXPECT_TRUE(verdict.starts_with("EQ Eight Band 4 Bell cutting -4.0 dB at 1012 Hz \u2014 addressing this collision. "
                                    "Glue Compressor compressing at -20.0 dB threshold, 4.0:1 ratio"))
        << verdict;
    // The verdict holds "addressing this collision", which is rule 2 of groupVerdictRule; the
    // chart model must arrive at its "partial" status from the same result further down.
    EXPECT_TRUE(mid["suggestion"].get<std::string>().starts_with("Partially addressed by group processing ("));
    EXPECT_NE(mid["group_eq_summary"].get<std::string>().find("Drums/EQ Eight: Band 4 Bell cutting -4.0 dB at 1012 Hz"),
              std::string::npos);
    for (const Json& track : mid["tracks"]) {
        const std::string name = track["name"];
        // Track index counted from 1, and whether the track has an EQ Eight. at() throws for a
        // name outside the map, so an unexpected track fails the test too.
        const std::map<std::string, std::pair<int, bool>> expected = {
            {"Drums", {1, true}}, {"Kick", {2, false}}, {"Snare", {3, false}}, {"Bass", {4, true}}};
        EXPECT_EQ(track["track_type"], "track") << name;
        EXPECT_EQ(track["track_index"], expected.at(name).first) << name;
        EXPECT_EQ(track["has_eq8"], expected.at(name).second) << name;
        if (expected.at(name).second) {
            EXPECT_EQ(track["eq8_device_index"], 0) << name;
        }
    }

    // The Bass and Kick collision may be reported in either of these neighbouring bands; what is
    // checked is who collides, not which of the two bands holds it.
    const Json bass = issueOf(r, "bass").empty() ? issueOf(r, "low_mid") : issueOf(r, "bass");
    EXPECT_EQ(namesOf(bass), (std::vector<std::string>{"Bass", "Kick"}));
    // Kick has a group, but Bass is not its parent, so the collision is between independent tracks
    // and must not be excused as a group summing its children.
    EXPECT_FALSE(bass.contains("group_child_collision"));
    EXPECT_EQ(bass["group_tracks"], Json::array({"Drums"}));  // Kick's group, judged on this band too
    EXPECT_EQ(r["track_context"]["Pad"]["audible"], false);
    EXPECT_EQ(r["track_context"]["Kick"]["group"], "Drums");

    // What the cache holds is what the result reports.
    const auto cached = m.stores.resultCache->get(r["analysis_id"]);
    // Later calls refer to an analysis by its id alone, as fix_collision does, so the stored copy
    // must agree with what was returned.
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->issues.size(), r["issues"].size());
    EXPECT_EQ(m.stores.resultCache->getDisambiguation(r["analysis_id"]).at("Bass"), (TrackRef{"track", 4}));

    // The chat's chart model reads the real result.
    const auto chart = MixIssueVisualization::parse(std::string("get_mix_issues"), m.call("get_mix_issues"));
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->analysisID);
    ASSERT_FALSE(chart->issues.empty());
    for (const auto& issue : chart->issues)
        if (issue.band == "mid") {
            EXPECT_EQ(issue.eqStatus(), MixIssueVisualization::EQStatus::partial);
        }
}

TEST(MixIssuesTool, AnEmptyRangeIsCapturedAndAFailedOrTimedOutCaptureIsReported) {
    MixTools m(test::mixDemoSet());
    m.fillFromSet(0, 16);
    const Json r = m.callJson("get_mix_issues", {{"bar_start", 9}, {"bar_end", 10}});
    // ASSERT and not EXPECT, because the next line reads element 0, which must exist.
    ASSERT_EQ(m.sent("play_and_capture").size(), 1u);
    // Bars 9 to 10 in 4/4 become beats (9 - 1) * 4 = 32 to 10 * 4 = 40. The frames filled before
    // end at 16, so nothing in the range can spare the capture.
    EXPECT_EQ(m.sent("play_and_capture")[0].params, (Json{{"beat_start", 32.0}, {"beat_end", 40.0}}));
    EXPECT_EQ(r["auto_captured"], true);
    EXPECT_EQ(r["beat_start"], 32.0);
    EXPECT_FALSE(issueOf(r, "mid").empty());

    // Captured, but the analyzers sent nothing: the clock is low and nothing is reported or cached.
    m.captureFiles = false;
    const Json low = m.callJson("get_mix_issues", {{"beat_start", 100}, {"beat_end", 104}});
    EXPECT_EQ(low["issues"], Json::array());
    EXPECT_EQ(low["diagnostics"]["beat_validity"]["clock_quality"], "low");
    // The message quotes the beats and the number of valid frames, so the user can tell a silent
    // range from a failed capture.
    EXPECT_EQ(low["summary"], "INSUFFICIENT DATA: Auto-capture played through beats 100-104 but only 0 valid frame(s) "
                              "were collected. Ensure Melko analyzers are loaded on all tracks (run setup_melko) and "
                              "that audio is producing output in this range.");
    // The id is stored all the same, with an empty issue list: looking it up finds an analysis
    // without collisions, not a missing entry.
    EXPECT_TRUE(m.stores.resultCache->get(low["analysis_id"])->issues.empty());

    // Each step from here asks for beats not used before, so data from an earlier call cannot
    // satisfy the range and skip the capture.
    m.set().captureStatus = "timed_out";
    EXPECT_EQ(m.callJson("get_mix_issues", {{"beat_start", 200}, {"beat_end", 204}})["error"],
              "Auto-capture timed out playing beats 200-204. Check that Ableton is responsive and the beat range is "
              "reachable.");
    m.set().captureStatus = "";  // a reply without status goes on
    // An absent status is not treated as a failure. The analysis still runs on whatever arrived
    // and returns an id.
    EXPECT_TRUE(m.callJson("get_mix_issues", {{"beat_start", 300}, {"beat_end", 304}}).contains("analysis_id"));
    m.live.setFault("play_and_capture", fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
    // The error code is quoted in brackets before Live's own text, followed by advice on what to
    // check.
    EXPECT_EQ(m.callJson("get_mix_issues", {{"beat_start", 400}, {"beat_end", 404}})["error"],
              "Auto-capture failed: [BUSY] Live is busy. Ensure Melko analyzers are loaded (run setup_melko) and "
              "Ableton is connected.");
}

TEST(MixIssuesTool, RangesThatCannotBePlayedAreRefusedBeforeLiveIsAsked) {
    MixTools m(test::mixDemoSet());
    m.fillFromSet(0, 16);
    struct Case {
        Json args;
        // Bars can be turned into beats just with the time signature, so those cases read the
        // session first. Beat arguments need nothing from Live and are refused without a single
        // command.
        bool asksSignature;
    };
    // A missing end does not mean "to the end of the song": beat_start 8 alone is refused, just as
    // bar_start 5 alone becomes 16 to 0. Bars 3 to 1 give beats 8 to 4. The two extreme bar
    // numbers overflow when converted, and 1e300 is past the range of a float.
    const std::vector<Case> cases = {
        {{{"beat_start", 16}, {"beat_end", 4}}, false},
        {{{"beat_start", 8}}, false},
        {{{"beat_start", "1e300"}, {"beat_end", 4}}, false},
        {{{"bar_start", 5}}, true},  // beats 16 to 0
        {{{"bar_start", 3}, {"bar_end", 1}}, true},
        {{{"bar_start", std::numeric_limits<std::int64_t>::min()}, {"bar_end", 2}}, true},
        {{{"bar_end", std::numeric_limits<std::int64_t>::max()}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Json r = m.callJson("get_mix_issues", c.args);
        EXPECT_TRUE(r.contains("error")) << r.dump();
        EXPECT_FALSE(r.contains("analysis_id"));
        EXPECT_EQ(m.sent("play_and_capture").size(), 0u);
        // The expected count is 1 in every bar case although they share one fixture, so the record
        // of sent commands covers the latest call alone.
        EXPECT_EQ(m.sent("get_session_info").size(), c.asksSignature ? 1u : 0u);
        if (!c.asksSignature) {
            EXPECT_TRUE(m.sent().empty());
        }
    }
}

TEST(MixIssuesTool, RefusalsForMissingAnalyzersPluginsAndData) {
    {
        MixTools m(test::mixDemoSet());
        // Empties the stores after the tools were registered; the tool has to notice this at call
        // time and answer with an error rather than use a store that is not there.
        m.registry->context().analyzer = AnalyzerStores{};
        EXPECT_EQ(m.call("get_mix_issues"), R"({"error": "Analyzer not initialized. Run setup_melko first."})");
    }
    {
        Json set = test::mixDemoSet();
        Json tracks = Json::array();
        // These tracks have a name and nothing else, so no analyzer is present. With 12 tracks and
        // a saved file the tool proposes changing the set file as a whole.
        for (int i = 0; i < 12; ++i) tracks.push_back({{"name", "T" + std::to_string(i)}});
        set["tracks"] = tracks;
        MixTools m(set);
        Json r = m.callJson("get_mix_issues");
        EXPECT_EQ(r["action_required"], "inject_melko_als");
        EXPECT_EQ(r["action_args"], Json({{"load", true}}));
        EXPECT_NE(r["error"].get<std::string>().find("this 12-track project"), std::string::npos);
        // Without a file path there is no set file to change, so the advice falls back to
        // setup_melko, whatever the number of tracks.
        m.set().filePath.clear();
        EXPECT_EQ(m.callJson("get_mix_issues")["action_required"], "setup_melko");
        // The opposite case: a path is present, but with 9 tracks the set is small enough for
        // setup_melko. Together the two cases show that both conditions are needed.
        m.set().tracks.resize(9);
        m.set().filePath = "/music/Song.als";
        EXPECT_EQ(m.callJson("get_mix_issues")["action_required"], "setup_melko");
        EXPECT_TRUE(m.sent("get_song_file_path").size() == 1u);  // only the cache reset asks
    }
    {
        Json set = test::mixDemoSet();
        // The devices are in the set but the plug-in is not available, so the answer is "blocked"
        // even though frames were filled in.
        set["melko_vst3"] = false;
        MixTools m(set);
        m.fillFromSet(0, 16);
        const Json r = m.callJson("get_mix_issues");
        EXPECT_EQ(r["status"], "blocked");
        EXPECT_EQ(r["injected_devices_present"], true);
    }
    {
        MixTools m(test::mixDemoSet());
        EXPECT_EQ(m.callJson("get_mix_issues")["error"],
                  "No spectrum data captured yet and no bar/beat range specified. Provide bar_start/bar_end so the "
                  "section can be auto-captured.");
        // Without data and without a range there is no section to play, so the tool must ask for
        // one and not start Live at a guessed position.
        EXPECT_EQ(m.sent("play_and_capture").size(), 0u);
    }
    {
        // A script without get_all_track_devices: the analysis runs without coverage keys.
        MixTools m(test::mixDemoSet());
        m.fillFromSet(0, 16);
        // An older script that does not know the command must not cost the user the analysis. The
        // coverage keys are omitted, not filled with zeros, which would read as "no track
        // analysed".
        m.live.setFault("get_all_track_devices",
                        fakelive::Fault{.error = fakelive::CommandError("UNKNOWN_COMMAND", "Unknown command")});
        const Json r = m.callJson("get_mix_issues");
        EXPECT_TRUE(r.contains("analysis_id"));
        EXPECT_FALSE(r.contains("coverage"));
        EXPECT_EQ(r["beat_end"], 16.0);
    }
}

TEST(MixIssuesTool, AnotherOpenSetClearsLiveFramesAndCachedAnalyses) {
    MixTools m(test::mixDemoSet());
    m.fillFromSet(0, 16);
    // Logic frames are added as a control: a change of the Live set must leave them alone.
    m.fill("track1", {{5, -20}}, 0, 4, DAW::logic);
    const Json first = m.callJson("get_mix_issues");
    ASSERT_TRUE(first.contains("analysis_id"));
    m.callJson("get_mix_issues");  // the same set: nothing cleared
    // Each call stores an analysis of its own, even for the same range, so two calls leave two
    // entries.
    EXPECT_EQ(m.stores.resultCache->size(), 2u);
    // The tool recognises another set by its file path. Old frames would otherwise be analysed
    // under the tracks of the new set, and old ids would still resolve.
    m.set().filePath = "/music/Other.als";
    const Json r = m.callJson("get_mix_issues");
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // test.
    EXPECT_EQ(r["error"].get<std::string>().rfind("No spectrum data captured yet", 0), 0u);
    EXPECT_EQ(m.stores.resultCache->size(), 0u);
    EXPECT_FALSE(m.stores.timeSeriesStore->listTracks(DAW::logic).empty());
}

TEST(MixIssuesTool, LogicTracksByInstanceId) {
    MixTools m(test::mixDemoSet());
    EXPECT_EQ(m.callJson("get_mix_issues", {{"daw", "logic"}})["error"],
              "No Logic analyzer data. Insert the Melko plug-in on your tracks and play the section you want to "
              "analyze.");
    m.fill("4711", {{1, -20}}, 12.5f, 40.25f, DAW::logic);
    // One track cannot collide with itself. The text names the span of the data, 12.5 to 40.25 cut
    // to whole beats, and not bar 5, which would start at beat 16 in 4/4.
    const Json one = m.callJson("get_mix_issues", {{"daw", "logic"}, {"bar_start", 5}});
    EXPECT_EQ(one["tracks_with_data"], 1);
    EXPECT_NE(one["error"].get<std::string>().find("in beats 12\u201340."), std::string::npos) << one.dump();
    m.fill("4712", {{1, -20}}, 12.5f, 40.25f, DAW::logic);
    const Json r = m.callJson("get_mix_issues", {{"daw", "logic"}});
    EXPECT_EQ(r["daw"], "logic");
    EXPECT_EQ(r["track_count"], 2);
    // Without an analysis id a Logic result cannot be handed to fix_collision.
    EXPECT_FALSE(r.contains("analysis_id"));
    const Json lowMid = issueOf(r, "low_mid");
    // The Logic result has its own shape: an en dash in the range where the Live result has a
    // hyphen, and plain id strings where Live lists an object per track.
    EXPECT_EQ(lowMid["freq_range"], "250\u2013500 Hz");
    EXPECT_EQ(lowMid["tracks"], Json::array({"4711", "4712"}));
    EXPECT_TRUE(m.sent().empty());
}

namespace {

// Two tracks with EQ Eights and analyzers, nothing else.
Json twoTrackSet() {
    // Both tracks need an EQ Eight because fix_collision later has to change both of them.
    return Json::parse(R"({
      "melko_vst3": true,
      "tracks": [
        {"name": "Lead", "devices": [{"name": "EQ Eight"}], "analyzer": {}},
        {"name": "Keys", "devices": [{"name": "EQ Eight"}], "analyzer": {}}
      ]
    })");
}

std::optional<LoudnessMetrics> measuredAt(std::optional<double> rate) {
    // No rate means no metrics at all, so the tool has nothing to read a rate from and must use
    // its default.
    if (!rate) return std::nullopt;
    LoudnessMetrics metrics;
    metrics.sampleRate = rate;
    return metrics;
}

std::set<std::string> bandsOf(const Json& result) {
    std::set<std::string> bands;
    // A set is enough here: a tone in a shared bin is expected in two bands, and their order does
    // not matter.
    for (const Json& issue : result["issues"]) bands.insert(issue["band"].get<std::string>());
    return bands;
}

}  // namespace

TEST(MixIssuesTool, BandsSitAtTheRateTheAnalyzersMeasuredAt) {
    // A tone in one bin of both tracks. At 48 kHz a bin is 187.5 Hz wide: mid ends in
    // bin 10 (which high_mid shares) and presence starts in bin 21; at 44.1 kHz mid
    // reaches bin 11 and high_mid bin 23.
    struct Case {
        // Bin n spans n to n + 1 bin widths. At 48 kHz, bin 10 is 1875 to 2062.5 Hz and crosses
        // the 2000 Hz edge, so two bands report it; bin 22 starts at 4125 Hz and is presence
        // alone.
        int bin;
        std::optional<double> rate;
        std::set<std::string> bands;
    };
    // Without a rate, bins are placed as at 44.1 kHz, where one is about 172.3 Hz wide: bin 22 is
    // then about 3790 to 3962 Hz and still high_mid. Bin 11 shows the same result for 44100 and
    // for no rate.
    const Case cases[] = {
        {10, 48000, {"mid", "high_mid"}},        {11, 48000, {"high_mid"}},
        {21, 48000, {"high_mid", "presence"}},   {22, 48000, {"presence"}},
        {11, std::nullopt, {"mid", "high_mid"}}, {22, std::nullopt, {"high_mid"}},
        {11, 44100, {"mid", "high_mid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bin) + " at " + (c.rate ? std::to_string(*c.rate) : std::string("no rate")));
        // A new fixture for each case, since frames left from an earlier case would add their bins
        // to the result.
        MixTools live(twoTrackSet());
        for (const char* track : {"Lead", "Keys"})
            live.fill(track, {{c.bin, -20}}, 0, 16, DAW::ableton, measuredAt(c.rate));
        EXPECT_EQ(bandsOf(live.callJson("get_mix_issues")), c.bands);

        MixTools logic(twoTrackSet());
        // The same tone goes through the Logic path, which must place the bands by the measured
        // rate as well, even though it builds its result differently.
        for (const char* id : {"4711", "4712"}) logic.fill(id, {{c.bin, -20}}, 0, 16, DAW::logic, measuredAt(c.rate));
        EXPECT_EQ(bandsOf(logic.callJson("get_mix_issues", {{"daw", "logic"}})), c.bands);
    }

    // The fix goes where the energy is: the 2.1 kHz tone is no mid collision at 48 kHz.
    MixTools m(twoTrackSet());
    for (const char* track : {"Lead", "Keys"}) m.fill(track, {{11, -20}}, 0, 16, DAW::ableton, measuredAt(48000));
    const std::string id = m.callJson("get_mix_issues")["analysis_id"];
    EXPECT_EQ(m.callJson("fix_collision", {{"analysis_id", id}, {"band", "mid"}}),
              Json({{"error", "No collisions in 'mid' band. Bands with issues: high_mid"}}));
    const Json fixed = m.callJson("fix_collision", {{"analysis_id", id}, {"band", "high_mid"}});
    // The middle of the band, (2000 + 4000) / 2, and not the frequency of the tone, which lies in
    // bin 11 at 2062.5 to 2250 Hz.
    EXPECT_EQ(fixed["center_frequency_hz"], 3000.0);
    EXPECT_EQ(fixed["tracks_modified"], 2) << fixed.dump();
}

TEST(MixIssuesTool, AGroupCoversItsChildrenAtTheRateTheAnalyzersMeasuredAt) {
    // Kick and Snare collide at bin 22, presence at 48 kHz. The group's own energy sits
    // in bin 33: brilliance at 48 kHz, where it leaves the children's presence
    // collision to the group, but presence at 44.1 kHz, where it would not.
    const Json set = Json::parse(R"({
      "melko_vst3": true,
      "tracks": [
        {"name": "Drums", "is_group": true, "analyzer": {}},
        {"name": "Kick", "group": "Drums", "analyzer": {}},
        {"name": "Snare", "group": "Drums", "analyzer": {}}
      ]
    })");
    struct Case {
        int groupBin;
        bool covered;
    };
    // At 48 kHz, bin 33 starts at 6187.5 Hz, above presence, so the group is silent where its
    // children collide and the issue is filtered out. Bin 25 starts at 4687.5 Hz, inside presence:
    // the group still has energy there and the issue stays. Placed at 44.1 kHz, bin 33 would start
    // near 5685 Hz and the first case would fail.
    for (const Case c : {Case{33, true}, Case{25, false}}) {
        SCOPED_TRACE(c.groupBin);
        MixTools m(set);
        m.fill("Drums", {{c.groupBin, -20}}, 0, 16, DAW::ableton, measuredAt(48000));
        for (const char* child : {"Kick", "Snare"}) m.fill(child, {{22, -20}}, 0, 16, DAW::ableton, measuredAt(48000));
        const Json r = m.callJson("get_mix_issues");
        ASSERT_TRUE(r.contains("issues")) << r.dump();
        EXPECT_EQ(issueOf(r, "presence").empty(), c.covered) << r.dump();
        // value() supplies 0 when the key is absent, so the uncovered case passes whether the tool
        // writes a zero or leaves the key out.
        EXPECT_EQ(r.value("group_filtered_count", 0), c.covered ? 1 : 0);
        // Drums is the one track that can have energy in brilliance, and a single track is no
        // collision.
        EXPECT_TRUE(issueOf(r, "brilliance").empty());
    }
}
