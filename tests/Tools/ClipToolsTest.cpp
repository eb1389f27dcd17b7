// The clip tools against fake-live: clips created after the instrument check,
// notes repaired and written, renamed, launched, and the Master-track refusals.

#include <gtest/gtest.h>

#include "EditingFixture.h"
#include "Support/Clock.h"
#include "Tools/ToolFamilies.h"

using namespace melko;
using namespace melko::test;
using fakelive::FakeLive;
using fakelive::LiveSet;

namespace {

// Runs the clip tools from tables of cases: a row holds the tool call, the commands it should send
// to the fake Live, the expected error text (empty for success) and, where needed, a check on the
// reply and the set and a setup step. Callers count tracks from 1, while the commands and
// set.tracks count from 0, so track 2 is tracks[1]. The expected numbers lean on the fake's
// starting set: track 1 holds the clip "Beat" with one note, track 2 has an instrument, track 3 is
// audio. The last test drives the Editing fixture directly, so that it can look at the set between
// two calls.
const char* const masterRefusal =
    "Invalid parameter 'track_index': Track 0 is the Master track \u2014 it cannot hold clips.";
// One text covers three inputs below: an empty array, a lone object, and an array in which one
// element is not an object. In the last case the good notes are refused along with the bad
// element, and no command goes out.
const char* const notesRefusal = "Invalid parameter 'notes': must be a non-empty array of note objects";
// Expected after adding notes or firing a clip on a MIDI track without devices. The command has
// been sent by then, so this is a remark on a finished action and not a refusal.
const char* const silentWarning =
    "WARNING: This MIDI track has no instrument loaded \u2014 notes will be silent. Use load_instrument to add one "
    "before playback.";

// The address part of a command as Live receives it: the track counts from 0 here, while the slot
// is the same number the caller gave. Rows add further keys to it through with().
Json clip(const char* type, long long track, long long slot) {
    return Json{{"track_type", type}, {"track_index", track}, {"clip_index", slot}};
}

// A complete note as it should look after repair, with all five keys present. It is unmuted, so a
// row that expects a muted note overrides that key through with().
Json note(int pitch, double start, double duration, int velocity) {
    return {{"pitch", pitch}, {"start_time", start}, {"duration", duration}, {"velocity", velocity}, {"mute", false}};
}

// A fourth track, MIDI and without devices, with an empty clip in slot 0.
void bareMidiTrack(FakeLive& live, ToolRegistry&) {
    // Added at the end, so it becomes tracks[3], which callers address as track_index 4. Rows
    // using this setup depend on the set starting with exactly three tracks.
    live.set().tracks.push_back({"Keys", "midi"});
    // The clip starts with no notes, so a count after writing is the number of notes written. Slot
    // 0 is taken from the start, which is why the create_clip row for this track uses slot 2.
    live.set().tracks.back().clips[0] = fakelive::LiveClip{"Empty", 4, Json::array(), false};
}

// The text before the warning line, parsed, and the warning line.
std::pair<Json, std::string> splitWarning(const Json& result) {
    // With a warning the result is a JSON string and not an object, because a plain line follows
    // the object's text. get throws if the tool returned an object instead.
    const std::string text = result.get<std::string>();
    // The first line feed is the border, so this works only while the JSON part is written on a
    // single line.
    const auto feed = text.find('\n');
    // Without a line feed, feed is npos: substr(0, npos) then gives the whole text to the parser.
    // The second half needs its own test for npos, since npos + 1 wraps to 0 and would return the
    // JSON again as the warning.
    return {Json::parse(text.substr(0, feed)), feed == std::string::npos ? "" : text.substr(feed + 1)};
}

}  // namespace

