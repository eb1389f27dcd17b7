// The track tools against fake-live: tool -> command -> state, the refusals that
// send nothing, and the Logic route through a stub transport.

#include <gtest/gtest.h>

#include "EditingFixture.h"
#include "common/TestSupport.h"
#include "fakes/StubTransport.h"
#include "Tools/ToolFamilies.h"

using namespace melko;
using namespace melko::test;
using fakelive::FakeLive;
using fakelive::LiveSet;

namespace {

// T1..T7, all MIDI: enough tracks to delete several.
void sevenTracks(FakeLive& live, ToolRegistry&) {
    // With the demo tracks gone, T1 to T7 match the numbers a caller gives: track 2 is T2, at
    // position 1 in the set. A test can then read from the names alone which tracks a deletion
    // took.
    live.set().tracks.clear();
    for (int i = 1; i <= 7; ++i) live.set().tracks.push_back({"T" + std::to_string(i), "midi"});
}

// Returns the names in set order, so one comparison shows both which tracks are left and that the
// rest kept their order.
std::vector<std::string> names(const LiveSet& set) {
    std::vector<std::string> out;
    for (const auto& track : set.tracks) out.push_back(track.name);
    return out;
}

}  // namespace

// A case lists its label, the tool, the arguments, the commands Live must receive, the expected
// error text, a check of the reply and the set, and a setup that changes the fake before the call.
// An empty error text means success, and the fields at the end can be left out. A command given by
// name alone leaves its parameters unstated, while noParams states that there are none. Arguments
// count tracks from 1, but at() holds what Live is sent, counted from 0: return 2 goes out as
// at("return", 1).
TEST(TrackTools, ReadingTracks) {
    runCases(
        registerTrackTools,
        {
            {"returns listed",
             "get_track_info",
             {{"track_type", "return"}},
             {noParams("get_return_tracks_info")},
             "",
             [](Json r, LiveSet&) {
                 // The size is asserted first, so that a short list ends the check here and is not
                 // indexed past its end below.
                 ASSERT_EQ(r["return_tracks"].size(), 2u);
                 EXPECT_EQ(r["return_tracks"][0]["volume_db"], 0.0);
                 EXPECT_EQ(r["return_tracks"][1]["name"], "B-Delay");
             }},
            {"one return",
             "get_track_info",
             {{"track_type", "return"}, {"track_index", 2}},
             {{"get_track_info", at("return", 1)}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["name"], "B-Delay"); }},
            {"no arguments is the master",
             "get_track_info",
             Json::object(),
             {noParams("get_master_track_info")},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["name"], "Master"); }},
            {"index 0 is the master", "get_track_info", {{"track_index", 0}}, {noParams("get_master_track_info")}},
            {"type master wins",
             "get_track_info",
             {{"track_type", "master"}, {"track_index", 3}},
             {noParams("get_master_track_info")}},
            {"regular track keeps Live's numbering",
             "get_track_info",
             {{"track_index", "2"}},
             {{"get_track_info", at("track", 1)}},
             "",
             [](Json r, LiveSet&) {
                 // The track number came as the text "2", is read as a number and goes out as 1,
                 // which is Bass.
                 EXPECT_EQ(r["name"], "Bass");
                 // The caller asked for track 2 and reads index 1: get_track_info hands on Live's
                 // own number, unlike create_track, whose reply is counted from 1. Shifting it
                 // here would change what this tool promises.
                 EXPECT_EQ(r["index"], 1);
                 EXPECT_EQ(r["volume_db"], 0.0);
             }},
            {"nearly silent fader",
             "get_track_info",
             {{"track_index", 1}},
             {{"get_track_info", at("track", 0)}},
             "",
             [](Json r, LiveSet&) { EXPECT_LT(r["volume_db"].get<double>(), -60.0); },
             [](FakeLive& live, ToolRegistry&) { live.set().tracks[0].volume = 0.001; }},
            // The client reads a whole-valued number as an integer: a fader at exactly
            // 0 or 1 is still a fader value with its decibels.
            {"silent fader",
             "get_track_info",
             {{"track_index", 1}},
             {{"get_track_info", at("track", 0)}},
             "",
             [](Json r, LiveSet&) {
                 // Compared as text on purpose: Json treats the integer 0 and the number 0.0 as
                 // equal, so only the dump shows that the fader came back as a fractional number.
                 EXPECT_EQ(r["raw_fader"].dump(), "0.0");
                 // Only a fader at 0 gives the text "-inf"; the 0.001 of the case above still
                 // gives a number, somewhere below -60. Code that reads volume_db has to accept
                 // both a number and this text.
                 EXPECT_EQ(r["volume_db"], "-inf");
             },
             [](FakeLive& live, ToolRegistry&) { live.set().tracks[0].volume = 0; }},
            {"full fader",
             "get_track_info",
             {{"track_index", 1}},
             {{"get_track_info", at("track", 0)}},
             "",
             [](Json r, LiveSet&) {
                 // The same check at the other end of the range: an integer 1 would dump as "1"
                 // and fail here, though it equals 1.0.
                 EXPECT_EQ(r["raw_fader"].dump(), "1.0");
                 // The top of the fader is +6 dB, not 0; a fader at 0.85 is what reads as 0 dB.
                 EXPECT_EQ(r["volume_db"], 6.0);
             },
             [](FakeLive& live, ToolRegistry&) { live.set().tracks[0].volume = 1; }},
            {"silent and full returns listed",
             "get_track_info",
             {{"track_type", "return"}},
             {noParams("get_return_tracks_info")},
             "",
             [](Json r, LiveSet&) {
                 // Decibels are worked out for each entry of the list separately: the first return
                 // at 0 reads "-inf" while the second, at 1, reads 6.0 in the same reply.
                 EXPECT_EQ(r["return_tracks"][0]["volume_db"], "-inf");
                 EXPECT_EQ(r["return_tracks"][1]["volume_db"], 6.0);
             },
             [](FakeLive& live, ToolRegistry&) {
                 // Whole values on purpose, as in the single-track cases above, so that the list
                 // takes the same path through integers as one track does.
                 live.set().returnTracks[0].volume = 0;
                 live.set().returnTracks[1].volume = 1;
             }},
            {"one silent return",
             "get_track_info",
             {{"track_type", "return"}, {"track_index", 2}},
             {{"get_track_info", at("return", 1)}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["volume_db"], "-inf"); },
             [](FakeLive& live, ToolRegistry&) { live.set().returnTracks[1].volume = 0; }},
            {"return list of the wrong shape passes",
             "get_track_info",
             {{"track_type", "return"}},
             {noParams("get_return_tracks_info")},
             "",
             [](Json r, LiveSet&) {
                 // The whole reply is compared, so it shows both that a text where the list
                 // belongs raises no error and that nothing was added to it.
                 EXPECT_EQ(r, (Json{{"return_tracks", "none"}}));
             },
             [](FakeLive& live, ToolRegistry&) {
                 // Registering a command the fake already has replaces its answer, which is how a
                 // case gets a reply that the fake would not give by itself.
                 live.addCommand("get_return_tracks_info", [](FakeLive&, const Json&) {
                     return Json{{"return_tracks", "none"}};
                 });
             }},
            {"raw_fader as text gets no decibels",
             "get_track_info",
             {{"track_index", 1}},
             {{"get_track_info", at("track", 0)}},
             "",
             [](Json r, LiveSet&) {
                 // Numbers written as text are accepted in a tool's arguments, but not in Live's
                 // replies: this fader stays a string and the reply gains no volume_db.
                 EXPECT_EQ(r, (Json{{"raw_fader", "0.85"}}));
             },
             [](FakeLive& live, ToolRegistry&) {
                 // The reply holds this one field only, so that anything the tool added would show
                 // in the comparison above.
                 live.addCommand("get_track_info", [](FakeLive&, const Json&) { return Json{{"raw_fader", "0.85"}}; });
             }},
        });
}

