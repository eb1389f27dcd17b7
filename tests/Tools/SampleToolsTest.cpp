// The sample tools against fake-live with real stores: the sample search pass-through
// and the mix-gap analysis (bands summed as amplitudes, silence never summing to
// audio, ranges that cannot be read refused) with its per-gap searches.

#include <gtest/gtest.h>

#include "fakes/MixDemoSet.h"
#include "MixToolsFixture.h"

using namespace melko;
using test::MixTools;

TEST(SampleTools, SearchPassesThrough) {
    MixTools m(test::mixDemoSet(), {registerSampleTools});
    const Json all = m.callJson("search_samples");
    EXPECT_EQ(m.sent("search_samples")[0].params, (Json{{"category", "all"}, {"max_results", 20}}));
    EXPECT_EQ(all["count"], 7);
    const Json pads = m.callJson("search_samples", {{"query", "PAD"}, {"category", "loops"}, {"max_results", "5"}});
    EXPECT_EQ(pads["items"][0]["name"], "Warm Pad Loop.wav");
    EXPECT_EQ(m.sent("search_samples")[0].params, (Json{{"category", "loops"}, {"query", "PAD"}, {"max_results", 5}}));
}

TEST(SampleTools, GapsAndSuggestions) {
    MixTools m(test::mixDemoSet(), {registerSampleTools});
    EXPECT_EQ(m.callJson("analyze_mix_gaps"),
              Json({{"error", "Invalid parameter 'analyzer': No analyzed tracks. Run setup_melko first and play some "
                              "audio."}}));
    EXPECT_EQ(m.callJson("analyze_mix_gaps", {{"daw", "logic"}})["error"],
              "Invalid parameter 'analyzer': No analyzed Logic tracks. Insert the Melko plug-in on the tracks and play "
              "audio.");

    // Five silent tracks stay silence.
    for (const char* name : {"A", "B", "C", "D", "E"})
        for (float beat = 0; beat <= 4; beat += 1)
            m.stores.timeSeriesStore->addFrame(DAW::ableton, name, beat, std::vector<float>(128, -120.0f),
                                               std::nullopt);
    const Json silent = m.callJson("analyze_mix_gaps");
    EXPECT_EQ(silent["gap_count"], 0);
    EXPECT_EQ(silent["loudest_band_db"], -120.0) << silent.dump();
    EXPECT_EQ(silent["summary"],
              "No audio captured (loudest band -120 dB \u2248 silence). Play the mix so the analyzer "
              "sees signal, then retry.");

    // Signal in the mid band only: every other band is a gap.
    m.fill("Lead", {{5, 0}}, 0, 4);
    const Json gaps = m.callJson("analyze_mix_gaps", {{"beat_start", 0}, {"beat_end", 4}});
    std::vector<std::string> bands;
    for (const Json& gap : gaps["gaps"]) bands.push_back(gap["band"]);
    EXPECT_EQ(std::find(bands.begin(), bands.end(), "mid"), bands.end());
    EXPECT_NE(std::find(bands.begin(), bands.end(), "brilliance"), bands.end());
    EXPECT_EQ(bands.size(), 6u);
    EXPECT_EQ(gaps["gaps"].back()["suggested_search_terms"], Json::array({"air", "texture", "shimmer", "vinyl noise"}));
    EXPECT_TRUE(gaps["summary"].get<std::string>().starts_with("Found "));
    const Json none = m.callJson("analyze_mix_gaps", {{"gap_margin_db", 200}});
    EXPECT_EQ(none["gap_count"], 0);

    const Json backwards = m.callJson("analyze_mix_gaps", {{"beat_start", 8}});
    EXPECT_EQ(backwards["beat_start"], 8.0);
    EXPECT_NE(backwards["error"].get<std::string>().find("lies before beat_start"), std::string::npos);
    EXPECT_FALSE(backwards.contains("do_not_substitute"));

    // One search per gap, its first term; a failed search is recorded per gap.
    const Json suggested = m.callJson("suggest_samples_for_mix", {{"max_results", 3}});
    EXPECT_EQ(m.sent("search_samples").size(), suggested["suggestions"].size());
    EXPECT_EQ(suggested["gap_count"], suggested["suggestions"].size());
    EXPECT_EQ(m.sent("search_samples")[0].params->at("max_results"), 3);
    m.live.setFault("search_samples", fakelive::Fault{.error = fakelive::CommandError("DOWN", "no library")});
    const Json failed = m.callJson("suggest_samples_for_mix");
    EXPECT_EQ(failed["suggestions"][0]["search_results"], Json({{"error", "Sample search failed: [DOWN] no library"}}));
}
