/*
 * Checks that tracks sounding in the same band at the same time are reported as a collision, and
 * that a report is dropped again when the group holding those tracks is quiet there. Synthetic
 * frames go in per track with a beat range, a dB threshold, a sample rate and an FFT size; the
 * tests read the issues and the summary text. The range is cut into quarter-beat slots, so 0 to 16
 * gives 64 of them, and the expected ratios are counts of slots. At 44100 Hz each of the 128 bins
 * spans 22050 / 128 = 172.27 Hz, so the two lowest load the low bands.
 */
#include <gtest/gtest.h>

#include "Analyzer/CrossTrackCollision.h"

using namespace melko;

namespace {

// 128 bins at -120 with the bass bins (0-1) at `bassDB`.
SpectrumFrame frame(float beat, float bassDB) {
    SpectrumFrame f;
    f.beatPos = beat;
    f.bins.assign(128, -120.0f);
    f.bins[0] = f.bins[1] = bassDB;
    return f;
}

// The end is left out, and 0.25 is exact in binary, so b gathers no rounding error: 0 to 16 gives
// 64 frames, one at the start of each slot.
std::vector<SpectrumFrame> everyQuarter(float from, float to, float db) {
    std::vector<SpectrumFrame> out;
    for (float b = from; b < to; b += 0.25f) out.push_back(frame(b, db));
    return out;
}

// The pointer leads into c.issues, so c has to outlive it. A call such as band(run(2),
// "bass")->overlapRatio works because the temporary lives to the end of the full expression;
// keeping the pointer from such a call would leave it dangling.
const TrackCollisionIssue* band(const CrossTrackCollision& c, const std::string& name) {
    for (const auto& i : c.issues)
        if (i.band == name) return &i;
    return nullptr;
}

}  // namespace

TEST(CrossTrackCollision, TwoTracksLoudTogetherCollideInBass) {
    const auto c = analyzeCrossTrackCollision({{"Kick", everyQuarter(0, 16, -60)}, {"Bass", everyQuarter(0, 16, -60)}},
                                              0, 16, -80, 44100, 2048);
    const auto* bass = band(c, "bass");
    ASSERT_TRUE(bass);
    EXPECT_EQ(bass->overlapRatio, 1.0f);
    EXPECT_EQ(bass->severity, "high");
    ASSERT_EQ(bass->tracks.size(), 2u);
    EXPECT_EQ(bass->tracks[0].trackName, "Bass");  // equal energies: by name
    EXPECT_EQ(bass->freqRange, std::make_pair(std::int64_t{60}, std::int64_t{250}));
    // sub_bass (bin 0) collides too; low_mid reads bin 1 and 2 (-63 dB) as well.
    EXPECT_EQ(c.issues.front().band, "sub_bass");
    // The count is taken from the result, so this fixes the wording and that all issues are high,
    // but not how many bands collide.
    EXPECT_EQ(c.summary, "Found " + std::to_string(c.issues.size()) + " collision(s) across tracks: " +
                             std::to_string(c.issues.size()) + " high, 0 medium, 0 low");
}

TEST(CrossTrackCollision, AlternatingSlotsNeverCollide) {
    std::vector<SpectrumFrame> a, b;
    for (int i = 0; i < 64; ++i) {
        const float beat = i * 0.25f;
        // In each slot one track is at -60 and the other at -120, so both have content in the
        // range but never pass -80 together. That gives the plain no-collision text and not the
        // one asking for more data.
        a.push_back(frame(beat, i % 2 ? -120.0f : -60.0f));
        b.push_back(frame(beat, i % 2 ? -60.0f : -120.0f));
    }
    const auto c = analyzeCrossTrackCollision({{"A", a}, {"B", b}}, 0, 16, -80, 44100, 2048);
    EXPECT_TRUE(c.issues.empty());
    EXPECT_EQ(c.summary, "No cross-track frequency collisions detected");
}

