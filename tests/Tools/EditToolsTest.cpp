// The edit tools against fake-live: undo and redo over real changes, clip
// activation, quantising, splitting, freezing, and the fixed instruction texts.

#include <gtest/gtest.h>

#include "EditingFixture.h"
#include "Tools/ToolFamilies.h"

using namespace melko;
using namespace melko::test;
using fakelive::FakeLive;
using fakelive::LiveSet;

namespace {

// Builds the parameters expected in the command sent to Live, where tracks count from 0: the
// model's track 1 is 0 here. The slot goes out as clip_index, which is the same number on both
// sides.
Json clip(const char* type, long long track, long long slot, bool arrangement) {
    return Json{{"track_type", type}, {"track_index", track}, {"clip_index", slot}, {"is_arrangement", arrangement}};
}

// Notes off the grid in Drums' first slot.
void looseNotes(FakeLive& live, ToolRegistry&) {
    // Each note starts 0.1 beat away from a whole beat, one late and one early, so quantising has
    // to move them in opposite directions.
    live.set().tracks[0].clips[0].notes =
        Json::array({{{"pitch", 36}, {"start_time", 0.1}, {"duration", 0.25}, {"velocity", 100}},
                     {{"pitch", 38}, {"start_time", 0.9}, {"duration", 0.25}, {"velocity", 100}}});
}

}  // namespace

TEST(EditTools, ChangesOnTracksAndClips) {
    // Each row gives a title, the tool, its arguments, the commands expected at Live, the expected
    // error text (empty for success), and optionally a check of the outcome and a preparation
    // step. An empty command list means that the refusal comes before anything is sent. The rows
    // also pin how arguments are translated: track 0 becomes the master with index 0, track 3
    // becomes index 2, and the strings "true" and "20.5" go out as a boolean and a number.
    runCases(registerEditTools,
             {
                 {"deactivate a session clip",
                  "clip_active",
                  {{"action", "deactivate"}, {"track_index", 1}, {"clip_index", 0}},
                  {{"deactivate_clip", clip("track", 0, 0, false)}},
                  "",
                  [](Json r, LiveSet& set) {
                      // Checks both sides: the reply reports the new state, and the clip in the
                      // set has really changed.
                      EXPECT_EQ(r["active"], false);
                      EXPECT_FALSE(set.tracks[0].clips[0].active);
                  }},
                 {"activate an arrangement clip",
                  "clip_active",
                  {{"action", "activate"}, {"track_index", 3}, {"clip_index", 0}, {"is_arrangement", "true"}},
                  {{"activate_clip", clip("track", 2, 0, true)}},
                  "",
                  [](const Json&, LiveSet& set) { EXPECT_TRUE(set.tracks[2].arrangementClips[0].active); },
                  [](FakeLive& live, ToolRegistry&) { live.set().tracks[2].arrangementClips[0].active = false; }},
                 {"track 0 is the master",
                  "clip_active",
                  {{"action", "activate"}, {"track_index", 0}, {"clip_index", 0}},
                  {{"activate_clip", clip("master", 0, 0, false)}},
                  "[NO_CLIP]"},
                 {"action compared exactly",
                  "clip_active",
                  {{"action", "Activate"}, {"track_index", 1}, {"clip_index", 0}},
                  {},
                  "Invalid parameter 'action': must be 'activate' or 'deactivate'"},
                 {"the slot before the action",
                  "clip_active",
                  {{"action", "on"}, {"track_index", 1}},
                  {},
                  "Missing required parameter: clip_index"},
                 {"a change needs its track",
                  "clip_active",
                  {{"action", "activate"}, {"clip_index", 0}},
                  {},
                  "Missing required parameter: track_index"},
                 {"quantise with the defaults",
                  "quantize_clip",
                  {{"track_index", 1}, {"clip_index", 0}},
                  {{"quantize_clip", Json{{"track_type", "track"},
                                          {"track_index", 0},
                                          {"clip_index", 0},
                                          {"quantize_amount", 9},
                                          {"strength", 1.0},
                                          {"is_arrangement", false}}}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // At the default full strength the notes land on the grid itself, 0.1 on 0.0
                      // and 0.9 on 1.0, so exact comparison holds.
                      EXPECT_EQ(set.tracks[0].clips[0].notes[0]["start_time"], 0.0);
                      EXPECT_EQ(set.tracks[0].clips[0].notes[1]["start_time"], 1.0);
                  },
                  looseNotes},
                 {"half strength",
                  "quantize_clip",
                  {{"track_index", 1}, {"clip_index", 0}, {"quantize_amount", 10}, {"strength", 0.5}},
                  {{"quantize_clip"}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // Half strength covers half the distance to the grid: 0.1 moves to 0.05 and
                      // 0.9 to 0.95. These values are computed, hence the comparison that allows
                      // for floating-point rounding. The next row sends a strength of 1.7
                      // unclamped and leaves the refusal to Live, so its command is still
                      // expected.
                      EXPECT_DOUBLE_EQ(set.tracks[0].clips[0].notes[0]["start_time"].get<double>(), 0.05);
                      EXPECT_DOUBLE_EQ(set.tracks[0].clips[0].notes[1]["start_time"].get<double>(), 0.95);
                  },
                  looseNotes},
                 {"strength passed on as given",
                  "quantize_clip",
                  {{"track_index", 1}, {"clip_index", 0}, {"strength", 1.7}},
                  {{"quantize_clip"}},
                  "[INVALID_PARAMETER]"},
                 {"split inside",
                  "split_clip",
                  {{"track_index", 1}, {"clip_index", 1}, {"split_time", "20.5"}},
                  {{"split_clip",
                    Json{{"track_type", "track"}, {"track_index", 0}, {"clip_index", 1}, {"split_time", 20.5}}}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // The clip at index 1 becomes two neighbours that meet at 20.5, and the
                      // right-hand part keeps the old end, 32. Later clips would move up by one
                      // index.
                      const auto& clips = set.tracks[0].arrangementClips;
                      // ASSERT, not EXPECT, because reading clips[2] below would run past the end
                      // if the split had not happened.
                      ASSERT_EQ(clips.size(), 3u);
                      EXPECT_EQ(clips[1].end, 20.5);
                      EXPECT_EQ(clips[2].start, 20.5);
                      EXPECT_EQ(clips[2].end, 32.0);
                  }},
                 {"split needs a time",
                  "split_clip",
                  {{"track_index", 1}, {"clip_index", 1}},
                  {},
                  "Missing required parameter: split_time"},
                 {"freeze",
                  "freeze_track",
                  {{"track_index", 2}},
                  {{"freeze_track", Json{{"track_type", "track"}, {"track_index", 1}}}},
                  "",
                  [](const Json&, LiveSet& set) { EXPECT_TRUE(set.tracks[1].frozen); }},
                 {"freeze refused by Live",
                  "freeze_track",
                  {{"track_index", 1}, {"track_type", "return"}},
                  {{"freeze_track", Json{{"track_type", "return"}, {"track_index", 0}}}},
                  "[CANNOT_FREEZE]"},
             });
}