// A position from 1 up is sent one lower, so 4 goes out as 3. Zero, a negative number or no index
// goes out as -1, which appends. INT64_MIN has to be caught by that rule before any subtraction,
// because one less would overflow. A MIDI track is followed by a look at the new track, its
// devices and the browser, and then by loading an instrument; an audio or return track takes a
// single command.
TEST(TrackTools, CreatingTracks) {
    runCases(registerTrackTools,
             {
                 {"midi first, instrument loaded",
                  "create_track",
                  {{"type", "midi"}, {"index", 1}},
                  {{"create_midi_track", Json{{"index", 0}}},
                   {"get_track_info", at("track", 0)},
                   {"get_track_devices", at("track", 0)},
                   // The browser cache lists the categories the instrument is looked up in.
                   {"get_category_all_items"},
                   {"get_category_all_items"},
                   {"load_device_to_track", with(at("track", 0), {{"item_uri", "query:Synths#Operator"}})}},
                  "",
                  [](Json r, LiveSet& set) {
                      // Position 0 was sent and 1 comes back, so the caller can pass this number
                      // straight to the next tool.
                      EXPECT_EQ(r["track_index"], 1);
                      EXPECT_EQ(r["track_type"], "track");
                      EXPECT_EQ(r["instrument_auto_loaded"], true);
                      EXPECT_EQ(r["instrument_name"], "Operator");
                      // Three demo tracks and the new one. The size is asserted before the first
                      // track is looked at.
                      ASSERT_EQ(set.tracks.size(), 4u);
                      EXPECT_EQ(set.tracks[0].type, "midi");
                      // Exactly one device, and on the new track at the front: the instrument was
                      // loaded once, and not onto the track that was pushed down to second place.
                      ASSERT_EQ(set.tracks[0].devices.size(), 1u);
                      EXPECT_EQ(set.tracks[0].devices[0].name, "Operator");
                  }},
                 {"index 0 appends",
                  "create_track",
                  {{"type", "midi"}, {"index", 0}},
                  {{"create_midi_track", Json{{"index", -1}}},
                   {"get_track_info"},
                   {"get_track_devices"},
                   {"get_category_all_items"},
                   {"get_category_all_items"},
                   {"load_device_to_track"}},
                  "",
                  [](Json r, LiveSet& set) {
                      // The -1 that was sent says nothing about where the track landed, so the
                      // number has to come from the reply: after three tracks the new one is at
                      // position 3, shown as 4.
                      EXPECT_EQ(r["track_index"], 4);
                      EXPECT_EQ(set.tracks.back().type, "midi");
                  }},
                 {"index -1 appends",
                  "create_track",
                  {{"type", "midi"}, {"index", -1}},
                  {{"create_midi_track", Json{{"index", -1}}},
                   {"get_track_info"},
                   {"get_track_devices"},
                   {"get_category_all_items"},
                   {"get_category_all_items"},
                   {"load_device_to_track"}}},
                 {"INT64 min appends",
                  "create_track",
                  {{"type", "audio"}, {"index", INT64_MIN}},
                  {{"create_audio_track", Json{{"index", -1}}}}},
                 {"audio at 4",
                  "create_track",
                  {{"type", "audio"}, {"index", 4}},
                  {{"create_audio_track", Json{{"index", 3}}}},
                  "",
                  [](Json r, LiveSet& set) {
                      // With three tracks in the set, 4 is the place right after the last one, so
                      // a number one past the end still counts as a position and is sent as 3.
                      EXPECT_EQ(r["track_index"], 4);
                      EXPECT_EQ(r["track_type"], "track");
                      EXPECT_EQ(set.tracks[3].type, "audio");
                  }},
                 {"type through its alias",
                  "create_track",
                  {{"track_type", "audio"}},
                  {{"create_audio_track", Json{{"index", -1}}}}},
                 {"return ignores the index",
                  "create_track",
                  {{"type", "return"}, {"index", 3}},
                  {noParams("insert_return_track")},
                  "",
                  [](Json r, LiveSet& set) {
                      EXPECT_EQ(r["track_type"], "return");
                      // This 3 is not the index that was asked for. No parameters were sent at
                      // all; the new return simply follows the two in the demo set and is counted
                      // from 1.
                      EXPECT_EQ(r["track_index"], 3);
                      EXPECT_EQ(set.returnTracks.size(), 3u);
                  }},
                 {"type compared exactly",
                  "create_track",
                  {{"type", "MIDI"}},
                  {},
                  "Invalid parameter 'type': must be 'midi', 'audio', or 'return'"},
                 {"no type", "create_track", Json::object(), {}, "Missing required parameter: type"},
                 {"reply without an index",
                  "create_track",
                  {{"type", "midi"}},
                  {{"create_midi_track"}},
                  "",
                  [](Json r, LiveSet&) {
                      // Without an index the tool cannot tell which track is new, so it sends
                      // nothing more and loads no instrument. The reply passes as it came, with no
                      // track number and no instrument fields made up for it.
                      EXPECT_EQ(r, (Json{{"ok", true}}));
                  },
                  [](FakeLive& live, ToolRegistry&) {
                      live.addCommand("create_midi_track", [](FakeLive&, const Json&) { return Json{{"ok", true}}; });
                  }},
             });
}