// The command lists pin the order of work. A MIDI track is asked for its info and its devices
// before create_clip, a bare one also has an instrument found and loaded first, and an audio track
// skips the device question. Rows with an empty list must fail on their arguments before anything
// is sent. Index 0 is refused as the master only for ordinary tracks: with track_type "return" it
// goes through as 0, and the error is then Live's own.
TEST(ClipTools, CreatingClips) {
    runCases(registerClipTools,
             {
                 {"on a MIDI track with an instrument",
                  "create_clip",
                  {{"track_index", 2}, {"clip_index", 1}},
                  {{"get_track_info", Json{{"track_type", "track"}, {"track_index", 1}}},
                   {"get_track_devices"},
                   {"create_clip", with(clip("track", 1, 1), {{"length", 4.0}})}},
                  "",
                  [](Json r, LiveSet& set) {
                      // The reply repeats the caller's number, 2, although the command carried 1.
                      EXPECT_EQ(r["track_index"], 2);
                      // Ready but not auto-loaded: the track already had its instrument, so the
                      // row lists no load_device_to_track.
                      EXPECT_EQ(r["instrument_ready"], true);
                      EXPECT_EQ(r["instrument_auto_loaded"], false);
                      EXPECT_EQ(r["instrument_name"], "Operator");
                      // Asked with count and ASSERT, so a missing clip ends the check here and the
                      // subscript below is not reached.
                      ASSERT_TRUE(set.tracks[1].clips.count(1));
                      // The call gave no length, so 4.0 is the tool's default. The expected
                      // command carries it too, which shows that the tool fills it in and does not
                      // leave it to Live.
                      EXPECT_EQ(set.tracks[1].clips[1].length, 4.0);
                  }},
                 {"a bare MIDI track gets an instrument first",
                  "create_clip",
                  {{"track_index", 4}, {"clip_index", 2}, {"length", "8"}},
                  {{"get_track_info"},
                   {"get_track_devices"},
                   {"get_category_all_items"},
                   {"get_category_all_items"},
                   {"load_device_to_track"},
                   {"create_clip", with(clip("track", 3, 2), {{"length", 8.0}})}},
                  "",
                  [](Json r, LiveSet& set) {
                      // The counterpart of the first row: this flag is true only because the load
                      // happened inside this call.
                      EXPECT_EQ(r["instrument_auto_loaded"], true);
                      // The setup left the track without devices, so a count of 1 means one load
                      // and no second instrument.
                      EXPECT_EQ(set.tracks[3].devices.size(), 1u);
                      // The caller passed the length as the text "8"; it has to arrive as the
                      // number 8.0.
                      EXPECT_EQ(set.tracks[3].clips[2].length, 8.0);
                  },
                  bareMidiTrack},
                 {"on an audio track: no instrument keys",
                  "create_clip",
                  {{"track_index", 3}, {"clip_index", 0}},
                  {{"get_track_info"}, {"create_clip", with(clip("track", 2, 0), {{"length", 4.0}})}},
                  "[NOT_MIDI_TRACK]"},
                 {"a taken slot is Live's error, the set unchanged",
                  "create_clip",
                  {{"track_index", 1}, {"clip_index", 0}},
                  {{"get_track_info"}, {"get_track_devices"}, {"create_clip"}},
                  "[CLIP_EXISTS]",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].clips[0].name, "Beat"); }},
                 {"track 0 is the master", "create_clip", {{"track_index", 0}, {"clip_index", 0}}, {}, masterRefusal},
                 {"no track", "create_clip", {{"clip_index", 0}}, {}, "Missing required parameter: track_index"},
                 {"no usable track",
                  "create_clip",
                  {{"track_index", "9223372036854775808"}, {"clip_index", 0}},
                  {},
                  "Invalid parameter 'track_index': track_index \"9223372036854775808\" is out of range"},
                 {"a null slot",
                  "create_clip",
                  {{"track_index", 1}, {"clip_index", nullptr}},
                  {},
                  "Invalid parameter 'clip_index': must be a clip index from 0, got null"},
                 {"a return track is not refused here",
                  "create_clip",
                  {{"track_type", "return"}, {"track_index", 0}, {"clip_index", 0}},
                  {{"create_clip", with(clip("return", 0, 0), {{"length", 4.0}})}},
                  "[NOT_MIDI_TRACK]"},
             });
}

