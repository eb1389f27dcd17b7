// The pure parts of the mix analysis: the group EQ verdicts and summaries (phrases
// matched by substring elsewhere), the suggestion rules over them, the track context
// read from a session, and the shared helpers (averages, EQ Eight lookup, bars and
// ranges).

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Tools/MixIssues/GroupEQCrossReference.h"
#include "Tools/MixIssues/InstanceIdSync.h"
#include "Tools/MixIssues/MixIssuesAnalysis.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/MixIssues/TrackContext.h"

using namespace melko;

namespace {

// The normalised frequency of `hz` on EQ Eight's scale (10 Hz to 22 kHz).
double v(double hz) {
    // 10 Hz maps to 0 and 22 kHz to 1, because 22000 / 10 = 2200. The scale is logarithmic, so a
    // raw 0.5 lies at 10 * sqrt(2200), about 469 Hz, the figure DeviceSummaries expects.
    return std::log(hz / 10.0) / std::log(2200.0);
}

// Each tuple is band number, filter type, frequency in Hz and gain in dB. The listed bands are all
// switched on; `active` belongs to the device as a whole, so a disabled EQ can still carry a cut
// that has to be ignored.
Json eq8(std::initializer_list<std::tuple<int, double, double, double>> bands, bool active = true) {
    Json parameters = Json::array();
    for (const auto& [n, type, hz, gain] : bands) {
        const std::string b = std::to_string(n);
        parameters.push_back({{"name", b + " Filter On A"}, {"value", 1.0}});
        parameters.push_back({{"name", b + " Filter Type A"}, {"value", type}});
        // The code under test drops the fraction when it prints: a raw 0.3 is about 100.6 Hz and
        // comes out as 100. Aiming at 300.5 keeps a tiny rounding error in the logarithm and its
        // inverse from turning 300 into 299.
        parameters.push_back({{"name", b + " Frequency A"}, {"value", v(hz + 0.5)}});  // prints as hz
        parameters.push_back({{"name", b + " Gain A"}, {"value", gain}});
    }
    return {{"name", "EQ Eight"}, {"class_name", "Eq8"}, {"is_active", active}, {"parameters", parameters}};
}

// `active` is Json and not bool because it needs three states: true, false, and null, which leaves
// is_active out of the object altogether.
Json device(const char* name, const char* className, Json parameters, Json active = true) {
    Json d = {{"name", name}, {"class_name", className}, {"parameters", parameters}};
    if (!active.is_null()) d["is_active"] = active;
    return d;
}

}  // namespace

