// get_issue_details over a real result cache: the band view, the track-centric view,
// exact matching, and the refusals (no cache, an unknown or expired id).

#include <gtest/gtest.h>

#include "Analyzer/ResultCache.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

// Three issues with planned irregularities: Bass has two entries in "mid", and Pad takes part in
// two issues but is missing from the address map that SetUp stores. The beats, energies and ratios
// are exact binary fractions (4.5, -12.5, 0.25), so they survive the step from float to JSON and
// can be compared with EXPECT_EQ. The view tests rely on the order of issues and tracks.
CrossTrackCollision analysis() {
    CrossTrackCollision c;
    c.beatStart = 4.5f;
    c.beatEnd = 20.25f;
    c.summary = "unused";
    c.issues = {
        {"low_mid", {250, 500}, {{"Bass", -12.5f}, {"Kick", -14.0f}}, 0.5f, "medium", "Cut the kick"},
        {"mid", {500, 2000}, {{"Pad", -20.0f}, {"Bass", -22.0f}, {"Bass", -30.0f}}, 0.25f, "low", "Carve"},
        {"presence", {4000, 6000}, {{"Vocals", -10.0f}, {"Pad", -11.0f}}, 0.75f, "high", "Duck"},
    };
    return c;
}

class DrillDown : public ::testing::Test {
protected:
    void SetUp() override {
        // The tools find the cache through the registry's context, so a test can swap or drop it
        // there after registration.
        registry.context().analyzer.resultCache = cache;
        registerDrillDownTools(registry, registry.context());
        // Pad is left out of the addresses on purpose. It stands for a track that the analysis
        // names but whose type and index are not known.
        id = cache->store(analysis(), {{"Bass", {"track", 4}}, {"Kick", {"track", 2}}, {"Vocals", {"return", 1}}});
    }
    // Folds both kinds of refusal into one string: a thrown exception gains the prefix "error: ",
    // while an error returned as JSON text comes back unchanged. Expected values can therefore
    // tell the two apart.
    std::string call(Json args) {
        try {
            return test::run(registry.execute("get_issue_details", std::move(args)));
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }
    // For calls that should succeed: the text of a thrown refusal is not JSON, so parsing it
    // throws and fails the test.
    Json callJson(Json args) { return Json::parse(call(std::move(args))); }
    std::vector<std::string> bandsOf(const Json& r) {
        std::vector<std::string> out;
        for (const Json& issue : r["issues"]) out.push_back(issue["band"]);
        return out;
    }

    // The cache's clock. It stands still unless a test moves it, and it is declared before the
    // cache so that it is initialised before the lambda that reads it is handed over.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::shared_ptr<ResultCache> cache = std::make_shared<ResultCache>([this] { return now; });
    ToolRegistry registry{nullptr, "test"};
    std::string id;
};

}  // namespace

TEST_F(DrillDown, BandViewListsEveryTrackWithItsAddress) {
    const Json all = callJson({{"analysis_id", id}});
    EXPECT_EQ(all["beat_start"], 4.5);
    EXPECT_EQ(all["beat_end"], 20.25);
    EXPECT_EQ(all["issue_count"], 3);
    EXPECT_EQ(bandsOf(all), (std::vector<std::string>{"low_mid", "mid", "presence"}));
    EXPECT_EQ(all["issues"][0],
              Json({{"band", "low_mid"},
                    {"freq_low", 250},
                    {"freq_high", 500},
                    {"overlap_ratio", 0.5},
                    {"severity", "medium"},
                    {"suggestion", "Cut the kick"},
                    {"tracks",
                     {{{"track_name", "Bass"}, {"energy_db", -12.5}, {"track_type", "track"}, {"track_index", 4}},
                      {{"track_name", "Kick"}, {"energy_db", -14.0}, {"track_type", "track"}, {"track_index", 2}}}}}));
    EXPECT_EQ(all["issues"][2]["tracks"][1], Json({{"track_name", "Pad"}, {"energy_db", -11.0}}));  // unknown name

    struct Case {
        Json band;
        std::vector<std::string> bands;
    };
    // The band is compared whole and by case, so "Mid", "" and "air" match nothing and still
    // succeed with an empty list. The number 3 is not a string and counts as no filter, which
    // brings back all three issues.
    const std::vector<Case> cases = {
        {"mid", {"mid"}}, {"Mid", {}}, {"", {}}, {"air", {}}, {3, {"low_mid", "mid", "presence"}}};
    for (const Case& c : cases) {
        const Json r = callJson({{"analysis_id", id}, {"band", c.band}});
        EXPECT_EQ(bandsOf(r), c.bands) << c.band.dump();
        // The count follows the filter, not the stored analysis: "mid" gives 1, not 3.
        EXPECT_EQ(r["issue_count"], c.bands.size());
    }
}