// The numbers go to Live in one command, each lowered by one, and are checked before anything is
// sent: a 0 for a regular track, a negative number or one past 64 bits refuses the whole call.
// INT64_MAX still fits, goes out one lower and is refused by Live itself. An empty list falls back
// to track_index, but a list with a bad number does not, even when track_index is usable.
TEST(TrackTools, DeletingTracks) {
    runCases(registerTrackTools,
             {
                 {"several at once",
                  "delete_track",
                  {{"track_indexes", {2, 5, 6}}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {1, 4, 5}}}}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // Positions 1, 4 and 5 all refer to the set as it was before the call.
                      // Deleted one after another from the front, they would go wrong: once T2 is
                      // gone, position 4 is T6, and after that position 5 no longer exists.
                      EXPECT_EQ(names(set), (std::vector<std::string>{"T1", "T3", "T4", "T7"}));
                  },
                  sevenTracks},
                 {"duplicates kept in order",
                  "delete_track",
                  {{"track_indexes", {6, 2, 2}}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {5, 1, 1}}}}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // The tool passes the repeated number on and the receiving side deletes that
                      // track once. Applied twice, position 1 would first take T2 and then T3,
                      // which has to survive here.
                      EXPECT_EQ(names(set), (std::vector<std::string>{"T1", "T3", "T4", "T5", "T7"}));
                  },
                  sevenTracks},
                 {"lenient elements, the rest skipped",
                  "delete_track",
                  {{"track_indexes", Json::array({"3", 4.9, "x", true, "true", Json::object(), nullptr})}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {2, 3}}}}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // The text "3" counts as 3, and 4.9 is cut down to 4, not rounded to 5, so
                      // T3 and T4 go while T5 stays. Neither true nor "true" is read as 1, or T1
                      // would be gone as well.
                      EXPECT_EQ(names(set), (std::vector<std::string>{"T1", "T2", "T5", "T6", "T7"}));
                  },
                  sevenTracks},
                 {"the top of 64 bits",
                  "delete_track",
                  {{"track_indexes", {INT64_MAX}}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {INT64_MAX - 1}}}}},
                  "[INVALID_TRACK_INDEX]",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks.size(), 7u); },
                  sevenTracks},
                 // Read as the first track, a mistaken negative number would delete it.
                 {"the bottom of 64 bits",
                  "delete_track",
                  {{"track_indexes", {INT64_MIN, 3}}},
                  {},
                  "Invalid parameter 'track_indexes': track numbers start at 1, got -9223372036854775808",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks.size(), 7u); },
                  sevenTracks},
                 {"empty list, single index",
                  "delete_track",
                  {{"track_indexes", Json::array()}, {"track_index", 3}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {2}}}}}},
                 {"the other spelling",
                  "delete_track",
                  {{"track_indices", {2}}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {1}}}}}},
                 {"nothing to delete",
                  "delete_track",
                  Json::object(),
                  {},
                  "Missing required parameter: track_indexes (or track_index, for one track)"},
                 {"not an array",
                  "delete_track",
                  {{"track_indexes", 3}},
                  {},
                  "Invalid parameter 'track_indexes': must list track numbers from 1, got 3"},
                 // Skipped, a number past 64 bits would leave a shorter list, or none.
                 {"past 64 bits",
                  "delete_track",
                  {{"track_indexes", {3, 1e300}}},
                  {},
                  "Invalid parameter 'track_indexes': track_indexes 1e+300 is out of range"},
                 {"past 64 bits, as text",
                  "delete_track",
                  {{"track_indexes", {"9223372036854775808"}}, {"track_index", 2}},
                  {},
                  "Invalid parameter 'track_indexes': track_indexes \"9223372036854775808\" is out of range"},
                 {"the master by index",
                  "delete_track",
                  {{"track_indexes", {3, 0}}},
                  {},
                  "Invalid parameter 'track_indexes': 0 is the master track, which cannot be deleted",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks.size(), 3u); }},
                 {"return 0 is the first return",
                  "delete_track",
                  {{"track_type", "return"}, {"track_indexes", {0}}},
                  {{"delete_track", Json{{"track_type", "return"}, {"track_indexes", {0}}}}},
                  "",
                  [](const Json&, LiveSet& set) {
                      // Zero means the master only among regular tracks. With the type set to
                      // return it is sent as 0 and deletes the first return. The size is asserted
                      // so that the line below has an entry to read.
                      ASSERT_EQ(set.returnTracks.size(), 1u);
                      EXPECT_EQ(set.returnTracks[0].name, "B-Delay");
                  }},
                 {"the master by type, before the indexes",
                  "delete_track",
                  {{"track_type", "master"}, {"track_indexes", "junk"}},
                  {},
                  "Invalid parameter 'track_type': the master track cannot be deleted"},
                 {"one out of range deletes none",
                  "delete_track",
                  {{"track_indexes", {1, 9}}},
                  {{"delete_track", Json{{"track_type", "track"}, {"track_indexes", {0, 8}}}}},
                  "[INVALID_TRACK_INDEX]",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks.size(), 3u); }},
             });
}