// Adding sends the notes first and asks for the track's info afterwards, for the warning; reading
// sends one command and asks nothing more. The refusals also fix the order of the checks: with
// action "put" and no clip_index, the missing slot is reported and not the bad action. Action
// names are case-sensitive, so "Get" is refused, and a misspelt key such as "note" stops the call
// instead of being ignored.
TEST(ClipTools, WritingAndReadingNotes) {
    runCases(
        registerClipTools,
        {
            {"repaired records land in the clip",
             "clip_notes",
             {{"action", "add"},
              {"track_index", 1},
              {"clip_index", 0},
              {"notes", Json::array({Json{{"pitch", 130}, {"velocity", -5}, {"extra", 1}},
                                     Json{{"pitch", 60.9}, {"start_time", -1}, {"duration", 0}},
                                     Json{{"pitch", "64"}, {"duration", 0.0005}, {"velocity", 90}},
                                     Json{{"pitch", true}, {"start_time", 2.5}, {"mute", true}}})}},
             {{"add_notes_to_clip",
               with(clip("track", 0, 0),
                    {{"notes", Json::array({note(127, 0.0, 1.0, 0), note(60, 0.0, 0.001, 100), note(60, 2.0, 0.001, 90),
                                            with(note(60, 2.5, 1.0, 100), {{"mute", true}})})}})},
              {"get_track_info", Json{{"track_type", "track"}, {"track_index", 0}}}},
             "",
             [](Json r, LiveSet& set) {
                 // All four records count as added, since bad values are repaired and not dropped.
                 // Pitch 130 is cut to 127 and velocity -5 raised to 0; 60.9 becomes 60, start -1
                 // becomes 0 and duration 0 becomes 0.001. The text "64" and the value true are no
                 // pitches, so both give 60. The third record has no start_time and is expected at
                 // 2.0, which equals its position in the list counted from 0. The unknown key
                 // "extra" does not reach Live.
                 EXPECT_EQ(r["notes_added"], 4);
                 EXPECT_EQ(r["track_index"], 1);
                 const Json& notes = set.tracks[0].clips[0].notes;
                 // One note was in the clip before and four were added, so adding keeps what was
                 // there. The ASSERT also guards the subscripts up to 4 below.
                 ASSERT_EQ(notes.size(), 5u);
                 // Index 0 is the clip's earlier note, so the first written record sits at 1 and
                 // the last at 4.
                 EXPECT_EQ(notes[1]["pitch"], 127);
                 EXPECT_EQ(notes[4]["mute"], true);
             }},
            {"a bare MIDI track gets the warning line",
             "clip_notes",
             {{"action", "add"}, {"track_index", 4}, {"clip_index", 0}, {"notes", Json::array({Json{{"pitch", 60}}})}},
             {{"add_notes_to_clip"}, {"get_track_info"}},
             "",
             [](Json r, LiveSet&) {
                 // The warning makes the reply two lines, so it has to be split before the JSON
                 // can be read.
                 const auto [json, warning] = splitWarning(r);
                 EXPECT_EQ(json["note_count"], 1);
                 // Compared whole, so a trailing line feed or a second warning would fail here.
                 EXPECT_EQ(warning, silentWarning);
             },
             bareMidiTrack},
            {"empty notes",
             "clip_notes",
             {{"action", "add"}, {"track_index", 1}, {"clip_index", 0}, {"notes", Json::array()}},
             {},
             notesRefusal},
            {"one object, not an array",
             "clip_notes",
             {{"action", "add"}, {"track_index", 1}, {"clip_index", 0}, {"notes", Json{{"pitch", 60}}}},
             {},
             notesRefusal},
            {"an element that is no object",
             "clip_notes",
             {{"action", "add"},
              {"track_index", 1},
              {"clip_index", 0},
              {"notes", Json::array({Json{{"pitch", 60}}, 61})}},
             {},
             notesRefusal},
            {"notes only by their own key",
             "clip_notes",
             {{"action", "add"}, {"track_index", 1}, {"clip_index", 0}, {"note", Json::array({Json::object()})}},
             {},
             "Invalid parameter 'note': clip_notes has no parameter 'note', so nothing was done. Its parameters are "
             "action, track_index, clip_index and notes."},
            {"read",
             "clip_notes",
             {{"action", "get"}, {"track_index", 1}, {"clip_index", 0}},
             {{"get_clip_notes", clip("track", 0, 0)}},
             "",
             [](Json r, LiveSet&) {
                 // The one note the clip starts with; the cases that add notes must therefore not
                 // leave their changes in this row's set.
                 EXPECT_EQ(r["notes"].size(), 1u);
                 EXPECT_EQ(r["track_index"], 1);
             }},
            {"no clip there",
             "clip_notes",
             {{"action", "get"}, {"track_index", 2}, {"clip_index", 5}},
             {{"get_clip_notes"}},
             "[NO_CLIP]"},
            {"action compared exactly",
             "clip_notes",
             {{"action", "Get"}, {"track_index", 1}, {"clip_index", 0}},
             {},
             "Invalid parameter 'action': must be 'get' or 'add'"},
            {"the slot before the action",
             "clip_notes",
             {{"action", "put"}, {"track_index", 1}},
             {},
             "Missing required parameter: clip_index"},
            {"track 0 reads no other track's clip",
             "clip_notes",
             {{"action", "get"}, {"track_index", 0}, {"clip_index", 0}},
             {},
             masterRefusal},
            {"no track on a read is missing, as the schema says",
             "clip_notes",
             {{"action", "get"}, {"clip_index", 0}},
             {},
             "Missing required parameter: track_index"},
            {"track 0 writes nowhere",
             "clip_notes",
             {{"action", "add"}, {"track_index", 0}, {"clip_index", 0}, {"notes", Json::array({Json::object()})}},
             {},
             masterRefusal,
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].clips[0].notes.size(), 1u); }},
        });
}

