// The sample tools against fake-live with real stores: the sample search pass-through
// and the mix-gap analysis (bands summed as amplitudes, silence never summing to
// audio, ranges that cannot be read refused) with its per-gap searches.

#include <cmath>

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

namespace {

// The store holds one spectrum per track, the same in every frame.
Json gapsOfSpectra(const std::vector<std::vector<float>>& spectra, Json args = Json::object()) {
    MixTools m(test::mixDemoSet(), {registerSampleTools});
    for (std::size_t t = 0; t < spectra.size(); ++t)
        for (float beat = 0; beat <= 4; beat += 1)
            m.stores.timeSeriesStore->addFrame(DAW::ableton, "T" + std::to_string(t), beat, spectra[t], std::nullopt);
    return m.callJson("analyze_mix_gaps", std::move(args));
}

// Every bin of a track's spectrum at its level.
Json gapsOf(const std::vector<float>& levels, Json args = Json::object()) {
    std::vector<std::vector<float>> spectra;
    for (float level : levels) spectra.emplace_back(128, level);
    return gapsOfSpectra(spectra, std::move(args));
}

double amplitudeSum(std::initializer_list<double> levels) {
    double sum = 0;
    for (double db : levels) sum += std::pow(10.0, db / 20.0);
    return 20.0 * std::log10(sum);
}

}  // namespace

TEST(SampleTools, BandLevelsAreTheTracksAmplitudesSummed) {
    struct Case {
        std::vector<float> levels;
        double band;  // every band's level
    };
    const Case cases[] = {
        {{-20.0f}, -20.0},
        {{-20.0f, -20.0f}, amplitudeSum({-20, -20})},  // +6.02 dB, not -40 and not -20
        {{-20.0f, -30.0f}, amplitudeSum({-20, -30})},
        {{-20.0f, -30.0f, -120.0f}, amplitudeSum({-20, -30})},  // silence adds nothing
    };
    for (const Case& c : cases) {
        const Json result = gapsOf(c.levels);
        ASSERT_EQ(result["bands"].size(), 7u) << result.dump();
        for (const Json& band : result["bands"]) {
            EXPECT_NEAR(band["energy_db"].get<double>(), c.band, 1e-3) << band.dump();
            EXPECT_EQ(band["is_gap"], false);
        }
        EXPECT_NEAR(result["loudest_band_db"].get<double>(), c.band, 1e-3);
        EXPECT_NEAR(result["gap_cutoff_db"].get<double>(), c.band - 20.0, 1e-3);
    }
}

TEST(SampleTools, AudioStartsAboveMinus108AndTheSummaryRoundsItsNumbers) {
    // The loudest band decides whether there is audio at all; at exactly -108 there is none.
    struct Case {
        float level;
        bool audio;
    };
    const Case cases[] = {{-107.9f, true}, {-108.1f, false}, {-60.0f, true}, {-119.0f, false}};
    for (const Case& c : cases) {
        const Json result = gapsOf({c.level});
        const std::string summary = result["summary"];
        EXPECT_EQ(summary.starts_with("No audio captured"), !c.audio) << c.level << ": " << summary;
        EXPECT_EQ(summary.starts_with("No frequency gaps"), c.audio) << c.level << ": " << summary;
        EXPECT_EQ(result["gap_count"], 0);
    }
    std::vector<float> edge(128, -120.0f);
    edge[0] = -108.0f;  // sub_bass reads bin 0 alone, so the loudest band is exactly -108 dB
    const Json atTheEdge = gapsOfSpectra({edge});
    ASSERT_EQ(atTheEdge["loudest_band_db"], -108.0);
    EXPECT_EQ(atTheEdge["summary"],
              "No audio captured (loudest band -108 dB \u2248 silence). Play the mix so the analyzer sees signal, "
              "then retry.");

    // The mid band alone at -10.6 dB: the summary rounds the loudest band to -11 dB
    // and a margin of 12.7 dB to 13; the bands below -23.3 dB are the gaps.
    MixTools m(test::mixDemoSet(), {registerSampleTools});
    std::vector<float> bins(128, -120.0f);
    for (int bin = 2; bin <= 11; ++bin) bins[static_cast<std::size_t>(bin)] = -10.6f;  // 500 Hz to 2 kHz
    for (float beat = 0; beat <= 4; beat += 1)
        m.stores.timeSeriesStore->addFrame(DAW::ableton, "Lead", beat, bins, std::nullopt);
    const Json result = m.callJson("analyze_mix_gaps", {{"gap_margin_db", 12.7}});
    EXPECT_EQ(result["summary"],
              "Found 5 frequency gap(s) \u2265 13 dB below the loudest band (-11 dB): sub_bass, bass, high_mid, "
              "presence, brilliance");
    EXPECT_NEAR(result["loudest_band_db"].get<double>(), -10.6, 1e-4);
    EXPECT_NEAR(result["gap_cutoff_db"].get<double>(), -23.3, 1e-4);
    // low_mid reads bins 1 and 2, high_mid bins 11 to 23: averaged as amplitudes.
    const double lead = std::pow(10.0, -10.6 / 20.0);
    EXPECT_NEAR(result["bands"][2]["energy_db"].get<double>(), 20.0 * std::log10((1e-6 + lead) / 2), 1e-3);
    EXPECT_EQ(result["bands"][2]["is_gap"], false);
    EXPECT_NEAR(result["bands"][4]["energy_db"].get<double>(), 20.0 * std::log10((12e-6 + lead) / 13), 1e-3);
    const Json none = m.callJson("analyze_mix_gaps", {{"gap_margin_db", 120.4}});
    EXPECT_EQ(none["summary"], "No frequency gaps \u2014 every band is within 120 dB of the loudest (-11 dB).");
}
