// fix_collision for Live against fake-live with real analyzer stores: the cached
// issue of get_mix_issues cut on every non-priority track (EQ Eight loaded where a
// track has none), the tracks that moved since the analysis left alone, the values
// EQ Eight can take, and the refusals that change nothing.

#include <gtest/gtest.h>

#include "Tools/EQ8/EQ8Tools.h"
#include "fakes/MixDemoSet.h"
#include "MixToolsFixture.h"

using namespace melko;
using test::MixTools;

namespace {

class Collisions : public MixTools {
public:
    Collisions() : MixTools(test::mixDemoSet(), {registerAudioTools}) {
        fillFromSet(0, 16);
        const Json r = callJson("get_mix_issues");
        analysisId = r.value("analysis_id", "");
        EXPECT_FALSE(analysisId.empty()) << r.dump();
    }
    Json fix(Json extra) {
        Json args = {{"analysis_id", analysisId}, {"band", "mid"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
        return callJson("fix_collision", args);
    }
    const fakelive::LiveTrack& track(const std::string& name) {
        for (const auto& t : set().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
    // The value of a parameter of the track's EQ Eight at `device`.
    double param(const std::string& name, std::size_t device, const std::string& parameter) {
        for (const auto& p : track(name).devices.at(device).parameters)
            if (p.name == parameter) return p.value;
        throw std::runtime_error("no parameter " + parameter);
    }
    std::string analysisId;
};

std::map<std::string, std::string> actions(const Json& result) {
    std::map<std::string, std::string> out;
    for (const Json& change : result["changes"]) out[change["track"]] = change["action"];
    return out;
}

}  // namespace

TEST(FixCollision, CutsEveryNonPriorityTrackAndLoadsEQEightWhereMissing) {
    Collisions c;
    c.live.clearReceived();
    const Json r = c.fix({{"priority_tracks", {4}}, {"cut_db", -4.37}});
    EXPECT_EQ(r["center_frequency"], "1kHz");
    EXPECT_EQ(r["center_frequency_hz"], 1000.0);
    EXPECT_EQ(r["cut_db"], -4.37);
    EXPECT_EQ(r["tracks_modified"], 3);
    EXPECT_EQ(r["tracks_skipped"], 1);
    EXPECT_EQ(r["priority_tracks_kept"], Json::array({4}));
    EXPECT_EQ(r["changes"][0], Json({{"track", "Bass"}, {"track_index", 4}, {"action", "skipped (priority)"}}));
    EXPECT_EQ(actions(r),
              (std::map<std::string, std::string>{{"Bass", "skipped (priority)"},
                                                  {"Drums", "cut -4.4dB at 1kHz (Q=1.4), band 5"},  // band 4 is in use
                                                  {"Kick", "cut -4.4dB at 1kHz (Q=1.4), band 4 [EQ8 loaded]"},
                                                  {"Snare", "cut -4.4dB at 1kHz (Q=1.4), band 4 [EQ8 loaded]"}}));

    // The bells are where the records say, and the priority track kept its EQ untouched.
    ASSERT_EQ(c.track("Kick").devices.size(), 2u);
    EXPECT_EQ(c.track("Kick").devices[1].name, "EQ Eight");
    EXPECT_EQ(c.param("Kick", 1, "4 Filter On A"), 1.0);
    EXPECT_NEAR(c.param("Kick", 1, "4 Frequency A"), eq8FrequencyToRaw(1000), 1e-6);
    EXPECT_NEAR(c.param("Kick", 1, "4 Gain A"), eq8GainToRaw(-4.37), 1e-6);
    EXPECT_EQ(c.param("Drums", 0, "5 Filter On A"), 1.0);
    EXPECT_EQ(c.param("Bass", 0, "4 Filter On A"), 0.0);

    // One device query for the whole call; per cut track at most a load, a device
    // list, a parameter read and five writes (the browser's own listing aside).
    std::vector<std::string> commands;
    for (const auto& sent : c.sent())
        if (!sent.type.starts_with("get_category") && !sent.type.starts_with("get_browser"))
            commands.push_back(sent.type);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "get_all_track_devices"), 1);
    EXPECT_EQ(commands.front(), "get_all_track_devices");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "load_device_to_track"), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "get_track_devices"), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "get_device_parameters"), 3);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "set_device_parameter"), 15);
    EXPECT_EQ(commands.size(), 1u + 2 + 2 + 3 + 15);

    // Cut again: Kick's loaded EQ Eight is used, no second one comes.
    const Json again = c.fix({{"priority_tracks", {1, 3, 4}}});
    EXPECT_EQ(actions(again)["Kick"], "cut -3.0dB at 1kHz (Q=1.4), band 5");
    EXPECT_EQ(c.track("Kick").devices.size(), 2u);
}