// Renaming sends a single command. Firing sends fire_clip first and checks the instrument
// afterwards, so a silent track is launched and then warned about, while stopping does no check.
// The stop row starts with the clip set to playing, since its final check would otherwise hold
// even if the tool did nothing. " return " with its blanks is accepted as a track type.
TEST(ClipTools, NamingAndLaunching) {
    runCases(registerClipTools,
             {
                 {"rename",
                  "set_clip_name",
                  {{"track_index", 1}, {"clip_index", 0}, {"name", "Groove"}},
                  {{"set_clip_name", with(clip("track", 0, 0), {{"name", "Groove"}})}},
                  "",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].clips[0].name, "Groove"); }},
                 {"rename needs a name",
                  "set_clip_name",
                  {{"track_index", 1}, {"clip_index", 0}},
                  {},
                  "Missing required parameter: name"},
                 {"rename on track 0",
                  "set_clip_name",
                  {{"track_index", 0}, {"clip_index", 0}, {"name", "X"}},
                  {},
                  masterRefusal,
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].clips[0].name, "Beat"); }},
                 {"fire, then the instrument check",
                  "clip_playback",
                  {{"action", "fire"}, {"track_index", 1}, {"clip_index", 0}},
                  {{"fire_clip", clip("track", 0, 0)}, {"get_track_info"}},
                  "",
                  [](Json r, LiveSet& set) {
                      EXPECT_EQ(r["fired"], true);
                      // Looks at the set as well as the reply, so a tool that answered without
                      // launching would fail.
                      EXPECT_TRUE(set.tracks[0].clips[0].playing);
                  }},
                 {"fire on a bare MIDI track warns",
                  "clip_playback",
                  {{"action", "fire"}, {"track_index", 4}, {"clip_index", 0}},
                  {{"fire_clip"}, {"get_track_info"}},
                  "",
                  [](Json r, LiveSet&) { EXPECT_EQ(splitWarning(r).second, silentWarning); },
                  bareMidiTrack},
                 {"stop never checks",
                  "clip_playback",
                  {{"action", "stop"}, {"track_index", 1}, {"clip_index", 0}},
                  {{"stop_clip", clip("track", 0, 0)}},
                  "",
                  [](const Json&, LiveSet& set) { EXPECT_FALSE(set.tracks[0].clips[0].playing); },
                  [](FakeLive& live, ToolRegistry&) { live.set().tracks[0].clips[0].playing = true; }},
                 {"launch compared exactly",
                  "clip_playback",
                  {{"action", "Fire"}, {"track_index", 1}, {"clip_index", 0}},
                  {},
                  "Invalid parameter 'action': must be 'fire' or 'stop'"},
                 {"launch on track 0",
                  "clip_playback",
                  {{"action", "fire"}, {"track_index", 0}, {"clip_index", 0}},
                  {},
                  masterRefusal,
                  [](const Json&, LiveSet& set) { EXPECT_FALSE(set.tracks[0].clips[0].playing); }},
                 {"a return track's clip",
                  "clip_playback",
                  {{"action", "stop"}, {"track_type", " return "}, {"track_index", 1}, {"clip_index", 0}},
                  {{"stop_clip", clip("return", 0, 0)}},
                  "[NO_CLIP]"},
                 {"a time-out reaches the caller",
                  "clip_playback",
                  {{"action", "stop"}, {"track_index", 1}, {"clip_index", 0}},
                  {{"stop_clip"}},
                  "lost connection to Ableton",
                  nullptr,
                  [](FakeLive& live, ToolRegistry&) {
                      // Applies to stop_clip alone. The command still counts as sent, and the
                      // caller gets the lost connection as an error text instead of a success.
                      live.setFault("stop_clip", fakelive::Fault{.dropBeforeReply = true});
                  }},
             });
}

