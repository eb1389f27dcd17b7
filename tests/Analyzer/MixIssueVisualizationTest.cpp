/*
 * Checks how the text of a tool result becomes data for display, and how that data is labelled.
 * The parser first takes the tool's name, then cuts the JSON object out of any surrounding text,
 * and then reads the issues leniently: an issue with no usable track is dropped, while a broken
 * overall shape refuses the whole result. Frequency ranges come from numeric fields or, failing
 * those, from a text such as "60 - 250". The EQ status is derived from phrases in free text, so
 * the order in which phrases are tested matters.
 */
#include <gtest/gtest.h>

#include "Analyzer/MixIssueVisualization.h"

using namespace melko;
using Viz = MixIssueVisualization;

namespace {

// The summary holds braces and an escaped quote inside a string, which would mislead a plain count
// of braces. Some numbers are given as strings, the second issue has only a blank track name, and
// the third has a low edge of 0, which is not usable as a frequency.
const char* kResult = R"({"analysis_id":"ID-1","summary":"s } \" {","beat_start":0,"beat_end":"16",
  "issues":[{"band":"low_mid","freq_low_hz":250,"freq_high_hz":500,"tracks":[{"name":"Kick","has_eq8":true},{"name":"Bass"}],
             "overlap_ratio":"0.4","severity":"high","suggestion":"cut","group_eq_verdict":"x"},
            {"band":"mid","freq_range":"1,000-2,000 hz","tracks":[{"name":"  "}]},
            {"band":"bass","freq_low_hz":0,"freq_high_hz":250,"freq_range":"60 - 250","tracks":[{"name":"A"}],"overlap_ratio":"n/a"}]})";

}  // namespace

TEST(MixIssueVisualization, ParsesTheToolResult) {
    const auto v = Viz::parse(std::string("get_mix_issues"), std::string("Result: ") + kResult + " trailing");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->analysisID, "ID-1");
    EXPECT_EQ(v->summary, "s } \" {");
    EXPECT_EQ(v->beatStart, 0.0);
    EXPECT_EQ(v->beatEnd, 16.0);
    ASSERT_EQ(v->issues.size(), 2u);  // the issue whose only track is blank is dropped
    const auto& first = v->issues[0];
    // The id joins band, both edges and the track names, so it stays the same when the same issue
    // is parsed again.
    EXPECT_EQ(first.id(), "low_mid-250-500-Kick|Bass");
    EXPECT_EQ(first.bandLabel(), "Low Mid");
    EXPECT_EQ(first.trackSummary(), "Kick and Bass");
    EXPECT_TRUE(first.tracks[0].hasEQ8);
    EXPECT_FALSE(first.tracks[1].hasEQ8);
    EXPECT_DOUBLE_EQ(first.overlapRatio, 0.4);
    EXPECT_EQ(v->issues[1].frequencyRange, (Viz::FrequencyRange{60, 250}));  // falls back to the text form
    // The text "n/a" is no number and reads as 0, and a missing severity becomes "unknown";
    // neither costs the issue its place.
    EXPECT_EQ(v->issues[1].overlapRatio, 0.0);
    EXPECT_EQ(v->issues[1].severity, "unknown");
}

TEST(MixIssueVisualization, RefusesWhatIsNotAUsableResult) {
    // The tool name must match exactly, so a trailing space is enough to refuse it. The word
    // "issues" inside a value does not stand for the key, an error field outweighs usable issues,
    // and a range text in kHz is not read, which leaves that result with no issue at all.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::string("get_mix_issues "), kResult},
        {std::string("get_spectrum"), kResult},
        {std::nullopt, kResult},
        {std::string("get_mix_issues"), R"({"issues_x": 1, "text": "issues"})"},
        {std::string("get_mix_issues"),
         R"({"error":"x","issues":[{"band":"a","freq_range":"1-2","tracks":[{"name":"A"}]}]})"},
        {std::string("get_mix_issues"), R"({"issues":[{"band":"a","freq_range":"2-4 kHz","tracks":[{"name":"A"}]}]})"},
        {std::string("get_mix_issues"), R"({"issues": [ )"},
        {std::string("get_mix_issues"), R"({"issues": []})"},
        // One element that is no object spoils the whole result, usable issues or not.
        {std::string("get_mix_issues"), R"({"issues":[{"band":"a","freq_range":"1-2","tracks":[{"name":"A"}]},3]})"},
        {std::string("get_mix_issues"), R"({"issues":[null,{"band":"a","freq_range":"1-2","tracks":[{"name":"A"}]}]})"},
    };
    for (const auto& [tool, content] : cases) EXPECT_FALSE(Viz::parse(tool, content)) << content;
}