// Of 64 slots, one shared slot is 1 / 64 = 0.0156 and stays under 0.02, while two give 2 / 64 =
// 0.03125 and are reported.
TEST(CrossTrackCollision, OverlapNeedsTwoPercentOfTheSlots) {
    auto run = [](int slots) {
        std::vector<SpectrumFrame> a, b;
        for (int i = 0; i < 64; ++i) a.push_back(frame(i * 0.25f, -60));
        for (int i = 0; i < slots; ++i) b.push_back(frame(i * 0.25f, -60));
        // A silent frame in slot 40 adds no overlap. The ratio still divides by all 64 slots, not
        // by those in which B has frames.
        b.push_back(frame(10, -120));
        return analyzeCrossTrackCollision({{"A", a}, {"B", b}}, 0, 16, -80, 44100, 2048);
    };
    EXPECT_FALSE(band(run(1), "bass"));
    ASSERT_TRUE(band(run(2), "bass"));
    EXPECT_EQ(band(run(2), "bass")->overlapRatio, 0.03125f);
}

TEST(CrossTrackCollision, SeverityScalesWithTrackCount) {
    auto slotWith = [](std::vector<float> levels) {
        std::map<std::string, std::vector<SpectrumFrame>> tracks;
        for (std::size_t t = 0; t < levels.size(); ++t) {
            // sub_bass reads bin 0 only; keep other bands quiet but audible.
            SpectrumFrame f = frame(0, -120);
            f.bins[0] = levels[t];
            f.bins[60] = -85;
            tracks["T" + std::to_string(t)] = {f};
        }
        return analyzeCrossTrackCollision(tracks, 0, 0.25f, -80, 44100, 2048);
    };
    // The mean level is -78.5 in both calls, 1.5 dB over the threshold, so the step from minimal
    // to low comes from the third track.
    EXPECT_EQ(band(slotWith({-78, -79}), "sub_bass")->severity, "minimal");
    EXPECT_EQ(band(slotWith({-78, -79, -78.5f}), "sub_bass")->severity, "low");
}

