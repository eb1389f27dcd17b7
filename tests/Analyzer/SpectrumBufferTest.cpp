/*
 * Checks the buffer that holds the newest spectrum per DAW and per track, along with its level and
 * frequency helpers. An update first judges the frame, then smooths it against the last frame of
 * the same track, and then replaces what get returns; a refused frame leaves all of that as it
 * was. Staleness follows a manual clock, so the tests need no waiting. Frequencies depend on the
 * sample rate, which a frame may bring itself.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AnalyzerTestSupport.h"
#include "Analyzer/SpectrumBuffer.h"

using namespace melko;

TEST(SpectrumBuffer, FirstAndSecondFrameSmoothingAndPreviousBins) {
    auto clock = std::make_shared<test::ManualClock>();
    ScopedClock scoped(clock);
    SpectrumBuffer buffer(44100, 2048);
    EXPECT_FALSE(buffer.hasData());
    // A DAW that has sent nothing counts as stale, as Logic does further down.
    EXPECT_TRUE(buffer.isStale(DAW::ableton, 5.0));

    ASSERT_TRUE(buffer.update(DAW::ableton, {-60, -40, -50}, std::nullopt, "a"));
    auto first = buffer.get(DAW::ableton);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->smoothedBins, first->bins);
    EXPECT_FALSE(buffer.getPreviousRawBins(DAW::ableton));
    EXPECT_TRUE(buffer.hasData());
    EXPECT_FALSE(buffer.isStale(DAW::ableton, 5.0));
    EXPECT_TRUE(buffer.isStale(DAW::logic, 5.0));

    ASSERT_TRUE(buffer.update(DAW::ableton, {-40, -60, -50}, std::nullopt, "a"));
    auto second = buffer.get(DAW::ableton);
    // The rise from -60 to -40 gives -60 + 0.8 * 20 = -44, and the fall from -40 to -60 gives -40
    // - 0.05 * 20 = -41.
    EXPECT_NEAR(second->smoothedBins[0], -44.0f, 1e-4);  // rise: 80 % at once
    EXPECT_NEAR(second->smoothedBins[1], -41.0f, 1e-4);  // fall: 5 % per frame
    EXPECT_EQ(second->smoothedBins[2], -50.0f);          // equal uses the rise and stays
    EXPECT_EQ(buffer.getPreviousRawBins(DAW::ableton), (std::vector<float>{-60, -40, -50}));

    ASSERT_TRUE(buffer.update(DAW::ableton, std::vector<float>(2, -10.0f), std::nullopt, "a"));
    EXPECT_EQ(buffer.get(DAW::ableton)->smoothedBins, std::vector<float>(2, -10.0f));  // length change restarts

    clock->advance(std::chrono::milliseconds(5001));
    EXPECT_TRUE(buffer.isStale(DAW::ableton, 5.0));
}

TEST(SpectrumBuffer, SmoothingNeverMixesTracks) {
    SpectrumBuffer buffer(44100, 2048);
    buffer.update(DAW::ableton, {-100}, std::nullopt, "kick");
    // Smoothed from the kick's level this would read -100 + 0.8 * 80 = -36.
    buffer.update(DAW::ableton, {-20}, std::nullopt, "pad");
    // The pad's first frame is its own start, not a rise from the kick's level.
    EXPECT_EQ(buffer.get(DAW::ableton)->smoothedBins[0], -20.0f);
    // The kick goes on from its own -100. Falling from the pad's -20 it would read -24.
    buffer.update(DAW::ableton, {-100}, std::nullopt, "kick");
    EXPECT_EQ(buffer.get(DAW::ableton)->smoothedBins[0], -100.0f);
    EXPECT_EQ(buffer.getPreviousRawBins(DAW::ableton), std::vector<float>{-20});  // whichever track sent before
    EXPECT_EQ(buffer.getTrack(DAW::ableton, "pad")->bins[0], -20.0f);
}

TEST(SpectrumBuffer, AbsurdFramesAreRejectedWithoutChangingAnything) {
    SpectrumBuffer buffer(44100, 2048);
    // The limits of 1000 and -1000 themselves are accepted; the frames in the loop lie just beyond
    // them or are not finite.
    buffer.update(DAW::ableton, {1000.0f, -1000.0f}, std::nullopt);
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1000.5f, -1001.0f}) {
        EXPECT_FALSE(buffer.update(DAW::ableton, {0.0f, bad}, std::nullopt));
        EXPECT_EQ(buffer.get(DAW::ableton)->bins, (std::vector<float>{1000.0f, -1000.0f}));
        // A refused frame does not push the good one into the previous slot, so there is still no
        // previous frame.
        EXPECT_FALSE(buffer.getPreviousRawBins(DAW::ableton));
    }
    EXPECT_EQ(buffer.rejectedFrames(), 4u);
}

TEST(SpectrumBuffer, PeakRmsAndConversions) {
    std::vector<float> bins(128, -120.0f);
    // With all bins equal the first one is the peak, hence 0 Hz. An empty spectrum gives the same
    // answer.
    EXPECT_EQ(SpectrumBuffer::findPeak(bins, 44100, 2048), std::make_pair(0.0f, -120.0f));
    bins[3] = -10;
    EXPECT_EQ(SpectrumBuffer::findPeak(bins, 44100, 2048).first, 516.796875f);
    EXPECT_EQ(SpectrumBuffer::findPeak({}, 44100, 2048), std::make_pair(0.0f, -120.0f));
    EXPECT_EQ(SpectrumBuffer::calculateRMS({}), -120.0f);
    EXPECT_NEAR(SpectrumBuffer::calculateRMS({-20, -20}), -20.0f, 1e-4);
    // The mean is taken over magnitudes, not over dB or power: (0.1 + 0.01) / 2 = 0.055, which is
    // -25.19 dB.
    EXPECT_NEAR(averageMagDB(std::vector<float>{-20, -40}), -25.19f, 0.01);
    EXPECT_EQ(averageMagDB(std::vector<float>{}), -120.0f);
    EXPECT_EQ(magToDB(1e-10f), -120.0f);
    EXPECT_NEAR(magToDB(2.0f), 6.0206f, 1e-3);  // no upper limit
}

TEST(SpectrumBuffer, PeakFrequencyUsesTheFramesSampleRate) {
    SpectrumBuffer buffer(44100, 2048);
    std::vector<float> bins(128, -120.0f);
    bins[1] = 0;
    LoudnessMetrics at48k;
    at48k.sampleRate = 48000;
    buffer.update(DAW::ableton, bins, at48k);
    EXPECT_EQ(buffer.get(DAW::ableton)->sampleRate, 48000);
    // At 48000 Hz a bin spans 24000 / 128 = 187.5 Hz; the buffer's own 44100 would give 172.27.
    EXPECT_EQ(buffer.get(DAW::ableton)->peakFreq, 187.5f);
    LoudnessMetrics absurd;
    // A rate that is not usable is ignored, and the one given to the constructor applies.
    absurd.sampleRate = -5;
    buffer.update(DAW::ableton, bins, absurd);
    EXPECT_EQ(buffer.get(DAW::ableton)->sampleRate, 44100);
}

TEST(SpectrumBuffer, UsableSampleRateRoundsAndBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rate is rounded first and then held against 1000 to 1536000. So 999.5 becomes 1000 and
    // passes, while 1536000.5 becomes 1536001 and does not.
    const std::pair<double, std::optional<int>> cases[] = {
        {999.4, std::nullopt}, {999.5, 1000},        {44100.0, 44100},          {44100.4, 44100},
        {44100.5, 44101},      {1536000.4, 1536000}, {1536000.5, std::nullopt}, {-5.0, std::nullopt},
        {nan, std::nullopt},   {inf, std::nullopt},
    };
    for (const auto& [rate, want] : cases) {
        LoudnessMetrics m;
        m.sampleRate = rate;
        EXPECT_EQ(m.usableSampleRate(), want) << rate;
    }
    EXPECT_EQ(LoudnessMetrics{}.usableSampleRate(), std::nullopt);
}