TEST(FixCollision, TracksThatMovedOrWereRenamedSinceTheAnalysisAreNotCut) {
    Collisions c;
    const std::string moved = "skipped (track moved or renamed since the analysis \u2014 run get_mix_issues again)";
    c.set().tracks.insert(c.set().tracks.begin(), fakelive::LiveTrack{"Intro FX", "audio"});
    const auto before = c.set().tracks;
    c.live.clearReceived();
    const Json r = c.fix(Json::object());
    EXPECT_EQ(r["tracks_modified"], 0);
    EXPECT_EQ(r["tracks_skipped"], 4);
    for (const auto& [name, action] : actions(r)) EXPECT_EQ(action, moved) << name;
    EXPECT_EQ(c.sent().size(), 1u);  // the device query only
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(c.set().tracks[i].devices.size(), before[i].devices.size()) << before[i].name;

    // A device reply without the track list: nobody can be placed, nobody is cut.
    c.live.setFault(
        "get_all_track_devices",
        fakelive::Fault{.reply = Json{{"status", "success"}, {"result", {{"master", Json::object()}}}}, .times = 1});
    for (const auto& [name, action] : actions(c.fix(Json::object()))) EXPECT_EQ(action, moved) << name;

    // Back in place, one renamed: only that one is left alone.
    c.set().tracks.erase(c.set().tracks.begin());
    c.set().tracks[1].name = "Kick 2";
    const Json partly = c.fix({{"priority_tracks", {1, 3, 4}}});
    EXPECT_EQ(actions(partly)["Kick"], moved);
    EXPECT_EQ(partly["tracks_modified"], 0);
    EXPECT_EQ(c.track("Kick 2").devices.size(), 1u);
}

TEST(FixCollision, ValuesAreHeldToWhatEQEightTakesAndAPositiveCutIsRefused) {
    struct Case {
        Json args;
        double cut;
        double q;
    };
    const std::vector<Case> cases = {
        {{{"cut_db", -40}, {"q_value", 100}}, -15.0, 18.0},
        {{{"cut_db", "-2.5"}, {"q_value", "0"}}, -2.5, 0.1},
        {{{"cut_db", 0}}, 0.0, 1.4},
    };
    for (const Case& k : cases) {
        Collisions c;
        Json args = k.args;
        args["priority_tracks"] = {1, 2, 3};  // Bass alone
        const Json r = c.fix(args);
        EXPECT_EQ(r["cut_db"], k.cut) << k.args.dump();
        EXPECT_EQ(r["q_value"], k.q) << k.args.dump();
        EXPECT_NEAR(c.param("Bass", 0, "4 Gain A"), eq8GainToRaw(k.cut), 1e-6) << k.args.dump();
        EXPECT_NEAR(c.param("Bass", 0, "4 Resonance A"), eq8QToRaw(k.q), 1e-6) << k.args.dump();
    }
    Collisions c;
    c.live.clearReceived();
    EXPECT_EQ(c.fix({{"cut_db", 3}})["error"], "cut_db must be a cut: 0 dB or below (got 3.0)");
    EXPECT_TRUE(c.sent().empty());
}