// The fallback sentence doubles as proof that a device contributed nothing: a disabled EQ, a bell
// at 2000 Hz and a compressor at 1.1:1 end with the same recommendation to add a cut.
TEST(GroupEQCrossReference, VerdictsAgainstTheLowMidRange) {
    struct Case {
        const char* label;
        Json devices;
        std::string verdict;
    };
    // Types as these cases read them: 0 and 1 are low cuts (12 and 48), 2 a low shelf, 3 a bell, 5
    // a high shelf, 6 a high cut. A band without a type parameter is a bell too, as band 3 of the
    // not-finite case shows. The position against 250-500 Hz picks the wording: a low cut at 600
    // removes the whole range, one at 300 just its lower part.
    const std::vector<Case> cases = {
        {"nothing active", Json::array({eq8({{4, 3, 300, -4}}, false)}),
         "No group EQ on 'Drums' addresses the 250-500 Hz range \u2014 recommend adding a cut here"},
        {"a device without is_active counts as off",
         Json::array({device("Glue", "GlueCompressor",
                             {{{"name", "Threshold"}, {"value", -20}}, {{"name", "Ratio"}, {"value", 4}}}, nullptr)}),
         "No group EQ on 'Drums' addresses the 250-500 Hz range \u2014 recommend adding a cut here"},
        {"a bell cut", Json::array({eq8({{2, 3, 300, -4}})}),
         "EQ Eight Band 2 Bell cutting -4.0 dB at 300 Hz \u2014 addressing this collision"},
        {"a bell boost, with its plus sign", Json::array({eq8({{2, 3, 400, 2.5}})}),
         "EQ Eight Band 2 Bell BOOSTING +2.5 dB at 400 Hz \u2014 making this collision worse"},
        {"a flat bell", Json::array({eq8({{2, 3, 400, 0.05}})}),
         "EQ Eight Band 2 Bell at 400 Hz is flat (0 dB) \u2014 not addressing this collision"},
        {"a bell far outside the widened range", Json::array({eq8({{2, 3, 2000, -6}})}),
         "No group EQ on 'Drums' addresses the 250-500 Hz range \u2014 recommend adding a cut here"},
        {"a low cut above the range", Json::array({eq8({{1, 1, 600, 0}})}),
         "EQ Eight Band 1 Low Cut 48 at 600 Hz \u2014 fully filtering this range"},
        {"a low cut inside it", Json::array({eq8({{1, 0, 300, 0}})}),
         "EQ Eight Band 1 Low Cut 12 at 300 Hz \u2014 filtering the low end of this range"},
        {"a high cut below it", Json::array({eq8({{8, 6, 200, 0}})}),
         "EQ Eight Band 8 High Cut 48 at 200 Hz \u2014 fully filtering this range"},
        {"a cutting low shelf over the range", Json::array({eq8({{1, 2, 600, -3}})}),
         "EQ Eight Band 1 Low Shelf cutting -3.0 dB below 600 Hz \u2014 covers this range"},
        {"a cutting low shelf over part of it", Json::array({eq8({{1, 2, 300, -3}})}),
         "EQ Eight Band 1 Low Shelf cutting -3.0 dB below 300 Hz \u2014 partially covers the low end"},
        {"a boosting low shelf makes it worse", Json::array({eq8({{1, 2, 600, 3}})}),
         "EQ Eight Band 1 Low Shelf boosting 3.0 dB below 600 Hz \u2014 making this collision worse"},
        {"a boosting high shelf makes it worse", Json::array({eq8({{8, 5, 200, 2}})}),
         "EQ Eight Band 8 High Shelf boosting 2.0 dB above 200 Hz \u2014 making this collision worse"},
        {"a type beyond 7 is a bell", Json::array({eq8({{3, 9, 300, -2}})}),
         "EQ Eight Band 3 Bell cutting -2.0 dB at 300 Hz \u2014 addressing this collision"},
        {"EQ Three's mid band", Json::array({device("EQ Three", "EqThree", {{{"name", "GainMid"}, {"value", -6}}})}),
         "EQ Three Mid band cutting -6.0 dB \u2014 covers this range"},
        {"EQ Three boosting", Json::array({device("EQ Three", "EqThree", {{{"name", "GainMid"}, {"value", 4}}})}),
         "EQ Three Mid band boosting 4.0 dB \u2014 making this collision worse"},
        {"a compressor",
         Json::array({device("Glue Compressor", "GlueCompressor",
                             {{{"name", "Threshold"}, {"value", -20}}, {{"name", "Ratio"}, {"value", 4}}})}),
         "Glue Compressor compressing at -20.0 dB threshold, 4.0:1 ratio \u2014 taming dynamics across all "
         "frequencies"},
        {"a compressor at ratio 1.1 adds nothing",
         Json::array({device("Compressor", "Compressor2",
                             {{{"name", "Threshold"}, {"value", -20}}, {{"name", "Ratio"}, {"value", 1.1}}})}),
         "No group EQ on 'Drums' addresses the 250-500 Hz range \u2014 recommend adding a cut here"},
        {"values that are not finite or beyond 64 bits skip their band",
         Json::array({device("EQ Eight", "Eq8",
                             {{{"name", "1 Filter On A"}, {"value", 1}},
                              {{"name", "1 Frequency A"}, {"value", 1e300}},
                              {{"name", "2 Filter On A"}, {"value", 1}},
                              {{"name", "2 Filter Type A"}, {"value", 1e30}},
                              {{"name", "3 Filter On A"}, {"value", 1}},
                              {{"name", "3 Frequency A"}, {"value", v(300.5)}},
                              {{"name", "3 Gain A"}, {"value", -2}}})}),
         "EQ Eight Band 3 Bell cutting -2.0 dB at 300 Hz \u2014 addressing this collision"},
        {"notes join with a full stop",
         Json::array({eq8({{2, 3, 300, -4}}),
                      device("Glue Compressor", "GlueCompressor",
                             {{{"name", "Threshold"}, {"value", -20}}, {{"name", "Ratio"}, {"value", 4}}})}),
         "EQ Eight Band 2 Bell cutting -4.0 dB at 300 Hz \u2014 addressing this collision. Glue Compressor "
         "compressing at -20.0 dB threshold, 4.0:1 ratio \u2014 taming dynamics across all frequencies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole text is compared, number format included. A boosting bell prints +2.5 with its
        // sign, while shelves and EQ Three print 3.0 and 4.0 without one, so moving them to one
        // shared format would change these verdicts.
        EXPECT_EQ(crossReferenceGroupEQ(250, 500, "Drums", c.devices), c.verdict);
    }
}

TEST(GroupEQCrossReference, BoostsAreNeverResolvedAndRulesFollowTheirOrder) {
    struct Case {
        std::string verdict;
        // 1: a cut covers the range; 2: something is addressing the collision; 3: a boost makes it
        // worse; 4: nothing helps. Order decides when a text fits two: a cut joined to a boost
        // gives 2, and a flat band joined to a boost gives 3.
        int rule;
    };
    // The first three verdicts come from the real function, which ties its wording to the phrases
    // the rules look for; the others are written by hand to isolate a phrase. Note that "not
    // addressing this collision" contains "addressing this collision": a plain search for the
    // shorter phrase would give the flat band rule 2 instead of 4.
    const std::vector<Case> cases = {
        {crossReferenceGroupEQ(250, 500, "G", Json::array({eq8({{1, 2, 600, 3}})})), 3},
        {crossReferenceGroupEQ(250, 500, "G", Json::array({eq8({{1, 2, 300, 3}})})), 3},
        {crossReferenceGroupEQ(250, 500, "G", Json::array({eq8({{1, 2, 600, -3}})})), 1},
        {"X is flat (0 dB) \u2014 not addressing this collision", 4},
        {"X is flat (0 dB) \u2014 not addressing this collision. Y BOOSTING +1.0 dB", 3},
        {"X \u2014 not addressing this collision. Y \u2014 addressing this collision", 2},
        {"Y \u2014 addressing this collision. Z \u2014 making this collision worse", 2},
        {"No group EQ on 'G' addresses the 250-500 Hz range \u2014 recommend adding a cut here", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(groupVerdictRule(c.verdict), c.rule);
    }
}

TEST(GroupEQCrossReference, DeviceSummaries) {
    // Band 4 has no type and must come out as a bell. Band 1 is a cut, has no gain parameter, and
    // its summary shows no dB figure.
    const Json bus = Json::array({{{"name", "1 Filter On A"}, {"value", 1}},
                                  {{"name", "1 Filter Type A"}, {"value", 1}},
                                  {{"name", "1 Frequency A"}, {"value", 0.3}},
                                  {{"name", "4 Filter On A"}, {"value", 1}},
                                  {{"name", "4 Frequency A"}, {"value", 0.5}},
                                  {{"name", "4 Gain A"}, {"value", -3}}});
    EXPECT_EQ(summarizeDeviceEQ("Bus/EQ Eight", "Eq8", bus),
              "Bus/EQ Eight: Band 1 Low Cut 48 at 100 Hz; Band 4 Bell cutting -3.0 dB at 469 Hz");
    // The band is on, but a bell at 0 dB does nothing, so it counts with the disabled ones. A cut
    // works without gain, which is why Band 1 above is listed.
    EXPECT_EQ(summarizeDeviceEQ("Bus/EQ Eight", "Eq8", eq8({{2, 3, 300, 0}})["parameters"]),
              "Bus/EQ Eight: all bands flat or disabled");
    // Threshold is absent, and the summary leaves it out instead of printing a made-up default.
    EXPECT_EQ(summarizeDeviceEQ("Bus/Comp", "Compressor2", Json::array({{{"name", "Ratio"}, {"value", 2}}})),
              "Bus/Comp: Ratio 2.0:1");
    EXPECT_EQ(summarizeDeviceEQ("Bus/EQ Three", "FilterEQ3", Json::array()), "Bus/EQ Three (FilterEQ3): active");
    // For a repeated name the last value wins, and an entry without a name is dropped, not stored
    // under an empty key.
    EXPECT_EQ(paramLookup(Json::array({{{"name", "A"}, {"value", 1}}, {{"name", "A"}, {"value", 2}}, {{"value", 3}}})),
              (std::map<std::string, double>{{"A", 2}}));
}

TEST(TrackContext, GroupsMutesReturnsAndCycles) {
    // Bus is muted and holds Drums, which holds Kick, so the mute has to travel down two levels.
    // The fourth entry has no name, A and B each name the other as their group, and no track
    // points to Empty.
    const Json session = {
        {"tracks", Json::array({{{"name", "Bus"}, {"is_group", true}, {"mute", true}, {"type", "audio"}},
                                {{"name", "Drums"}, {"is_group", true}, {"group_track_name", "Bus"}},
                                {{"name", "Kick"}, {"group_track_name", "Drums"}, {"type", "midi"}},
                                {{"mute", true}},
                                {{"name", "A"}, {"group_track_name", "B"}},
                                {{"name", "B"}, {"group_track_name", "A"}},
                                {{"name", "Empty"}, {"is_group", true}}})},
        {"return_tracks", Json::array({{{"name", "Verb"}, {"mute", true}}, {{"name", "Delay"}}})}};
    // The second argument names the tracks that have analyzer data: Kick gets has_melko_data true
    // from it, and Verb, which is not listed, gets false. Master receives entries below although
    // the session JSON does not mention it.
    const auto context = trackContextFromSession(session, {"Kick", "Master"});
    ASSERT_TRUE(context);
    EXPECT_EQ(context->groupHierarchy.at("Bus"), std::vector<std::string>{"Drums"});
    EXPECT_EQ(context->groupHierarchy.at("Drums"), std::vector<std::string>{"Kick"});
    EXPECT_EQ(context->trackNameToIndex.at("Kick"), 2);
    EXPECT_EQ(context->trackNameToIndex.at("A"), 4);  // the unnamed entry keeps its place
    // TrackRef counts from 1 while trackNameToIndex counts from 0, so Kick is 3 here and 2 above.
    // Returns have a count of their own, and the master uses 0.
    EXPECT_EQ(context->trackDisambiguation.at("Kick"), (TrackRef{"track", 3}));
    EXPECT_EQ(context->trackDisambiguation.at("Verb"), (TrackRef{"return", 1}));
    EXPECT_EQ(context->trackDisambiguation.at("Master"), (TrackRef{"master", 0}));
    // These are effective mutes: Drums and Kick are in the set through Bus, without a mute of
    // their own. The unnamed muted entry adds nothing.
    EXPECT_EQ(context->mutedTrackNames, (std::set<std::string>{"Bus", "Drums", "Kick", "Verb"}));

    const Json& c = context->context;
    // "muted" is the track's own switch, "audible" the outcome after its groups are considered.
    // muted_by_group names the ancestor that is really muted, Bus, and not the direct parent
    // Drums.
    EXPECT_EQ(c["Kick"], Json({{"type", "midi"},
                               {"has_melko_data", true},
                               {"muted", false},
                               {"audible", false},
                               {"muted_by_group", "Bus"},
                               {"group", "Drums"}}));
    EXPECT_EQ(c["Bus"]["muted"], true);
    // Bus is silent by its own switch, so no group is blamed for it.
    EXPECT_FALSE(c["Bus"].contains("muted_by_group"));
    EXPECT_EQ(c["Drums"]["children"], Json::array({"Kick"}));
    EXPECT_TRUE(c["Drums"]["note"].get<std::string>().starts_with("Group track \u2014"));
    // A group without children omits the key; readers cannot count on finding an empty array.
    EXPECT_FALSE(c["Empty"].contains("children"));
    EXPECT_EQ(c["A"]["audible"], true);  // a cycle of groups mutes nobody
    EXPECT_EQ(c["Verb"], Json({{"type", "return"}, {"has_melko_data", false}, {"muted", true}, {"audible", false}}));
    EXPECT_EQ(c["Master"]["type"], "master");

    // A session of the wrong shape gives no context at all, which callers can tell apart from a
    // context without tracks.
    EXPECT_FALSE(trackContextFromSession(Json{{"tracks", "none"}}, {}));
    EXPECT_FALSE(trackContextFromSession(Json::array(), {}));
}

TEST(MixToolHelpers, AveragesLookupsBarsAndRanges) {
    // The frames differ in length on purpose: the longer one sets the size of the average, so bins
    // 2 and 3 exist in one frame alone.
    SpectrumFrame longFrame{0, std::vector<float>(4, -20.0f), {}, std::nullopt};
    SpectrumFrame shortFrame{1, std::vector<float>(2, -20.0f), {}, std::nullopt};
    const auto average = averageSpectrum({longFrame, shortFrame});
    ASSERT_TRUE(average);
    EXPECT_NEAR((*average)[0], -20.0f, 1e-4);
    // Averaging happens on amplitudes, not on dB values: -20 dB is 0.1, and (0.1 + 0) / 2 = 0.05
    // is about -26.02 dB. Averaging power would give about -23 dB.
    EXPECT_NEAR((*average)[3], -20.0f - 20.0f * std::log10(2.0f), 1e-3);  // the short frame is silence there
    const auto silent = averageSpectrum({SpectrumFrame{0, std::vector<float>(3, -120.0f), {}, std::nullopt}});
    EXPECT_NEAR((*silent)[1], -120.0f, 1e-3);
    EXPECT_FALSE(averageSpectrum({}));

    // A class name that merely contains EQ8 is enough. The result is the device's own "index"
    // field, 3, and not its position in the array, 1.
    EXPECT_EQ(findEQ8DeviceIndex(Json::array(
                  {{{"class_name", "Reverb"}, {"index", 0}}, {{"class_name", "MyEQ8Thing"}, {"index", 3}}})),
              3);
    // The first device matches by name, whatever the case, and has no index. The search ends
    // there: going on would have returned 2 from the second device.
    EXPECT_EQ(findEQ8DeviceIndex(Json::array({{{"name", "my eq EIGHT"}}, {{"class_name", "Eq8"}, {"index", 2}}})),
              std::nullopt);
    EXPECT_EQ(findEQ8DeviceIndex(Json::array()), std::nullopt);
    // The plain midpoint, (250 + 500) / 2, not the geometric one, which would be about 354.
    EXPECT_EQ(bandCenterFrequencies().at("low_mid"), 375);

    EXPECT_EQ(beatsPerBar(Json{{"signature_numerator", 3}}), 3.0f);
    // Zero, negative, fractional and missing numerators fall back to 4, so bar arithmetic never
    // multiplies by a useless bar length in these cases.
    for (const Json& bad : {Json{{"signature_numerator", 0}}, Json{{"signature_numerator", -2}},
                            Json{{"signature_numerator", 3.5}}, Json::object()})
        EXPECT_EQ(beatsPerBar(bad), 4.0f) << bad.dump();
    // Bars count from 1 and the end bar is included: in 3/4, bar 2 starts at (2 - 1) * 3 = 3 and
    // bar 3 ends at 3 * 3 = 9.
    EXPECT_EQ(barStartBeat(2, 3), 3.0f);
    EXPECT_EQ(barEndBeat(3, 3), 9.0f);
    // Subtracting 1 from the smallest 64-bit value, or multiplying the largest by 4, would
    // overflow a signed integer, which is undefined in C++. Both ends return nothing instead.
    EXPECT_EQ(barStartBeat(std::numeric_limits<std::int64_t>::min(), 4), std::nullopt);
    EXPECT_EQ(barEndBeat(std::numeric_limits<std::int64_t>::max(), 4), std::nullopt);

    // Equal ends are accepted; a range is refused as backwards when its end lies before its start.
    EXPECT_FALSE(beatRangeError(0, 0));
    EXPECT_FALSE(beatRangeError(4, 16));
    const auto backwards = beatRangeError(16, 0);
    ASSERT_TRUE(backwards);
    EXPECT_EQ((*backwards)["beat_start"], 16.0);
    EXPECT_EQ((*backwards)["beat_end"], 0.0);
    EXPECT_NE((*backwards)["error"].get<std::string>().find("beat_end 0.0 lies before beat_start 16.0"),
              std::string::npos);
    EXPECT_TRUE(beatRangeError(0, std::numeric_limits<float>::infinity()));
    // Both ends are finite floats, but their distance, 6e38, is beyond the largest float, about
    // 3.4e38, so checking each end alone would miss this.
    EXPECT_TRUE(beatRangeError(-3e38f, 3e38f));
    EXPECT_EQ(truncatedBeatText(12.9f), "12");
    // Truncation goes toward zero and leaves no "-0" behind. Infinity needs its own path, because
    // converting it to an integer is undefined.
    EXPECT_EQ(truncatedBeatText(-0.5f), "0");
    EXPECT_EQ(truncatedBeatText(std::numeric_limits<float>::infinity()), "inf");
}

TEST(InstanceIdSync, NumericNamesFollowTheUnicodeRule) {
    // The escapes are the Arabic-Indic digits for 42 and the single character for one half: a
    // numeric character counts even if it is no ASCII digit. Below, "1/2" fails because of its
    // slash, and an empty name is not numeric.
    for (const char* name : {"42", "12345", "\u0664\u0662", "\u00bd"}) EXPECT_TRUE(isNumericTrackName(name)) << name;
    for (const char* name : {"", "Track 1", "12a", "4 2", "1/2"}) EXPECT_FALSE(isNumericTrackName(name)) << name;
}
