/*
 * Feeds hand-built dB spectra to the band, collision and onset functions and compares the results
 * with values worked out by hand. The full-size spectra spread 128 bins over 0 to 22050 Hz, so one
 * bin spans 172.27 Hz. Bins at -120 dB act as the floor, and raising one or two of them shows
 * which bands a bin feeds and how much it weighs there.
 */
#include <gtest/gtest.h>

#include "Analyzer/BandAnalysis.h"

using namespace melko;

TEST(BandAnalysis, BandBinsOfTheStandardFormat) {
    const std::vector<std::tuple<std::int64_t, std::int64_t>> expected = {{0, 0},   {0, 1},   {1, 2},   {2, 11},
                                                                          {11, 23}, {23, 34}, {34, 116}};
    const auto bands = analyzeBands(std::vector<float>(128, -120.0f), 44100, 2048);
    ASSERT_EQ(bands.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(std::tuple(bands[i].binStart, bands[i].binEnd), expected[i]) << bands[i].name;
        EXPECT_EQ(bands[i].energyDB, -120.0f);
        EXPECT_EQ(bands[i].peakMag, -120.0f);
    }
    // With every bin equal, the peak is the band's first bin: bin 0 here, and bin 2 for bands[3],
    // at 2 * 172.265625 Hz.
    EXPECT_EQ(bands[1].peakFreq, 0.0f);
    EXPECT_EQ(bands[3].peakFreq, 344.53125f);
    // 1000 / 172.27 is 5.8; the fraction is dropped, not rounded.
    EXPECT_EQ(frequencyToBin(1000, 44100, 2048, 128), 5);
    EXPECT_NEAR(binToFrequency(1, 44100, 2048, 128), 172.27f, 0.01);
}

TEST(BandAnalysis, PeaksEnergiesAndShortSpectra) {
    std::vector<float> bins(128, -120.0f);
    bins[3] = -10;
    auto bands = analyzeBands(bins, 44100, 2048);
    EXPECT_NEAR(bands[3].peakFreq, 516.8f, 0.1);
    // The band averages amplitudes, not powers: -10 dB is 0.316, spread over the ten bins 2 to 11
    // it is 0.0316, or -30 dB. A mean of powers would give -20 dB.
    EXPECT_NEAR(bands[3].energyDB, -30.0f, 0.01);
    EXPECT_EQ(bands[2].energyDB, -120.0f);

    bins[5] = -10;  // an equal maximum higher up: the lower bin stays the peak
    EXPECT_EQ(analyzeBands(bins, 44100, 2048)[3].peakFreq, bands[3].peakFreq);

    // Bands 4 to 6 lie past a ten-bin spectrum. analyzeBands clamps both their edges to the last
    // bin, 9, and so reports its -6 dB, while getEnergyInRange returns the floor for the same
    // ranges.
    std::vector<float> shortBins(10, -120.0f);
    shortBins[9] = -6;
    const auto s = analyzeBands(shortBins, 44100, 2048);
    for (int b : {4, 5, 6}) {
        EXPECT_EQ(s[b].binStart, 9);
        EXPECT_EQ(s[b].binEnd, 9);
        EXPECT_NEAR(s[b].energyDB, -6.0f, 1e-4);
        EXPECT_EQ(getEnergyInRange(shortBins, standardBands()[b].lowHz, standardBands()[b].highHz, 44100, 2048),
                  -120.0f);
    }
    EXPECT_EQ(s[3].binEnd, 9);

    const auto empty = analyzeBands({}, 44100, 2048);
    EXPECT_EQ(empty.size(), 7u);
    EXPECT_EQ(empty[0].binCount, 0);
    EXPECT_EQ(getEnergyInRange({}, 20, 60, 44100, 2048), -120.0f);
}

TEST(BandAnalysis, SingleSpectrumCollisionSeverities) {
    EXPECT_EQ(analyzeCollision(std::vector<float>(128, -120.0f), -80, 44100, 2048).summary,
              "No frequency collisions detected above -80.0 dB threshold");
    EXPECT_EQ(analyzeCollision({}, -80, 44100, 2048).summary,
              "No spectrum data available - ensure the Melko analyzer plugin is receiving audio");

    const std::pair<float, const char*> severities[] = {
        {12, "high"}, {11.99f, "medium"}, {3, "low"}, {2.9f, "minimal"}};
    for (auto [excess, severity] : severities) EXPECT_EQ(classifySeverity(-80 + excess, -80), severity);

    // sub_bass reads bin 0 alone.
    std::vector<float> bins(128, -120.0f);
    bins[0] = -80;
    EXPECT_TRUE(analyzeCollision(bins, -80, 44100, 2048).issues.empty());  // at the threshold: not flagged
    // Bass averages bins 0 and 1, which halves the amplitude and costs 6 dB: about -66 dB, still
    // 14 above the threshold, so both issues are high.
    bins[0] = -60;
    const auto check = analyzeCollision(bins, -80, 44100, 2048);
    ASSERT_EQ(check.issues.size(), 2u);  // sub_bass and bass share bin 0
    EXPECT_EQ(check.issues[0].band, "sub_bass");
    EXPECT_EQ(check.issues[0].severity, "high");
    EXPECT_EQ(check.issues[0].suggestion, bandSuggestions().at("sub_bass"));
    EXPECT_EQ(check.summary.rfind("Found 2 frequency collision(s): 2 high severity, 0 medium, 0 low", 0), 0u);

    // The excess is 8 dB for sub_bass and about 2 dB for bass. Even the minimal one counts in the
    // summary, whose wording changes when no issue is high.
    bins[0] = -72;  // sub_bass medium, bass (two bins) minimal
    EXPECT_EQ(analyzeCollision(bins, -80, 44100, 2048).summary,
              "Found 2 minor frequency collision(s) - may benefit from subtle EQ adjustments");
}

TEST(BandAnalysis, DifferentialSpectrumOnsets) {
    const std::vector<float> before(128, -60.0f);
    // Onset energy is the sum of the rises in dB: 4 * 128 = 512 is an onset, 3 * 128 = 384 is not.
    auto d = computeDifferentialSpectrum(std::vector<float>(128, -56.0f), before);
    EXPECT_EQ(d.onsetEnergy, 512.0f);
    EXPECT_TRUE(d.isOnset);
    d = computeDifferentialSpectrum(std::vector<float>(128, -57.0f), before);
    EXPECT_EQ(d.onsetEnergy, 384.0f);
    EXPECT_FALSE(d.isOnset);
    // Spectra of different sizes are not compared: despite a 60 dB rise, the result is empty and
    // no onset.
    d = computeDifferentialSpectrum(std::vector<float>(64, 0.0f), before);
    EXPECT_TRUE(d.diff.empty());
    EXPECT_FALSE(d.isOnset);
}