TEST(FixCollision, PriorityListsTakeOnlyNumbersAnIntegerCanHold) {
    Collisions c;
    const Json everyone = {true, 2, 3.9, 4};
    const Json weird = Json::parse(R"(["2", [3], null, {"a": 1}])");
    Json list = everyone;
    for (const Json& w : weird) list.push_back(w);
    c.live.clearReceived();
    const Json r = c.fix({{"priority_tracks", list}});
    EXPECT_EQ(r["priority_tracks_kept"], Json::array({1, 2, 3, 4}));
    EXPECT_EQ(r["tracks_modified"], 0);
    EXPECT_EQ(r["changes"].size(), 4u);
    EXPECT_EQ(c.sent("get_all_track_devices").size(), 1u);  // asked even when nothing is cut
    EXPECT_EQ(c.sent().size(), 1u);
    EXPECT_EQ(c.fix({{"priority_tracks", "1,2"}})["tracks_modified"], 4);  // not a list: nobody is kept
    // A number past 64 bits is no track number: refused, where skipped it would cut the track meant to stay.
    c.live.clearReceived();
    for (const char* past : {"1e300", "-1e300", "18446744073709551615"}) {
        EXPECT_EQ(c.call("fix_collision", {{"analysis_id", c.analysisId},
                                           {"band", "mid"},
                                           {"priority_tracks", Json::parse(std::string("[1,") + past + "]")}}),
                  "error: Invalid parameter 'priority_tracks': priority_tracks " +
                      ToolRegistry::shownValue(Json::parse(past)) + " is out of range");
    }
    EXPECT_TRUE(c.sent().empty());
}

// Without an analysis_id (a Logic call has none, so the schema requires none) the
// analysis made last is the one fixed; without any, it says to make one.
TEST(FixCollision, WithoutAnAnalysisIdTheLatestIsFixed) {
    Collisions c;
    const Json r = c.callJson("fix_collision", {{"band", "mid"}});
    EXPECT_EQ(r["tracks_modified"], 4) << r.dump();
    Collisions none;
    none.registry->context().analyzer.resultCache->clear();
    none.live.clearReceived();
    EXPECT_EQ(none.call("fix_collision", {{"band", "mid"}}),
              R"({"error":"No mix analysis to fix from. Run get_mix_issues first."})");
    EXPECT_TRUE(none.sent().empty());
}

TEST(FixCollision, RefusalsChangeNothing) {
    Collisions c;
    const std::string valid = "Valid: bass, brilliance, high_mid, low_mid, mid, presence, sub_bass";
    struct Case {
        Json args;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{{"analysis_id", c.analysisId}, {"band", "Bass"}}, R"({"error":"Unknown band 'Bass'. )" + valid + R"("})"},
        {{{"analysis_id", c.analysisId}, {"band", "presence"}},
         R"({"error":"No collisions in 'presence' band. Bands with issues: bass, low_mid, mid"})"},
        {{{"analysis_id", ""}, {"band", "mid"}},
         R"({"error":"Analysis '' not found or expired. Run get_mix_issues again."})"},
        {{{"analysis_id", std::string(5000, 'a')}, {"band", "mid"}},
         R"({"error":"Analysis ')" + std::string(5000, 'a') + R"(' not found or expired. Run get_mix_issues again."})"},
        {{{"analysis_id", 3}, {"band", "mid"}}, "error: Invalid parameter 'analysis_id': must be a string, got 3"},
        {{{"analysis_id", c.analysisId}}, "error: Missing required parameter: band"},
        {{{"analysis_id", c.analysisId}, {"band", 3}}, "error: Invalid parameter 'band': must be a string, got 3"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.call("fix_collision", k.args), k.outcome) << k.args.dump().substr(0, 80);
        EXPECT_TRUE(c.sent().empty());
    }
    c.live.setFault("get_all_track_devices", fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
    EXPECT_EQ(c.fix(Json::object())["error"], "Failed to query track devices: [BUSY] Live is busy");
    c.live.clearFaults();
    c.registry->context().analyzer.resultCache.reset();
    EXPECT_EQ(c.call("fix_collision", {{"analysis_id", c.analysisId}, {"band", "mid"}}),
              R"({"error": "Analyzer not initialized. Run setup_melko first."})");
    EXPECT_TRUE(c.sent().empty());
}