// An empty name is a valid new name, while a missing one is refused, so the two must not be
// treated alike. Track 0 is addressed as the master here. A missing track and an unusable one get
// different messages, and neither call sends anything.
TEST(TrackTools, RenamingSelectingAndInsertingSilence) {
    runCases(
        registerTrackTools,
        {
            {"rename",
             "set_track_name",
             {{"track_index", 2}, {"name", "Sub"}},
             {{"set_track_name", with(at("track", 1), {{"name", "Sub"}})}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[1].name, "Sub"); }},
            {"rename to nothing",
             "set_track_name",
             {{"track_index", 1}, {"name", ""}},
             {{"set_track_name", with(at("track", 0), {{"name", ""}})}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].name, ""); }},
            {"rename the master",
             "set_track_name",
             {{"track_index", 0}, {"name", "Main"}},
             {{"set_track_name", with(at("master", 0), {{"name", "Main"}})}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.master.name, "Main"); }},
            {"rename needs a track", "set_track_name", {{"name", "X"}}, {}, "Missing required parameter: track_index"},
            {"rename needs a usable track",
             "set_track_name",
             {{"name", "X"}, {"track_index", "first"}},
             {},
             "Invalid parameter 'track_index': must be 0 (master) or a track number from 1, got \"first\""},
            {"rename needs a name", "set_track_name", {{"track_index", 1}}, {}, "Missing required parameter: name"},
            {"an error reply passes unchanged",
             "set_track_name",
             {{"track_index", 1}, {"name", "X"}},
             {{"set_track_name"}},
             "[BUSY] Live is busy",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tracks[0].name, "Drums"); },
             [](FakeLive& live, ToolRegistry&) {
                 // The fake now answers this command with an error and does not apply it, which is
                 // why the first track is still called Drums. The caller sees the code in brackets
                 // and then the message: "[BUSY] Live is busy".
                 live.setFault("set_track_name",
                               fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
             }},
            {"select",
             "select_track",
             {{"track_index", 3}},
             {{"select_track", at("track", 2)}},
             "",
             [](Json r, LiveSet& set) {
                 // The two numberings side by side: the reply gives 3, counted from 1, while the
                 // set holds position 2.
                 EXPECT_EQ(r["track_index"], 3);
                 EXPECT_EQ(set.selectedTrackIndex, 2);
             }},
            {"select on Logic without Logic",
             "select_track",
             {{"track_index", 3}, {"daw", "logic"}},
             {},
             "Invalid parameter 'daw': Logic control is not wired up in this session"},
            {"silence",
             "insert_silence",
             {{"position", 4}, {"duration", "8"}},
             {{"insert_silence", Json{{"position", 4.0}, {"duration", 8.0}}}},
             "",
             [](const Json&, LiveSet& set) {
                 // Beats are not shifted as track numbers are: position 4 goes out as 4.0, and the
                 // duration "8" is read from text. From beat 4 on, everything moves 8 beats later.
                 const auto& drums = set.tracks[0].arrangementClips;
                 ASSERT_EQ(drums.size(), 3u);
                 // A clip that lies across beat 4 is cut in two there. Its front keeps its place
                 // and ends at 4; its rest starts at 4 + 8 = 12, so what ended at 16 now ends at
                 // 24.
                 EXPECT_EQ(drums[0].end, 4.0);
                 EXPECT_EQ(drums[1].start, 12.0);
                 EXPECT_EQ(drums[1].end, 24.0);
                 EXPECT_EQ(drums[2].start, 24.0);
                 // A second track is checked because the silence goes into the whole arrangement:
                 // its clip moves by the same 8 beats, from 8 to 16, so the tracks stay aligned.
                 EXPECT_EQ(set.tracks[2].arrangementClips[0].start, 16.0);
             }},
            {"silence needs a duration",
             "insert_silence",
             {{"position", 4}},
             {},
             "Missing required parameter: duration"},
            {"silence needs a position first",
             "insert_silence",
             {{"position", "soon"}, {"duration", 4}},
             {},
             "Invalid parameter 'position': must be a position in beats, got \"soon\""},
        });
}