TEST(ClipTools, MoreNotesThanOneCallTakesAreRefusedWholeWithTheLimitNamed) {
    Editing editing(registerClipTools);
    // Builds valid notes that need no repair: pitches run from 36 to 83 and then repeat, and each
    // note starts 0.25 after the one before.
    auto notes = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back({{"pitch", 36 + i % 48}, {"start_time", i * 0.25}});
        return list;
    };
    // One above the limit, the smallest list that must be refused.
    const Json tooMany = notes(50001);
    const std::string text =
        editing.call("clip_notes", {{"action", "add"}, {"track_index", 1}, {"clip_index", 0}, {"notes", tooMany}});
    EXPECT_EQ(text, "error: Invalid parameter 'notes': holds 50001 notes; at most 50000 can be written in one call, so "
                    "split them over several calls");
    // Nothing was sent, so the count is checked before any writing starts and no part of the list
    // lands in the clip.
    EXPECT_TRUE(editing.sent().empty());
    EXPECT_EQ(editing.live.set().tracks[0].clips[0].notes.size(), 1u);

    // The limit itself goes through. So large a call can outlast the command's
    // reply time on a loaded machine: program time runs ten times slower here.
    ScopedClock slower(std::make_shared<ScaledClock>(0.1));
    // Exactly at the limit, which pins the bound as inclusive.
    const Json atLimit = notes(50000);
    const std::string written =
        editing.call("clip_notes", {{"action", "add"}, {"track_index", 1}, {"clip_index", 0}, {"notes", atLimit}});
    // Only the first 200 characters are printed on failure, as the reply to so large a call could
    // be long.
    EXPECT_FALSE(written.starts_with("error")) << written.substr(0, 200);
    // The clip's one earlier note plus the 50000 written. That this equals the refused count above
    // is chance: the refused call added nothing.
    EXPECT_EQ(editing.live.set().tracks[0].clips[0].notes.size(), 50001u);
}
