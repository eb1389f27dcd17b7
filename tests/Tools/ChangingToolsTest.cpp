// The tools that delete or overwrite, against fake-live: a negative track number is
// a mistake, never the first track, so the call fails and nothing reaches Live.
// Reading tools keep reading a negative number as the first track.

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"

using namespace melko;
using test::LiveTools;

namespace {

const char* const trackRefusal = "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1";
const char* const clipTrackRefusal = "error: Invalid parameter 'track_index': must be a track number from 1";

LiveTools changingTools() {
    return LiveTools(
        {registerTrackTools, registerClipTools, registerEditTools, registerArrangementTools, registerDeviceTools,
         registerEQ8Tools, registerBrowserTools, registerRoutingTools, registerViewTools},
        LiveTools::Options{});
}

}  // namespace

TEST(ChangingTools, ANegativeTrackNumberIsRefusedAndNothingIsSent) {
    struct Case {
        const char* tool;
        Json args;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"delete_track",
         {{"track_indexes", {-1}}},
         "error: Invalid parameter 'track_indexes': track numbers start at 1, got -1"},
        {"delete_track",
         {{"track_indexes", {2, "-9223372036854775808"}}},
         "error: Invalid parameter 'track_indexes': track numbers start at 1, got -9223372036854775808"},
        {"delete_track",
         {{"track_type", "return"}, {"track_index", -2}},
         "error: Invalid parameter 'track_indexes': track numbers start at 1, got -2"},
        {"set_track_name", {{"track_index", -1}, {"name", "x"}}, trackRefusal},
        {"select_track", {{"track_index", -1}}, trackRefusal},
        {"track_volume", {{"action", "set"}, {"track_index", -1}, {"volume_db", -6}}, trackRefusal},
        {"track_panning", {{"action", "set"}, {"track_index", -1}, {"panning", 0.5}}, trackRefusal},
        {"track_mute",
         {{"action", "set"}, {"track_type", "return"}, {"track_index", -1}, {"mute", true}},
         trackRefusal},
        {"track_solo", {{"action", "set"}, {"track_index", "-3"}, {"solo", true}}, trackRefusal},
        {"track_arm", {{"action", "set"}, {"track_index", -1.5}, {"arm", true}}, trackRefusal},
        {"create_clip", {{"track_index", -1}, {"clip_index", 0}}, clipTrackRefusal},
        {"clip_notes",
         {{"action", "add"}, {"track_index", -1}, {"clip_index", 0}, {"notes", {{{"pitch", 60}}}}},
         clipTrackRefusal},
        {"set_clip_name", {{"track_index", -1}, {"clip_index", 0}, {"name", "x"}}, clipTrackRefusal},
        {"clip_playback", {{"action", "fire"}, {"track_index", -1}, {"clip_index", 0}}, clipTrackRefusal},
        {"clip_active", {{"action", "deactivate"}, {"track_index", -1}, {"clip_index", 0}}, trackRefusal},
        {"quantize_clip", {{"track_index", -1}, {"clip_index", 0}}, trackRefusal},
        {"split_clip", {{"track_index", -1}, {"clip_index", 0}, {"split_time", 2}}, trackRefusal},
        {"freeze_track", {{"track_index", -1}}, trackRefusal},
        {"clip_timing",
         {{"action", "set"}, {"track_index", -1}, {"clip_index", 0}, {"property", "end_time"}, {"value", 8}},
         trackRefusal},
        {"set_device_parameter",
         {{"track_index", -1}, {"device_index", 0}, {"parameter_index", 1}, {"value", 0.5}},
         trackRefusal},
        {"load_device_to_track", {{"track_index", -1}, {"item_uri", "query:Synths#Operator"}}, trackRefusal},
        {"delete_device", {{"track_index", -1}, {"device_index", 0}}, trackRefusal},
        {"set_eq8_band", {{"track_index", -1}, {"device_index", 0}, {"band", 1}, {"gain_db", -3}}, trackRefusal},
        {"load_sample_to_arrangement",
         {{"track_index", -1}, {"position", 0}, {"file_path", "/tmp/a.wav"}},
         trackRefusal},
        {"load_drum_kit", {{"track_index", -1}, {"rack_uri", "r"}, {"kit_path", "k"}}, trackRefusal},
        {"track_send", {{"action", "set"}, {"track_index", -1}, {"send_index", 1}, {"level_db", -6}}, trackRefusal},
        {"track_routing", {{"action", "set"}, {"track_index", -1}, {"output_type", "Master"}}, trackRefusal},
        {"sidechain_routing",
         {{"action", "set"}, {"track_index", -1}, {"device_index", 0}, {"source", "Kick"}},
         trackRefusal},
        {"fold_track", {{"action", "set"}, {"track_index", -1}, {"fold", true}}, trackRefusal},
    };
    LiveTools tools = changingTools();
    const fakelive::LiveSet before = tools.set();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        EXPECT_EQ(tools.call(c.tool, c.args), c.outcome);
        EXPECT_TRUE(tools.sent().empty());
    }
    EXPECT_EQ(tools.set().tracks.size(), before.tracks.size());
    EXPECT_EQ(tools.set().tracks[0].name, before.tracks[0].name);
}

TEST(ChangingTools, ReadingToolsStillReadANegativeNumberAsTheFirstTrack) {
    struct Case {
        const char* tool;
        Json args;
        const char* command;
    };
    const Case cases[] = {
        {"get_track_info", {{"track_index", -1}}, "get_track_info"},
        {"track_volume", {{"action", "get"}, {"track_index", -5}}, "get_track_volume"},
    };
    LiveTools tools = changingTools();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string text = tools.call(c.tool, c.args);
        EXPECT_FALSE(text.starts_with("error")) << text;
        const auto sent = tools.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.command);
        EXPECT_EQ(sent[0].params, (Json{{"track_type", "track"}, {"track_index", 0}}));
    }
}
