/*
 * Pins down the numbers of three readings of a 128-bin spectrum: energy per Bark band, energy per
 * musical note, and resonant peaks. The two filterbanks are weight tables of band by bin, made for
 * one sample rate and FFT size and applied to bins in dB, while peaks are judged against the level
 * around them. Bins lie 172.265625 Hz apart at 44100 Hz, wider than the lowest bands, so some
 * neighbouring bands share a bin.
 */
#include <gtest/gtest.h>

#include "Analyzer/BarkFilterbank.h"
#include "Analyzer/ConstantQFilterbank.h"
#include "Analyzer/ResonanceDetection.h"

using namespace melko;

TEST(BarkFilterbank, TableAndWeights) {
    ASSERT_EQ(barkBands().size(), 24u);
    EXPECT_EQ(barkBands()[4].centerHz, 455.0f);
    EXPECT_EQ(barkBands()[23].name, "ultra_high_2");
    EXPECT_NE(barkBands()[0].suggestion.find("\xE2\x80\x94"), std::string::npos);  // em dash

    const auto& fb = sharedBarkFilterbank();
    // The first twelve bands rest on a single bin each, and neighbours may share one: bands 1 and
    // 2 both read bin 1. That is why a lone tone in bin 1 lifts both of them in the Energies test.
    const int singleBins[12] = {0, 1, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9};
    for (int b = 0; b < 12; ++b) {
        int positive = 0, at = -1;
        for (int i = 0; i < 128; ++i)
            if (fb.weights[b][i] > 0) ++positive, at = i;
        EXPECT_EQ(positive, 1) << b;
        EXPECT_EQ(at, singleBins[b]) << b;
    }
    EXPECT_NEAR(fb.weights[12][10], 0.019f, 1e-3);
    EXPECT_NEAR(fb.weights[12][11], 0.7506f, 1e-3);
    EXPECT_GT(fb.weights[23][70], 0.0f);
    EXPECT_GT(fb.weights[23][89], 0.0f);
    // Bin 90 lies at 90 * 172.265625 = 15503.9 Hz, just past the 15500 Hz at which the Bark scale
    // ends.
    for (int b = 0; b < 24; ++b) EXPECT_EQ(fb.weights[b][90], 0.0f);
}

TEST(BarkFilterbank, Energies) {
    for (const auto& band : analyzeBarkBands(std::vector<float>(128, -60.0f), 44100, 2048))
        EXPECT_NEAR(band.energyDB, -60.0f, 1e-3) << band.name;
    std::vector<float> bins(128, -120.0f);
    bins[1] = -20;
    const auto bands = analyzeBarkBands(bins, 44100, 2048);
    EXPECT_NEAR(bands[1].energyDB, -20.0f, 1e-3);
    EXPECT_NEAR(bands[2].energyDB, -20.0f, 1e-3);
    EXPECT_EQ(bands[0].energyDB, -120.0f);
    // 64 bins do not fit the 128-bin weights, so the bands read the floor although the input is at
    // 0 dB.
    for (const auto& band : analyzeBarkBands(std::vector<float>(64, 0.0f), 44100, 2048))
        EXPECT_EQ(band.energyDB, -120.0f);
}