TEST(MixIssueVisualization, ObjectPrefixRespectsStrings) {
    // The cut ends at the brace that closes the outermost object. The brace after the escaped
    // quote is still inside the string and does not count.
    EXPECT_EQ(Viz::jsonObjectPrefix(R"(x {"a":"}\"{","b":{}} y)"), R"({"a":"}\"{","b":{}})");
    EXPECT_FALSE(Viz::jsonObjectPrefix("no braces"));
    EXPECT_FALSE(Viz::jsonObjectPrefix(R"({"a": {)"));
}

TEST(MixIssueVisualization, RangeFallbacksAndLabels) {
    auto range = [](const char* json) { return Viz::FrequencyRange::parse(Json::parse(json)); };
    EXPECT_EQ(range(R"({"frequency_low_hz":60,"frequency_high_hz":250})"), (Viz::FrequencyRange{60, 250}));
    // A field that is present but unreadable is not replaced by its longer-named twin, so the low
    // edge is missing and there is no range.
    EXPECT_EQ(range(R"({"freq_low_hz":"x","frequency_low_hz":60,"freq_high_hz":250})"), std::nullopt);
    // The numeric edges are in the wrong order, so the text form is used in their place.
    EXPECT_EQ(range(R"({"freq_low_hz":500,"freq_high_hz":250,"freq_range":"250-500 Hz"})"),
              (Viz::FrequencyRange{250, 500}));

    // The unit is chosen per edge from the unrounded value: 999.6 stays in Hz although it prints
    // as 1000, and 1000 is already 1 kHz. In kHz one decimal is kept and a zero dropped, so 1049
    // prints as 1.
    const std::tuple<double, double, const char*> labels[] = {
        {60, 250, "60-250 Hz"},      {2000, 4000, "2-4 kHz"},        {1500, 6000, "1.5-6 kHz"},
        {500, 2000, "500 Hz-2 kHz"}, {999.6, 999.8, "1000-1000 Hz"}, {950, 1000, "950 Hz-1 kHz"},
        {1000, 1049, "1-1 kHz"},
    };
    for (auto [lo, hi, text] : labels) EXPECT_EQ(Viz::FrequencyRange::formatRange(lo, hi), text);
}

TEST(MixIssueVisualization, EqStatusFromVerdictPhrases) {
    using S = Viz::EQStatus;
    // A severity of "Resolved" settles the status before the verdict is looked at. The phrase "not
    // addressing this collision" contains "addressing this collision", so a plain search for the
    // shorter one would take a flat band for a cut. When one band addresses the collision and
    // another does not, the result is partial. The word "boosting" alone is not enough either, as
    // the low shelf that covers the range shows.
    const std::tuple<const char*, const char*, S> cases[] = {
        {"Resolved", "boosting", S::addressed},
        {"high", "Low shelf boosting +3 dB \u2014 covers this range", S::addressed},
        {"high", "Bell at 300 Hz \u2014 making this collision worse", S::boosting},
        {"high", "Bell at 300 Hz is flat (0 dB) \u2014 not addressing this collision", S::needsCut},
        {"high", "Bell cut at 300 Hz \u2014 addressing this collision", S::partial},
        {"high", "x \u2014 not addressing this collision; y \u2014 addressing this collision", S::partial},
        {"high", "No group EQ covers this; recommend adding a cut here", S::needsCut},
        {"high", "something else", S::none},
    };
    for (auto [severity, verdict, status] : cases) {
        Viz::Issue issue;
        issue.severity = severity;
        issue.groupEQVerdict = verdict;
        EXPECT_EQ(issue.eqStatus(), status) << verdict;
    }
    Viz::Issue bySuggestion;
    // With no verdict given, the suggestion text decides.
    bySuggestion.suggestion = "Partially handled";
    EXPECT_EQ(bySuggestion.eqStatus(), S::partial);
}