// Setting a volume sends the fader position along with the decibels. The fixed points used here
// are 0 for silence, 0.85 for 0 dB and 1.0 for +6 dB. A set needs both its value and an explicit
// track, while "toggle" and "Set" are refused because the action must match exactly. The DAW is
// checked before the action, so a call with both wrong reports the DAW.
TEST(TrackTools, MixerState) {
    runCases(
        registerTrackTools,
        {
            {"unity",
             "track_volume",
             {{"action", "set"}, {"volume_db", 0}, {"track_index", 2}},
             {{"set_track_volume", with(at("track", 1), {{"volume", 0.85}, {"volume_db", 0.0}})}},
             "",
             [](Json r, LiveSet& set) {
                 EXPECT_EQ(r["volume_db"], 0.0);
                 // The fader is a computed number, so it is compared with a small tolerance and
                 // not bit for bit.
                 EXPECT_DOUBLE_EQ(set.tracks[1].volume, 0.85);
             }},
            {"above +6 is the top",
             "track_volume",
             {{"action", "set"}, {"volume_db", 10}, {"track_index", 1}},
             {{"set_track_volume", with(at("track", 0), {{"volume", 1.0}, {"volume_db", 10.0}})}},
             "",
             [](Json r, LiveSet& set) {
                 // The tool limits the fader to 1.0 but still sends the 10 dB that were asked for.
                 EXPECT_EQ(r["raw_fader"], 1.0);
                 // The reply tells the level that was reached, 6.0, and not the 10 that was
                 // requested: its decibels follow the fader.
                 EXPECT_EQ(r["volume_db"], 6.0);
                 EXPECT_EQ(set.tracks[0].volume, 1.0);
             }},
            {"decibels as text",
             "track_volume",
             {{"action", "set"}, {"volume_db", "-6"}, {"track_index", 1}},
             {{"set_track_volume"}},
             "",
             [](Json r, LiveSet& set) {
                 EXPECT_EQ(r["volume_db"], -6.0);
                 // The exact fader for -6 dB is left open; it only has to lie below 0.85, the
                 // position of 0 dB.
                 EXPECT_LT(set.tracks[0].volume, 0.85);
             }},
            {"master reading",
             "track_volume",
             {{"action", "get"}, {"track_index", 0}},
             {{"get_track_volume", at("master", 0)}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["volume_db"], 0.0); }},
            {"a return's fader at 0 reads -inf",
             "track_volume",
             {{"action", "get"}, {"track_type", "return"}, {"track_index", 1}},
             {{"get_track_volume", at("return", 0)}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["volume_db"], "-inf"); },
             [](FakeLive& live, ToolRegistry&) { live.set().returnTracks[0].volume = 0; }},
            {"silence reads -inf",
             "track_volume",
             {{"action", "get"}, {"track_index", 1}},
             {{"get_track_volume"}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["volume_db"], "-inf"); },
             [](FakeLive& live, ToolRegistry&) {
                 // A fader below 0 lies outside the range, but it is read as silence in the same
                 // way as 0 and gives neither a number nor an error.
                 live.addCommand("get_track_volume", [](FakeLive&, const Json&) { return Json{{"raw_fader", -0.5}}; });
             }},
            // JSON has no number for -inf: the text offered in the description is silence.
            {"-inf as text is silence",
             "track_volume",
             {{"action", "set"}, {"volume_db", "-Inf"}, {"track_index", 1}},
             {{"set_track_volume", with(at("track", 0), {{"volume", 0.0}, {"volume_db", "-inf"}})}},
             "",
             [](Json r, LiveSet& set) {
                 // The text is matched without regard to case and sent on as "-inf". Since replies
                 // use the same text, a level that was read can be given back as an argument. The
                 // match covers the whole text, so "-infinite" is refused, as is "inf", which is
                 // no level a fader can have.
                 EXPECT_EQ(r["volume_db"], "-inf");
                 EXPECT_EQ(set.tracks[0].volume, 0.0);
             }},
            {"+inf is no level",
             "track_volume",
             {{"action", "set"}, {"volume_db", "inf"}, {"track_index", 1}},
             {},
             "Invalid parameter 'volume_db': must be a level in dB (-inf for silence)"},
            {"other text is no number",
             "track_volume",
             {{"action", "set"}, {"volume_db", "-infinite"}, {"track_index", 1}},
             {},
             "Invalid parameter 'volume_db': must be a level in dB (-inf for silence), got \"-infinite\""},
            {"set needs the value",
             "track_volume",
             {{"action", "set"}, {"track_index", 1}},
             {},
             "Missing required parameter: volume_db"},
            {"set needs the track",
             "track_volume",
             {{"action", "set"}, {"volume_db", -3}},
             {},
             "Missing required parameter: track_index"},
            {"the DAW before the action",
             "track_volume",
             {{"action", "louder"}, {"daw", "logic"}},
             {},
             "Invalid parameter 'daw': Logic control is not wired up"},
            {"pan passed as given",
             "track_panning",
             {{"action", "set"}, {"panning", 1.5}, {"track_index", 3}},
             {{"set_track_panning", with(at("track", 2), {{"panning", 1.5}})}},
             "",
             [](Json r, LiveSet& set) {
                 // Here 1.5 is sent unchanged and it is the receiving side that stops at 1.0,
                 // unlike the volume, which the tool limits before sending. The reply shows the
                 // value that took effect.
                 EXPECT_EQ(r["panning"], 1.0);
                 EXPECT_EQ(set.tracks[2].panning, 1.0);
             }},
            {"pan read",
             "track_panning",
             {{"action", "get"}, {"track_index", 1}},
             {{"get_track_panning", at("track", 0)}}},
            {"mute toggle is no action",
             "track_mute",
             {{"action", "toggle"}, {"track_index", 1}},
             {},
             "Invalid parameter 'action': must be 'get' or 'set'"},
            {"mute Set is no action",
             "track_mute",
             {{"action", "Set"}, {"mute", true}, {"track_index", 1}},
             {},
             "Invalid parameter 'action': must be 'get' or 'set'"},
            {"mute as text",
             "track_mute",
             {{"action", "set"}, {"mute", "true"}, {"track_index", 1}},
             {{"set_track_mute", with(at("track", 0), {{"mute", true}})}},
             "",
             [](Json r, LiveSet& set) {
                 // The text "true" is accepted and sent as a real boolean, just as the number 1 is
                 // for solo below. A word such as "yes" is refused, not guessed at.
                 EXPECT_EQ(r["mute"], true);
                 EXPECT_TRUE(set.tracks[0].mute);
             }},
            {"mute needs a usable value",
             "track_mute",
             {{"action", "set"}, {"mute", "yes"}, {"track_index", 1}},
             {},
             "Invalid parameter 'mute': must be true or false, got \"yes\""},
            {"solo as a number",
             "track_solo",
             {{"action", "set"}, {"solo", 1}, {"track_type", "return"}, {"track_index", 1}},
             {{"set_track_solo", with(at("return", 0), {{"solo", true}})}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_TRUE(set.returnTracks[0].solo); }},
            {"solo read",
             "track_solo",
             {{"action", "get"}, {"track_index", 2}},
             {{"get_track_solo", at("track", 1)}},
             "",
             [](Json r, LiveSet&) {
                 // The whole reply is compared: reading a solo state adds nothing to what Live
                 // answered.
                 EXPECT_EQ(r, (Json{{"solo", false}}));
             }},
            {"arm applied",
             "track_arm",
             {{"action", "set"}, {"arm", true}, {"track_index", 1}},
             {{"set_track_arm", with(at("track", 0), {{"arm", true}})}},
             "",
             [](Json r, LiveSet& set) {
                 // An arm that took effect is recognised by the missing status. It is tested with
                 // contains because indexing a missing key of this Json would insert a null.
                 EXPECT_FALSE(r.contains("status"));
                 EXPECT_TRUE(set.tracks[0].arm);
             }},
            {"arm refused on a return",
             "track_arm",
             {{"action", "set"}, {"arm", true}, {"track_type", "return"}, {"track_index", 1}},
             {{"set_track_arm"}},
             "",
             [](Json r, LiveSet& set) {
                 // Live raised no error, yet the return is still not armed. The tool notices that
                 // the state differs from the request and says so in the reply; passed on as it
                 // came, the answer could be taken for success.
                 EXPECT_EQ(r["status"], "unchanged");
                 EXPECT_EQ(r["requested_arm"], true);
                 // The tool knows only that the value did not change, so it says that the reason
                 // is unknown and does not invent one.
                 EXPECT_EQ(r["reason_known"], false);
                 // Only the opening of the guidance is fixed, so the rest of its wording can
                 // change without touching this test.
                 EXPECT_TRUE(r["guidance"].get<std::string>().starts_with("Ableton did not apply"));
                 EXPECT_FALSE(set.returnTracks[0].arm);
             }},
            {"arm read", "track_arm", {{"action", "get"}, {"track_index", 3}}, {{"get_track_arm", at("track", 2)}}},
            {"no action", "track_arm", {{"track_index", 3}}, {}, "Missing required parameter: action"},
        });
}