TEST(ConstantQFilterbank, NotesAndBands) {
    const auto fb = ConstantQFilterbank::build(128, 44100, 2048, 32.703197f, 84, 12);
    ASSERT_EQ(fb.bandCount, 84);
    EXPECT_EQ(fb.bands.front().noteName, "C1");
    EXPECT_EQ(fb.bands.front().midiNote, 24);
    // The edges lie half a semitone either way, 32.703 divided and multiplied by 2^(1/24). The q
    // of 16.817 comes from a whole semitone: 1 / (2^(1/12) - 1).
    EXPECT_NEAR(fb.bands.front().lowHz, 31.772f, 1e-3);
    EXPECT_NEAR(fb.bands.front().highHz, 33.661f, 1e-3);
    EXPECT_EQ(fb.bands.back().noteName, "B7");
    EXPECT_NEAR(fb.bands.back().centerHz, 3951.07f, 0.05);
    EXPECT_NEAR(fb.q, 16.817f, 1e-3);
    // E3 reads bin 1 with a triangle weight; B7 spreads over bins 22-24.
    const auto& e3 = fb.weights[28];
    // The triangle is measured in semitones, not in Hz: bin 1 at 172.27 Hz lies 0.7656 semitones
    // above E3 at 164.81 Hz, and 1 - 0.7656 = 0.2344.
    EXPECT_NEAR(e3[1], 0.2344f, 1e-3);
    int spread = 0;
    for (int i = 0; i < 128; ++i) spread += fb.weights[83][i] > 0;
    EXPECT_EQ(spread, 3);

    const auto low = ConstantQFilterbank::build(128, 4000, 2048, 32.703197f, 84, 12);
    // A rate of 4000 Hz carries nothing above 2000 Hz. B6 at 1975.5 Hz fits and C7 at 2093 Hz does
    // not, which leaves six octaves of 12 notes.
    EXPECT_EQ(low.bandCount, 72);
    EXPECT_EQ(low.bands.back().noteName, "B6");

    EXPECT_EQ(noteName(61), "C#4");
    EXPECT_EQ(noteName(0), "C-1");
    EXPECT_EQ(noteName(107), "B7");
    EXPECT_EQ(midiNoteNumber(440), 69);
    EXPECT_EQ(midiNoteNumber(0), 0);

    const auto cqt = analyzeCQT(std::vector<float>(128, -30.0f), 44100, 2048, 32.703197f, 84, 12);
    ASSERT_EQ(cqt.size(), 84u);
    EXPECT_NEAR(cqt[40].energyDB, -30.0f, 1e-3);
}

TEST(ResonanceDetection, PeaksProminenceAndQ) {
    std::vector<float> bins(128, -60.0f);
    bins[20] = -40;
    auto peaks = detectResonantPeaks(bins, 44100, 2048, 128, 6);
    ASSERT_EQ(peaks.size(), 1u);
    // Bin 20 is at 20 * 172.265625 = 3445.3125 Hz and stands 20 dB over its surroundings. A width
    // of 2 bins gives a Q of 20 / 2 = 10.
    EXPECT_EQ(peaks[0], (ResonantPeak{3445.3125f, 20, 20.0f, 10.0f}));

    bins[19] = bins[21] = -40;
    peaks = detectResonantPeaks(bins, 44100, 2048, 128, 6);
    ASSERT_EQ(peaks.size(), 3u);
    // A plateau yields one peak per bin. Its width is 4 bins, from 18 to 22, so Q is 19 / 4 = 4.75
    // at the low end and 21 / 4 = 5.25 at the high end.
    EXPECT_NEAR(peaks[0].qEstimate, 4.75f, 1e-4);
    EXPECT_NEAR(peaks[2].qEstimate, 5.25f, 1e-4);

    const auto flat = detectResonantPeaks(std::vector<float>(128, -60.0f), 44100, 2048, 128, 0);
    // With no prominence asked for, the inner bins of a flat spectrum count as peaks; the first
    // and last have a neighbour on one side only, which leaves 126. Q does not fall below 0.1,
    // however wide the peak.
    ASSERT_EQ(flat.size(), 126u);
    EXPECT_EQ(flat[0].qEstimate, 0.1f);

    EXPECT_TRUE(detectResonantPeaks({0, 0}, 44100, 2048, 128, 0).empty());
    EXPECT_TRUE(detectResonantPeaks({}, 44100, 2048, 128, 0).empty());

    std::vector<float> two(128, -60.0f);
    two[30] = -40;
    two[10] = -40;
    peaks = detectResonantPeaks(two, 44100, 2048, 128, 6);
    ASSERT_EQ(peaks.size(), 2u);
    // At equal prominence the lower bin comes first.
    EXPECT_EQ(peaks[0].binIndex, 10);

    EXPECT_EQ(spectralEnvelope({5, 1, 4, 2, 3, 9, 7, 8}, 6)[1], 5.0f);  // even window: the upper middle
}