TEST_F(DrillDown, TrackViewFramesOneTrackAgainstItsCompetitors) {
    const Json bass = callJson({{"analysis_id", id}, {"track_name", "Bass"}, {"band", "presence"}});
    EXPECT_FALSE(bass.contains("beat_start"));
    EXPECT_EQ(bass["track_type"], "track");
    EXPECT_EQ(bass["track_index"], 4);
    EXPECT_EQ(bandsOf(bass), (std::vector<std::string>{"low_mid", "mid"}));  // the band is ignored here
    const Json mid = bass["issues"][1];
    EXPECT_EQ(mid["your_energy_db"], -22.0);  // the first of its two entries
    // Bass's second entry, at -30 dB, is not listed as a competitor of Bass, so only Pad remains.
    EXPECT_EQ(mid["competing_tracks"], Json::array({{{"track_name", "Pad"}, {"energy_db", -20.0}}}));
    EXPECT_EQ(mid["your_track_index"], 4);

    // Without a stored address the type and index keys are left out altogether, both at the top
    // and inside each issue, while Pad's two issues are still found.
    const Json pad = callJson({{"analysis_id", id}, {"track_name", "Pad"}});
    EXPECT_EQ(pad["issue_count"], 2);
    EXPECT_FALSE(pad.contains("track_type"));
    EXPECT_FALSE(pad["issues"][0].contains("your_track_type"));

    // Track names are compared by case as well: "vocals" finds neither the issue nor the address
    // of "Vocals", and the answer is an empty success, not an error.
    const Json vocals = callJson({{"analysis_id", id}, {"track_name", "vocals"}});
    EXPECT_EQ(vocals["issue_count"], 0);
    EXPECT_FALSE(vocals.contains("track_index"));
    // A known name in no issue still reports its address.
    const std::string other = cache->store(CrossTrackCollision{}, {{"Kick", {"track", 2}}});
    EXPECT_EQ(callJson({{"analysis_id", other}, {"track_name", "Kick"}}), Json({{"analysis_id", other},
                                                                                {"issue_count", 0},
                                                                                {"issues", Json::array()},
                                                                                {"track_name", "Kick"},
                                                                                {"track_type", "track"},
                                                                                {"track_index", 2}}));
}

TEST_F(DrillDown, RefusalsLeaveTheCacheAlone) {
    // An id of any length is echoed whole in the message, and the quote in x"y must come out
    // escaped so that the reply stays valid JSON.
    const std::string huge(100000, 'x');
    struct Case {
        Json args;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {Json::object(), "error: Missing required parameter: analysis_id"},
        {{{"analysis_id", 42}}, "error: Invalid parameter 'analysis_id': must be a string, got 42"},
        {{{"analysis_id", ""}}, R"({"error":"Analysis '' not found or expired. Run get_mix_issues again."})"},
        {{{"analysis_id", "x\"y"}}, R"({"error":"Analysis 'x\"y' not found or expired. Run get_mix_issues again."})"},
        {{{"analysis_id", huge}},
         R"({"error":"Analysis ')" + huge + R"(' not found or expired. Run get_mix_issues again."})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.args), c.outcome) << c.args.dump().substr(0, 60);
    // Only the entry stored by SetUp is there: failed lookups neither add nor remove anything.
    EXPECT_EQ(cache->size(), 1u);

    // Moves the cache's clock just over ten minutes ahead without waiting. The entry has expired
    // by then, and the reply is the same as for an id that was never stored.
    now += std::chrono::seconds(601);
    EXPECT_EQ(call({{"analysis_id", id}}),
              R"({"error":"Analysis ')" + id + R"(' not found or expired. Run get_mix_issues again."})");
    // The reset comes after registration, so this refusal shows that the tool looks the cache up
    // in the context at each call and does not hold on to the one it was registered with.
    registry.context().analyzer.resultCache.reset();
    EXPECT_EQ(call({{"analysis_id", id}}), R"({"error": "Analyzer not initialized. Run setup_melko first."})");
}