TEST(EditTools, UndoAndRedoWalkTheHistory) {
    Editing editing(registerEditTools);
    // Two changes of different kinds build the history: first the deactivation, then a split that
    // takes the arrangement from two clips to three.
    EXPECT_EQ(editing.call("clip_active", {{"action", "deactivate"}, {"track_index", 1}, {"clip_index", 0}}),
              R"({"active":false})");
    EXPECT_EQ(editing.call("split_clip", {{"track_index", 1}, {"clip_index", 0}, {"split_time", 8}}),
              R"({"clip_count":3,"split":true})");
    // Forgets the commands that made the changes, so that the count at the end covers only undo
    // and redo.
    editing.live.clearReceived();

    // An argument that undo does not declare is refused outright. Ignoring it would reverse a
    // change in the user's set on a call that was not understood, and the empty command list below
    // shows that nothing went out.
    EXPECT_EQ(editing.call("undo", {{"anything", 1}}),
              "error: Invalid parameter 'anything': undo has no parameter 'anything', so nothing was done. It takes "
              "no parameters.");
    EXPECT_TRUE(editing.sent().empty());
    EXPECT_EQ(editing.call("undo"), R"({"undone":true})");
    // The newest change goes first: the split is gone, while the clip is still inactive from the
    // older change.
    EXPECT_EQ(editing.live.set().tracks[0].arrangementClips.size(), 2u);
    EXPECT_FALSE(editing.live.set().tracks[0].clips[0].active);
    EXPECT_EQ(editing.call("undo"), R"({"undone":true})");
    EXPECT_TRUE(editing.live.set().tracks[0].clips[0].active);
    // With the history used up, undo is still a normal reply that says false, not an error.
    EXPECT_EQ(editing.call("undo"), R"({"undone":false})");
    // Redo brings back the change undone last, which is the deactivation. The split stays undone,
    // so there are still two arrangement clips.
    EXPECT_EQ(editing.call("redo"), R"({"redone":true})");
    EXPECT_FALSE(editing.live.set().tracks[0].clips[0].active);
    EXPECT_EQ(editing.live.set().tracks[0].arrangementClips.size(), 2u);

    const auto sent = editing.sent();
    // Three undos and one redo. The undo that found nothing was sent as well, while the one
    // refused for its argument was not.
    ASSERT_EQ(sent.size(), 4u);
    // The params field must be absent from the command, not merely an empty object.
    for (const auto& command : sent) EXPECT_FALSE(command.params.has_value()) << command.type;
}