TEST(CrossTrackCollision, SeverityAtEachCutPoint) {
    // Two tracks at 0 dB in sub_bass (bin 0 alone): the score is the excess over the
    // threshold, which the threshold sets exactly.
    struct Case {
        float excess;
        const char* severity;
    };
    // The lower bound of a step belongs to it: 12, 6 and 3 dB are high, medium and low, and 0.1 dB
    // less falls one step down.
    const Case cases[] = {
        {12.0f, "high"}, {11.9f, "medium"}, {6.0f, "medium"}, {5.9f, "low"}, {3.0f, "low"}, {2.9f, "minimal"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::vector<SpectrumFrame>> tracks;
        for (const char* name : {"A", "B"}) tracks[name] = {frame(0, -120)};
        for (auto& [name, frames] : tracks) frames[0].bins[0] = 0.0f;
        // With both tracks at 0 dB, a threshold of -12 leaves 0 - (-12) = 12 dB of excess. A
        // quarter beat is a single slot, so no averaging over time blurs the value.
        const auto result = analyzeCrossTrackCollision(tracks, 0, 0.25f, -c.excess, 44100, 2048);
        const auto* sub = band(result, "sub_bass");
        ASSERT_TRUE(sub) << c.excess;
        EXPECT_EQ(sub->tracks[0].energyDB, 0.0f);
        EXPECT_EQ(sub->severity, c.severity) << c.excess;
    }
}

TEST(CrossTrackCollision, InsufficientDataTellsHowToCapture) {
    const auto c = analyzeCrossTrackCollision(
        {{"Solo", everyQuarter(0, 4, -10)}, {"Quiet", everyQuarter(0, 4, -95)}, {"Empty", {}}}, 16, 20.5f, -80, 44100,
        2048);
    EXPECT_TRUE(c.issues.empty());
    // The frames cover beats 0 to 4, so none of the tracks counts in 16 to 20.5. Beats are written
    // with one decimal, so 16 appears as 16.0.
    EXPECT_EQ(c.summary,
              "INSUFFICIENT DATA: Only 0 track(s) have audio content in this range. ACTION REQUIRED: 1) Call "
              "set_song_time(time: 16.0) to jump to start position, 2) Call transport(action: \"play\") to start "
              "playback, 3) Wait for playback to pass beat 20.5 (a few seconds), 4) Call transport(action: \"stop\"), "
              "5) Call get_mix_issues again with the same bar/beat parameters.");
    // A collision takes two tracks, so one loud track in the range still yields the
    // insufficient-data text.
    const auto one = analyzeCrossTrackCollision({{"Solo", everyQuarter(0, 4, -10)}}, 0, 4, -80, 44100, 2048);
    EXPECT_NE(one.summary.find("Only 1 track(s)"), std::string::npos);
}

TEST(CrossTrackCollision, RangeEdgesAndPerTrackMeans) {
    // A frame just past the end lands in the last slot; one further out is ignored.
    std::vector<SpectrumFrame> a = {frame(3.9f, -60), frame(4.00005f, -60)};
    std::vector<SpectrumFrame> b = {frame(3.8f, -60), frame(4.00005f, -60), frame(4.001f, -60)};
    // Four beats make 16 slots. Beats 3.8, 3.9 and 4.00005 share slot 15, so the ratio is 1 / 16
    // although both tracks have two frames there.
    auto c = analyzeCrossTrackCollision({{"A", a}, {"B", b}}, 0, 4, -80, 44100, 2048);
    ASSERT_TRUE(band(c, "bass"));
    EXPECT_EQ(band(c, "bass")->overlapRatio, 1.0f / 16.0f);

    // Mean over the colliding slots only: (-50 + -70) / 2, the solo slot does not count.
    std::vector<SpectrumFrame> x = {frame(0.75f, -50), frame(1.75f, -70), frame(2.25f, -40)};
    std::vector<SpectrumFrame> y = {frame(0.75f, -75), frame(1.75f, -75)};
    c = analyzeCrossTrackCollision({{"X", x}, {"Y", y}}, 0, 4, -80, 44100, 2048);
    ASSERT_TRUE(band(c, "sub_bass"));
    // The mean is taken over the dB values; counting the solo slot at -40 as well would give about
    // -53.3. X comes first because its -60 is above the -75 of Y.
    EXPECT_EQ(band(c, "sub_bass")->tracks[0], (TrackEnergy{"X", -60.0f}));
}

TEST(CrossTrackCollision, GroupFilterDropsWhatTheGroupAlreadyTamed) {
    TrackCollisionIssue issue{"low_mid", {250, 500}, {{"Gtr", -60}, {"Keys", -61}}, 0.5f, "high", ""};
    const std::map<std::string, std::vector<std::string>> groups = {{"Band", {"Gtr", "Keys"}}};
    auto spectrum = [](float db) {
        return std::map<std::string, std::vector<float>>{{"Band", std::vector<float>(128, db)}};
    };
    // At -95 the group's own output lies under the threshold in the band, so the issue goes. At
    // -80, equal to the threshold, it stays.
    EXPECT_TRUE(filterCollisionsByGroupProcessing({issue}, groups, spectrum(-95), -80, 44100, 2048).empty());
    EXPECT_EQ(filterCollisionsByGroupProcessing({issue}, groups, spectrum(-80), -80, 44100, 2048).size(), 1u);
    // Without a spectrum for the group nothing shows that it tamed the band, so the issue is kept.
    EXPECT_EQ(filterCollisionsByGroupProcessing({issue}, groups, {}, -80, 44100, 2048).size(), 1u);
    auto withOutsider = issue;
    // Vox is not in the group, so the group's level says nothing about it and the issue stays, as
    // it does when no groups are given.
    withOutsider.tracks.push_back({"Vox", -62});
    EXPECT_EQ(filterCollisionsByGroupProcessing({withOutsider}, groups, spectrum(-95), -80, 44100, 2048).size(), 1u);
    EXPECT_EQ(filterCollisionsByGroupProcessing({issue}, {}, spectrum(-95), -80, 44100, 2048).size(), 1u);
}
