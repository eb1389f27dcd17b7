/*
 * Checks how per-frame loudness is condensed into one summary for a beat range. Frames go through
 * a TimeSeriesStore, which averages energies and not LUFS values, first over frames above the
 * absolute gate of -70 and then over those above a relative gate 10 below that mean. Frames
 * without a momentary energy count as frames but not as loudness frames, and when no frame has one
 * there is no summary.
 */
#include <gtest/gtest.h>

#include "Analyzer/TimeSeriesStore.h"

using namespace melko;

namespace {

LoudnessMetrics momentary(double e) {
    LoudnessMetrics m;
    m.momentaryEnergy = e;
    return m;
}

std::optional<LoudnessSummary> summarize(const std::vector<std::optional<LoudnessMetrics>>& frames) {
    TimeSeriesStore store;
    float beat = 0;
    // The beat is raised before it is passed, so frames sit at 1, 2, 3 and so on, inside the
    // queried range of 0 to 1000.
    for (const auto& f : frames) store.addFrame(DAW::ableton, "t", beat += 1, {0}, f);
    return store.getLoudnessSummary("t", DAW::ableton, 0, 1000);
}

}  // namespace

TEST(LoudnessSummary, GatesAbsoluteThenRelative) {
    const auto s = summarize({momentary(1.0), momentary(0.01), std::nullopt});
    ASSERT_TRUE(s);
    // The mean of 1.0 and 0.01 is 0.505, and -0.691 + 10 * log10(0.505) = -3.658. The gate lies 10
    // lower at -13.658, so the frame at -20.691 drops out and 1.0 alone gives -0.691.
    EXPECT_NEAR(s->ungatedIntegratedLUFS, -3.658, 1e-3);
    EXPECT_NEAR(s->relativeGateLUFS, -13.658, 1e-3);
    EXPECT_NEAR(s->integratedLUFS, -0.691, 1e-9);
    EXPECT_EQ(s->gatedFrameCount, 1);
    // The momentary mean is not gated and averages LUFS values: (-0.691 - 20.691) / 2 = -10.691.
    EXPECT_NEAR(*s->momentaryMeanLUFS, -10.691, 1e-9);
    EXPECT_NEAR(*s->momentaryMaxLUFS, -0.691, 1e-9);
    EXPECT_EQ(s->frameCount, 3);
    EXPECT_EQ(s->loudnessFrameCount, 2);
    EXPECT_FALSE(s->shortTermLUFS);

    const Json d = s->dictionary("Kick", 0.0f, 4.5f);
    EXPECT_EQ(d["track_name"], "Kick");
    EXPECT_EQ(d["beat_end"], 4.5);
    EXPECT_EQ(d["loudness_method"], "bs1770_k_weighted_gated_from_momentary_frames");
    EXPECT_EQ(d["absolute_gate_lufs"], -70.0);
    // Values that were not measured are left out of the dictionary, not written as null.
    EXPECT_FALSE(d.contains("lufs_s"));
    EXPECT_FALSE(d.contains("sample_peak_dbfs"));
    EXPECT_TRUE(d.contains("lufs_m_max"));
}

TEST(LoudnessSummary, QuietAndDegenerateInputs) {
    // Everything below -70 LUFS: the plain mean of all of them.
    const auto quiet = summarize({momentary(1e-9), momentary(3e-9)});
    ASSERT_TRUE(quiet);
    EXPECT_NEAR(quiet->integratedLUFS, LoudnessMetrics::lufs(2e-9), 1e-9);
    EXPECT_EQ(quiet->integratedLUFS, quiet->ungatedIntegratedLUFS);
    EXPECT_EQ(quiet->gatedFrameCount, 2);

    // 1e-30 stays in the momentary values (as -120) but fails the gate.
    const auto tiny = summarize({momentary(1.0), momentary(1e-30)});
    EXPECT_EQ(*tiny->momentaryMaxLUFS, LoudnessMetrics::lufs(1.0));
    EXPECT_NEAR(*tiny->momentaryMeanLUFS, (-0.691 - 120) / 2, 1e-9);
    EXPECT_EQ(tiny->gatedFrameCount, 1);

    LoudnessMetrics onlyIntegrated;
    onlyIntegrated.integratedLUFS = -10;
    EXPECT_FALSE(summarize({onlyIntegrated}));
    EXPECT_FALSE(summarize({}));

    LoudnessMetrics full = momentary(1.0);
    full.shortTermEnergy = 1.0;
    full.samplePeakDBFS = -3;
    LoudnessMetrics louderPeak = momentary(1.0);
    louderPeak.samplePeakDBFS = -1;
    const auto s = summarize({full, louderPeak});
    // The two values draw on different frames: only the first has a short-term energy, while the
    // peak is the higher of -3 and -1.
    EXPECT_NEAR(*s->shortTermLUFS, -0.691, 1e-9);
    EXPECT_EQ(*s->samplePeakDBFS, -1);
}
