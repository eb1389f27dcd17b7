/*
 * Exercises the in-memory store that keeps spectrum frames per DAW and track name, in arrival
 * order and up to a cap per track. Each test feeds a store of its own through addFrame, then reads
 * it back through range queries, track lists and beat statistics. Order matters throughout: a
 * frame is compared with the track's last one, the cap evicts by arrival, and aliases affect only
 * frames added after them. The statistics keep running totals that outlive the frames and
 * positions they were counted from.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AnalyzerTestSupport.h"
#include "Analyzer/TimeSeriesStore.h"

using namespace melko;

namespace {

// The default width of 4 matches the bin count in the StoreConfig values used below; tests pass 9
// to go past it.
std::vector<float> bins(float v, std::size_t n = 4) {
    return std::vector<float>(n, v);
}

// Returns beats in stored order, not sorted, so comparisons also check arrival order. The upper
// bound of 1e9 lies beyond any beat used here.
std::vector<float> beats(const TimeSeriesStore& store, const std::string& track, DAW daw = DAW::ableton) {
    std::vector<float> out;
    for (const auto& f : store.getFramesInRange(track, daw, 0, 1e9f)) out.push_back(f.beatPos);
    return out;
}

}  // namespace

TEST(TimeSeriesStore, InvalidBeatsAreCountedNotStored) {
    TimeSeriesStore store;
    for (float b : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.5f})
        store.addFrame(DAW::ableton, "t", b, bins(0), std::nullopt);
    EXPECT_EQ(store.frameCount(), 0);
    EXPECT_EQ(store.getBeatValidityStats(DAW::ableton, 0, 10).droppedInvalidBeatFramesTotal, 3);
    // Negative zero is not less than zero, so it counts as a valid beat and is stored.
    store.addFrame(DAW::ableton, "t", -0.0f, bins(0), std::nullopt);
    EXPECT_EQ(store.frameCount(), 1);
}

TEST(TimeSeriesStore, SameBeatReplacesTheLastFrameAndCountsAStaleRun) {
    TimeSeriesStore store;
    store.addFrame(DAW::ableton, "t", 4.0f, bins(-10), std::nullopt);
    // 0.00005 beats from the last frame counts as the same beat: the newer beat position and bins
    // replace the old ones, and the repeat is recorded as one stale run.
    store.addFrame(DAW::ableton, "t", 4.00005f, bins(-20), std::nullopt);
    auto frames = store.getFramesInRange("t", DAW::ableton, 0, 10);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].beatPos, 4.00005f);
    EXPECT_EQ(frames[0].bins, bins(-20));
    auto stats = store.getBeatValidityStats(DAW::ableton, 3, 5);
    EXPECT_EQ(stats.staleBeatRunsTotal, 1);
    EXPECT_EQ(stats.staleBeatRunsInRange, 1);
    EXPECT_EQ(stats.validFrameCountInRange, 1);

    store.addFrame(DAW::ableton, "t", 5.0f, bins(0), std::nullopt);
    // Only the last frame is compared. After 5.0, beat 4.0 is a jump back and is appended,
    // although a frame near 4 already exists.
    store.addFrame(DAW::ableton, "t", 4.0f, bins(0), std::nullopt);
    EXPECT_EQ(beats(store, "t"), (std::vector<float>{4.00005f, 5.0f, 4.0f}));

    // Clearing forgets the positions of runs in the range, here the one near beat 4, while the
    // running total stays at 1.
    store.clearStaleRunsInRange(0, 4.5f);
    stats = store.getBeatValidityStats(DAW::ableton, 0, 10);
    EXPECT_EQ(stats.staleBeatRunsInRange, 0);
    EXPECT_EQ(stats.staleBeatRunsTotal, 1);
}

TEST(TimeSeriesStore, CapDropsTheOldestStoredFrame) {
    TimeSeriesStore store(StoreConfig{44100, 2048, 4, 3});
    // With a cap of 3, the fourth frame evicts beat 9: it arrived first, even though it has the
    // highest beat.
    for (float b : {9.0f, 1.0f, 2.0f, 3.0f}) store.addFrame(DAW::ableton, "t", b, bins(b), std::nullopt);
    EXPECT_EQ(beats(store, "t"), (std::vector<float>{1, 2, 3}));
    // Longer frames than the configured width keep their bins intact around the ring.
    for (float b : {4.0f, 5.0f, 6.0f, 7.0f}) store.addFrame(DAW::ableton, "t", b, bins(b, 9), std::nullopt);
    const auto frames = store.getFramesInRange("t", DAW::ableton, 0, 100);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bins, bins(5, 9));
    EXPECT_EQ(frames[2].bins, bins(7, 9));
}

TEST(TimeSeriesStore, StalePositionsKeepTheNewestFiftyThousand) {
    TimeSeriesStore store;
    store.addFrame(DAW::ableton, "t", 1.0f, bins(0), std::nullopt);
    // The first frame at beat 1 starts the track, so these 50,000 repeats each add a stale run and
    // fill the position list exactly.
    for (int i = 0; i < 50000; ++i) store.addFrame(DAW::ableton, "t", 1.0f, bins(0), std::nullopt);
    store.addFrame(DAW::ableton, "t", 2.0f, bins(0), std::nullopt);
    store.addFrame(DAW::ableton, "t", 2.0f, bins(0), std::nullopt);  // the 50,001st run
    const auto stats = store.getBeatValidityStats(DAW::ableton, 0, 10);
    EXPECT_EQ(stats.staleBeatRunsTotal, 50001);
    // The run at beat 2 pushed out the oldest position, leaving 49,999 at beat 1 and one at beat
    // 2. The total is not trimmed.
    EXPECT_EQ(stats.staleBeatRunsInRange, 50000);
    EXPECT_EQ(store.getBeatValidityStats(DAW::ableton, 1.5f, 2.5f).staleBeatRunsInRange, 1);
}

TEST(TimeSeriesStore, RangesTracksAndAverages) {
    TimeSeriesStore store;
    for (float b : {3.0f, 4.0f, 6.0f, 8.0f, 9.0f}) store.addFrame(DAW::ableton, "Kick", b, bins(-20), std::nullopt);
    // Beat 7 arrives after 9, so range queries and the beat range cannot rely on frames being
    // sorted by beat.
    store.addFrame(DAW::ableton, "Kick", 7.0f, bins(-40), std::nullopt);
    store.addFrame(DAW::ableton, "bass", 1.0f, bins(0), std::nullopt);
    store.addFrame(DAW::ableton, "Bass", 1.0f, bins(0), std::nullopt);
    store.addFrame(DAW::logic, "L", 2.0f, bins(0), std::nullopt);
    // Both ends are inclusive: 4, 6, 8 and the late 7 match. Reversed bounds and an unknown track
    // give an empty result.
    EXPECT_EQ(store.getFramesInRange("Kick", DAW::ableton, 4, 8).size(), 4u);
    EXPECT_TRUE(store.getFramesInRange("Kick", DAW::ableton, 8, 4).empty());
    EXPECT_TRUE(store.getFramesInRange("nobody", DAW::ableton, 0, 9).empty());
    // Names are case-sensitive and sorted by character code, so capitals come before lower case.
    EXPECT_EQ(store.listTracks(DAW::ableton), (std::vector<std::string>{"Bass", "Kick", "bass"}));
    // The fields are first beat, last beat and their difference; the last is the highest beat, 9,
    // not the latest arrival, 7.
    EXPECT_EQ(store.getBeatRange("Kick", DAW::ableton), (BeatRange{3, 9, 6}));
    EXPECT_EQ(store.getGlobalBeatRange(DAW::ableton), (BeatRange{1, 9, 8}));
    // A single frame, with no length between first and last, still yields a range.
    EXPECT_FALSE(store.getGlobalBeatRange(DAW::logic) == std::nullopt);
    // Counts across the DAW's tracks: Kick at 3 and 4, plus bass and Bass at 1.
    EXPECT_EQ(store.countFramesInRange(DAW::ableton, 1, 4), 4);
    EXPECT_EQ(store.frameCount(), 9);

    const auto avg = store.getAverageSpectrum("Kick", DAW::ableton, 6.5f, 8);
    ASSERT_TRUE(avg);
    // Averaging is done on linear amplitude, not on decibels: -20 and -40 dB are 0.1 and 0.01,
    // their mean 0.055 is -25.19 dB. A plain mean of the decibels would give -30.
    EXPECT_NEAR((*avg)[0], -25.19f, 0.01);
    EXPECT_FALSE(store.getAverageSpectrum("Kick", DAW::ableton, 100, 200));
}

TEST(TimeSeriesStore, AliasesRemapAndClear) {
    TimeSeriesStore store;
    store.addFrame(DAW::ableton, "123", 1.0f, bins(0), std::nullopt);
    // The alias does not move what is already stored: beat 1 stays under "123", while beat 2 lands
    // under "Bass".
    store.setTrackAlias("123", "Bass", DAW::ableton);
    store.addFrame(DAW::ableton, "123", 2.0f, bins(0), std::nullopt);
    EXPECT_EQ(store.listTracks(DAW::ableton), (std::vector<std::string>{"123", "Bass"}));
    // Only the first pair counts; the other two name tracks that hold no frames.
    EXPECT_EQ(store.remapTracks({{"123", "Bass"}, {"Same", "Same"}, {"none", "X"}}, DAW::ableton), 1);
    EXPECT_EQ(store.listTracks(DAW::ableton), std::vector<std::string>{"Bass"});
    EXPECT_EQ(beats(store, "Bass"), (std::vector<float>{2.0f, 1.0f}));  // moved frames follow the name's own

    store.addFrame(DAW::logic, "9", 1.0f, bins(0), std::nullopt);
    store.addFrame(DAW::ableton, "x", 1.0f, bins(0), std::nullopt);
    store.addFrame(DAW::ableton, "x", 1.0f, bins(0), std::nullopt);
    store.clear(DAW::ableton);
    EXPECT_TRUE(store.listTracks(DAW::ableton).empty());
    EXPECT_EQ(store.listTracks(DAW::logic), std::vector<std::string>{"9"});
    // The repeated beat on "x" is still in the total after the clear.
    EXPECT_EQ(store.getBeatValidityStats(DAW::ableton, 0, 5).staleBeatRunsTotal, 1);
    // The alias went with the clear: new frames land under the id again.
    store.addFrame(DAW::ableton, "123", 3.0f, bins(0), std::nullopt);
    EXPECT_EQ(store.listTracks(DAW::ableton), std::vector<std::string>{"123"});
}

TEST(TimeSeriesStore, RemapBeyondTheCapIsTrimmedByTheNextFrame) {
    TimeSeriesStore store(StoreConfig{44100, 2048, 4, 3});
    for (float b : {1.0f, 2.0f, 3.0f}) store.addFrame(DAW::ableton, "A", b, bins(0), std::nullopt);
    for (float b : {4.0f, 5.0f}) store.addFrame(DAW::ableton, "B", b, bins(0), std::nullopt);
    store.remapTracks({{"B", "A"}}, DAW::ableton);
    // A remap does not enforce the cap, so A briefly holds 3 + 2 frames; the next addFrame trims
    // it to the newest 3.
    EXPECT_EQ(beats(store, "A").size(), 5u);
    store.addFrame(DAW::ableton, "A", 6.0f, bins(0), std::nullopt);
    EXPECT_EQ(beats(store, "A"), (std::vector<float>{4, 5, 6}));
}

// Caps below, at and around the ring's unit of growth: frames keep their order and
// bins (wider ones too) through growth, wrapping, and a remap that goes past the cap.
TEST(TimeSeriesStore, FramesSurviveGrowthWrapAndRemapAtAnyCap) {
    const auto width = [](int beat) -> std::size_t { return beat % 5 == 0 ? 9 : 4; };
    for (int cap : {1, 63, 64, 65, 150}) {
        SCOPED_TRACE(cap);
        TimeSeriesStore store(StoreConfig{44100, 2048, 4, cap});
        // More than twice the cap, so the ring wraps at every size. With a cap of 63, 133 frames
        // go in and beats 70 to 132 remain.
        const int total = 2 * cap + 7;
        for (int f = 0; f < total; ++f)
            store.addFrame(DAW::ableton, "A", static_cast<float>(f), bins(static_cast<float>(f), width(f)),
                           std::nullopt);
        // B receives 70 frames but is capped too, so a small cap leaves fewer to move.
        const int fromB = std::min(cap, 70);
        for (int f = 0; f < 70; ++f)
            store.addFrame(DAW::ableton, "B", static_cast<float>(1000 + f), bins(-1, 4), std::nullopt);
        store.remapTracks({{"B", "A"}}, DAW::ableton);

        const auto frames = store.getFramesInRange("A", DAW::ableton, 0, 1e9f);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(cap + fromB));
        for (int i = 0; i < cap; ++i) {
            const int beat = total - cap + i;
            EXPECT_EQ(frames[i].beatPos, static_cast<float>(beat));
            EXPECT_EQ(frames[i].bins, bins(static_cast<float>(beat), width(beat)));
        }
        for (int i = 0; i < fromB; ++i) {
            // B's beats run from 1000 to 1069 and its newest survive: with a cap of 63 the first
            // one moved is 1007.
            EXPECT_EQ(frames[cap + i].beatPos, static_cast<float>(1070 - fromB + i));
            EXPECT_EQ(frames[cap + i].bins, bins(-1, 4));
        }
        store.addFrame(DAW::ableton, "A", 5000, bins(0), std::nullopt);
        const auto kept = beats(store, "A");
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(cap));
        EXPECT_EQ(kept.back(), 5000.0f);
    }
}

TEST(TimeSeriesStore, LoudnessTravelsWithTheFrame) {
    TimeSeriesStore store;
    LoudnessMetrics m;
    m.integratedLUFS = -14.25;
    m.momentaryEnergy = 0.5;
    m.sampleRate = 48000;
    // A negative count is stored as given, showing that the metrics are not checked or altered on
    // the way.
    m.samplesAnalyzed = -7;
    m.method = "bs1770";
    store.addFrame(DAW::ableton, "t", 1.0f, bins(0), m);
    store.addFrame(DAW::ableton, "t", 2.0f, bins(0), LoudnessMetrics{});
    store.addFrame(DAW::ableton, "t", 3.0f, bins(0), std::nullopt);
    const auto frames = store.getFramesInRange("t", DAW::ableton, 0, 5);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].loudness, m);
    // Default metrics and no metrics stay distinct: the first reads back as a present value, the
    // second as an empty optional.
    EXPECT_EQ(frames[1].loudness, LoudnessMetrics{});
    EXPECT_FALSE(frames[2].loudness);
}
