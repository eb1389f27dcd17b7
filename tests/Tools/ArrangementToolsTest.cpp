// The arrangement tools against fake-live: the overdub switch, the clip list,
// duplicating a range across tracks, and moving a clip's start or end.

#include <gtest/gtest.h>

#include "EditingFixture.h"
#include "Tools/ToolFamilies.h"

using namespace melko;
using namespace melko::test;
using fakelive::FakeLive;
using fakelive::LiveSet;

// Each row gives a name, the tool, its arguments, the commands Live should receive and the error
// text, then optionally a check of the reply and the set, and a setup step. An empty command list
// means the call must be refused before anything is sent. The clip_timing rows also fix which
// error wins when several apply: a missing clip_index comes before a bad action, a missing
// property before a missing value, and a missing value before a property name that is not allowed.
TEST(ArrangementTools, Cases) {
    // Rows do not build on each other. The duplicate row leaves track 0 with 3 clips, yet the
    // reversed range after it expects 2 again, so a new row may assume the starting set. Track
    // numbers are shifted on the way to Live: the caller's 3 is sent as track 2 and 0 means the
    // master, while clip_index is passed on unchanged, counting from 0.
    runCases(
        registerArrangementTools,
        {
            {"overdub read ignores a value",
             "arrangement_overdub",
             {{"action", "get"}, {"overdub", true}},
             {noParams("get_arrangement_overdub")},
             "",
             [](Json r, LiveSet& set) {
                 // The whole reply is compared, so the true passed along with "get" must neither
                 // reach Live nor colour the answer.
                 EXPECT_EQ(r, (Json{{"overdub", false}}));
                 EXPECT_FALSE(set.arrangementOverdub);
             }},
            {"overdub from a number",
             "arrangement_overdub",
             {{"action", "set"}, {"overdub", 1}},
             {{"set_arrangement_overdub", Json{{"overdub", true}}}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_TRUE(set.arrangementOverdub); }},
            {"overdub from text",
             "arrangement_overdub",
             {{"action", "set"}, {"overdub", "false"}},
             {{"set_arrangement_overdub", Json{{"overdub", false}}}}},
            {"overdub needs a value",
             "arrangement_overdub",
             {{"action", "set"}, {"overdub", "maybe"}},
             {},
             "Invalid parameter 'overdub': must be true or false, got \"maybe\""},
            {"overdub in capitals",
             "arrangement_overdub",
             {{"action", "GET"}},
             {},
             "Invalid parameter 'action': must be 'get' or 'set'"},
            {"clips of a track",
             "get_arrangement_clips",
             {{"track_index", 3}},
             {{"get_arrangement_clips", at("track", 2)}},
             "",
             [](Json r, LiveSet&) {
                 // The reply repeats the caller's number, 3, and not the 2 sent to Live, so it can
                 // be used directly in a further call.
                 EXPECT_EQ(r["track_index"], 3);
                 // Fatal on purpose: the lines below index the first clip.
                 ASSERT_EQ(r["clips"].size(), 1u);
                 EXPECT_EQ(r["clips"][0]["name"], "Lead Vox");
                 EXPECT_EQ(r["clips"][0]["start_time"], 8.0);
             }},
            {"no track is missing, as the schema says",
             "get_arrangement_clips",
             Json::object(),
             {},
             "Missing required parameter: track_index"},
            {"track 0 reads the master",
             "get_arrangement_clips",
             {{"track_index", 0}},
             {{"get_arrangement_clips", at("master", 0)}},
             "",
             [](Json r, LiveSet&) {
                 // The master keeps the caller's 0 in the reply, and having no clips is a normal
                 // result, not an error.
                 EXPECT_EQ(r["track_index"], 0);
                 EXPECT_TRUE(r["clips"].empty());
             }},
            {"duplicate a range",
             "duplicate_arrangement_section",
             {{"source_start", "0"}, {"source_end", "16"}, {"dest_start", 64}},
             {{"duplicate_arrangement_time_range",
               Json{{"source_start", 0.0}, {"source_end", 16.0}, {"dest_start", 64.0}}}},
             "",
             [](Json r, LiveSet& set) {
                 // The range 0 to 16 holds one clip on track 0 and one on track 2, hence 2 copies.
                 // Track 0's second clip starts at 16, exactly at the end of the range, and is not
                 // copied.
                 EXPECT_EQ(r["clips_copied"], 2);
                 ASSERT_EQ(set.tracks[0].arrangementClips.size(), 3u);
                 EXPECT_EQ(set.tracks[0].arrangementClips[2].start, 64.0);
                 // Copies keep their offset within the range: this clip starts at 8, so it lands
                 // at 64 + 8 = 72, while the one at 0 lands at 64.
                 EXPECT_EQ(set.tracks[2].arrangementClips[1].start, 72.0);
             }},
            {"duplicate needs its destination",
             "duplicate_arrangement_section",
             {{"source_start", 0}, {"source_end", 16}},
             {},
             "Missing required parameter: dest_start"},
            {"reversed range goes to Live",
             "duplicate_arrangement_section",
             {{"source_start", 16}, {"source_end", 0}, {"dest_start", 32}},
             {{"duplicate_arrangement_time_range"}},
             "[INVALID_PARAMETER]",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].arrangementClips.size(), 2u); }},
            {"timing read ignores property and value",
             "clip_timing",
             {{"action", "get"}, {"track_index", 1}, {"clip_index", 1}, {"property", "x"}, {"value", 3}},
             {{"clip_timing", with(at("track", 0), {{"clip_index", 1}, {"action", "get"}})}},
             "",
             [](Json r, LiveSet&) {
                 // Only the three times come back, with length = 32 - 16 = 16. The stray property
                 // and value are dropped from the request as well.
                 EXPECT_EQ(r, (Json{{"end_time", 32.0}, {"length", 16.0}, {"start_time", 16.0}}));
             }},
            {"move the end",
             "clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", 0}, {"property", "end_time"}, {"value", 12}},
             {{"set_clip_end_time", with(at("track", 0), {{"clip_index", 0}, {"end_time", 12.0}})}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].arrangementClips[0].end, 12.0); }},
            {"move the start, clips stay in time order",
             "clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", 0}, {"property", "start_time"}, {"value", "40"}},
             {{"set_clip_start_time", with(at("track", 0), {{"clip_index", 0}, {"start_time", 40.0}})}},
             "",
             [](const Json&, LiveSet& set) {
                 const auto& clips = set.tracks[0].arrangementClips;
                 // Moving the first clip to 40 puts it behind the one at 16, so the indexes swap.
                 // A clip_index obtained before a move may therefore point at another clip
                 // afterwards.
                 EXPECT_EQ(clips[0].name, "Verse Beat");
                 EXPECT_EQ(clips[1].name, "Intro Beat");
                 // Moving the start shifts the whole clip and keeps its length: 16 beats from 40
                 // end at 56. Moving the end, by contrast, changes the length.
                 EXPECT_EQ(clips[1].end, 56.0);
             }},
            {"the missing value before the bad property",
             "clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", 0}, {"property", "length"}},
             {},
             "Missing required parameter: value"},
            {"a bad property",
             "clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", 0}, {"property", "length"}, {"value", 1}},
             {},
             "Invalid parameter 'property': must be 'start_time' or 'end_time'"},
            {"the property first",
             "clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", 0}},
             {},
             "Missing required parameter: property"},
            {"the clip before the action",
             "clip_timing",
             {{"action", "move"}, {"track_index", 1}},
             {},
             "Missing required parameter: clip_index"},
            {"a bad action",
             "clip_timing",
             {{"action", "move"}, {"track_index", 1}, {"clip_index", 0}},
             {},
             "Invalid parameter 'action': must be 'get' or 'set'"},
            {"a change needs its track",
             "clip_timing",
             {{"action", "set"}, {"clip_index", 0}, {"property", "end_time"}, {"value", 1}},
             {},
             "Missing required parameter: track_index"},
            {"a dropped connection reaches the caller",
             "clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", 0}, {"property", "end_time"}, {"value", 12}},
             {{"set_clip_end_time"}},
             "lost connection to Ableton",
             // Live did the work before the link dropped; the change is not sent twice.
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].arrangementClips[0].end, 12.0); },
             [](FakeLive& live, ToolRegistry&) {
                 // The link drops after the command is carried out but before its reply. Resending
                 // would be risky for edits in general: once a start move has reordered the clips,
                 // the same index would move a different one. The row therefore expects a single
                 // command and an error that reaches the caller.
                 live.setFault("set_clip_end_time", fakelive::Fault{.dropBeforeReply = true});
             }},
        });
}