TEST(EditTools, InstructionTextsAreFixedBytesAndNeedNoLive) {
    Editing editing(registerEditTools);
    // Closes the connection before the first call, so a tool that tried to reach Live could not
    // return its text.
    editing.client->close();
#ifdef Q_OS_MACOS
    // Q_OS_MACOS is defined by Qt's headers, so one of the includes has to bring it in; without it
    // the other branch would be compiled even on a Mac. The Mac texts name the keys of both
    // systems. Each text is compared byte for byte, so any change of wording in a tool must be
    // repeated here in both branches.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"consolidate_clips",
         R"({"status":"partial","message":"Consolidation is not directly available via the Ableton API. Set the loop brace with set_loop to the desired range, then press Cmd+J (Mac) or Ctrl+J (Windows) in Ableton to consolidate."})"},
        {"duplicate_time",
         R"({"status":"partial","message":"duplicate_time is not directly available in the Ableton API. To duplicate a time range: 1) Set the loop brace with set_loop, 2) Use Cmd+D (Mac) or Ctrl+D (Windows) in Arrangement View. Alternatively, use duplicate_clip_to_arrangement for individual clips."})"},
        {"delete_time",
         R"({"status":"partial","message":"delete_time is not directly available in the Ableton API. To delete a time range: 1) Select the range in Arrangement View, 2) Use Cmd+Shift+Delete (Mac) or Ctrl+Shift+Delete (Windows). You can use set_loop to define the range first."})"},
    };
#else
    // The keys of this platform: Control, where a Mac has Command.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"consolidate_clips",
         R"({"status":"partial","message":"Consolidation is not directly available via the Ableton API. Set the loop brace with set_loop to the desired range, then press Ctrl+J in Ableton to consolidate."})"},
        {"duplicate_time",
         R"({"status":"partial","message":"duplicate_time is not directly available in the Ableton API. To duplicate a time range: 1) Set the loop brace with set_loop, 2) Use Ctrl+D in Arrangement View. Alternatively, use duplicate_clip_to_arrangement for individual clips."})"},
        {"delete_time",
         R"({"status":"partial","message":"delete_time is not directly available in the Ableton API. To delete a time range: 1) Select the range in Arrangement View, 2) Use Ctrl+Shift+Delete. You can use set_loop to define the range first."})"},
    };
#endif
    for (const auto& [tool, text] : texts) {
        EXPECT_EQ(editing.call(tool), text);
        // A declared argument is read by none of them.
        const char* declared = tool == "consolidate_clips" ? "track_index" : "start_time";
        // The argument has to be one that the tool declares, since an undeclared name can be
        // refused, as undo shows above. The value is junk for an index or a time, and the same
        // text proves that it is not even checked.
        EXPECT_EQ(editing.call(tool, {{declared, "junk"}}), text);
    }
    // Holds for all six calls: the texts are produced without a single command to Live.
    EXPECT_TRUE(editing.sent().empty());
    // One registration function serves two categories, so undo is listed with the core tools
    // although it is registered beside freeze_track. The at() calls throw if either tool is
    // missing.
    EXPECT_EQ(editing.registry->tools().at("undo").category, "core");
    EXPECT_EQ(editing.registry->tools().at("freeze_track").category, "edit");
}

TEST(EditTools, AnErrorReplyReachesTheCaller) {
    Editing editing(registerEditTools);
    // Makes the fake answer undo with an error that carries all three parts: a code, a message and
    // a piece of guidance.
    editing.live.setFault("undo", fakelive::Fault{.error = fakelive::CommandError("UNDO_FAILED", "Nothing to undo",
                                                                                  std::string("Make a change first"))});
    // All parts reach the caller in a fixed layout: the code in brackets, then the message, then
    // the guidance after its own label. This differs from the empty history above, which is a
    // successful reply with undone set to false.
    EXPECT_EQ(editing.call("undo"), "error: [UNDO_FAILED] Nothing to undo. Guidance: Make a change first");
}