// The same tools and the same track numbering serve both programs; only the transport differs.
// Replies from the stub are compared as complete text, which shows that the fields Live never
// sends come through untouched.
TEST(TrackTools, LogicGetsTheSameCommands) {
    Editing editing(registerTrackTools);
    auto logic = std::make_shared<StubTransport>();
    // Set after the tools were registered, so a handler has to look up the client at the time of
    // the call. Until it is set, a call with daw "logic" is refused as not wired up.
    editing.registry->context().logicClient = logic;
    logic->replies["select_track"] = Json{{"selected", true}};
    // There is no raw_fader in this reply, so there is nothing to turn into decibels and no
    // volume_db may appear in the text checked below.
    logic->replies["set_track_volume"] = Json{{"requested_db", -3.0}, {"sent_value14", 12000}};
    logic->replies["set_track_mute"] = Json{{"mute", true}, {"confirmed", true}};

    // The reply names no track, and the tool does not add the number that was asked for.
    EXPECT_EQ(editing.call("select_track", {{"track_index", 3}, {"daw", "logic"}}), R"({"selected":true})");
    EXPECT_EQ(
        editing.call("track_volume", {{"action", "set"}, {"volume_db", -3}, {"track_index", 1}, {"daw", "logic"}}),
        R"({"requested_db":-3.0,"sent_value14":12000})");
    // The fields come out in alphabetical order, not in the order in which the reply was written
    // above, because a Json object sorts its keys.
    EXPECT_EQ(editing.call("track_mute", {{"action", "set"}, {"mute", true}, {"track_index", 2}, {"daw", "logic"}}),
              R"({"confirmed":true,"mute":true})");
    // The stub knows no get_track_mute, as Logic does not: its error passes unchanged.
    EXPECT_EQ(editing.call("track_mute", {{"action", "get"}, {"track_index", 2}, {"daw", "logic"}}),
              "error: no reply for get_track_mute");

    // The call that found no reply counts too: it was sent before it failed. The count is asserted
    // first because the lines below index into the list.
    ASSERT_EQ(logic->sent.size(), 4u);
    EXPECT_EQ(logic->sent[0].second, at("track", 2));
    // As with Live, both the decibels and the fader position are sent. The decibels are checked
    // exactly, the fader only for being there.
    EXPECT_EQ(logic->sent[1].second->at("volume_db"), -3.0);
    EXPECT_TRUE(logic->sent[1].second->contains("volume"));
    EXPECT_EQ(logic->sent[2].second, with(at("track", 1), {{"mute", true}}));
    // Nothing may reach Live as well: a command sent to both programs would change a set the
    // caller did not mean.
    EXPECT_TRUE(editing.sent().empty());
}

// The fake takes the command and then drops the connection instead of answering, so the caller
// must get an error text and not wait for a reply that never comes.
TEST(TrackTools, ADroppedConnectionReachesTheCaller) {
    Editing editing(registerTrackTools);
    editing.live.setFault("get_track_info", fakelive::Fault{.dropBeforeReply = true});
    const std::string text = editing.call("get_track_info", {{"track_index", 1}});
    // Only the prefix is fixed, because the rest of the text depends on how the loss is noticed;
    // the whole text is printed if the check fails.
    EXPECT_TRUE(text.starts_with("error: ")) << text;
    EXPECT_EQ(editing.live.set().tracks.size(), 3u);
}
