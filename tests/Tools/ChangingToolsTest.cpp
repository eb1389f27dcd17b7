// The tools that delete or overwrite, against fake-live: a negative track number is
// a mistake, never the first track, and a negative device, clip or send number never
// the last one (as a script indexing its lists would read it), so the call fails
// and nothing reaches Live. Reading tools keep passing what they are given.

#include <limits>

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"

using namespace melko;
using test::LiveTools;

namespace {

// Feeds tables of arguments to the tools and compares the returned text, the commands sent and,
// for the larger tables, a snapshot of the set taken before and after. Tools that change something
// must refuse a bad number before any command goes out, while tools that read turn a negative
// track into the first one and pass other negative numbers on. One set of tools serves a whole
// table, so a change let through by an early case would still show at the end. Some tables are
// followed by valid calls, which show that the same tools do work when the numbers are right.
const char* const trackRefusal = "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1";
// The tools that create, name, play or add notes to a clip don't offer the master, so their text
// differs. The clip tools for quantizing, splitting, timing and activating use the general text
// above, and a case that expects the wrong one of the two fails.
const char* const clipTrackRefusal = "error: Invalid parameter 'track_index': must be a track number from 1";

LiveTools changingTools() {
    // A script that indexes lists: -1 would be the last device, clip or send.
    fakelive::LiveSet set = fakelive::LiveSet::demo();
    set.listIndexed = true;
    // A tool named in a table must come from one of these groups, so a case for a tool from
    // another group needs its register function added here. The set is moved into the options, and
    // tests read it back through set().
    return LiveTools(
        {registerTrackTools, registerClipTools, registerEditTools, registerArrangementTools, registerDeviceTools,
         registerEQ8Tools, registerBrowserTools, registerRoutingTools, registerViewTools, registerAudioTools},
        LiveTools::Options{.set = std::move(set)});
}

// What the changing tools could touch: each track's devices (with their parameters
// and sidechain), Session and arrangement clips and sends.
Json contents(const fakelive::LiveSet& set) {
    // Plain JSON lets two moments be compared with a single ==, and a mismatch prints both sides.
    // Only what is collected here can make two snapshots differ, so a tool that changes something
    // else needs its field added.
    Json tracks = Json::array();
    auto add = [&](const fakelive::LiveTrack& track) {
        Json devices = Json::array();
        for (const auto& device : track.devices) {
            Json parameters = Json::array();
            // Values go in by position without their names, which is enough because both snapshots
            // are taken from the same set.
            for (const auto& p : device.parameters) parameters.push_back(p.value);
            // Chains are counted, not described, so a changed parameter inside a chain wouldn't
            // show here. For those cases the check that nothing was sent is what counts.
            devices.push_back({device.name, parameters, device.sidechainSource, device.chains.size()});
        }
        Json clips = Json::object();
        // The slot number is the key, as text because JSON keys are strings. A clip that moved to
        // another slot therefore makes a difference even if its content is the same.
        for (const auto& [slot, clip] : track.clips)
            clips[std::to_string(slot)] = {clip.name, clip.notes, clip.active, clip.playing, clip.length};
        // Start and end are included so that a split or a new end time shows up, not just a clip
        // that was added or removed.
        Json arrangement = Json::array();
        for (const auto& clip : track.arrangementClips)
            arrangement.push_back({clip.name, clip.start, clip.end, clip.active, clip.notes});
        tracks.push_back({track.name, devices, clips, arrangement, track.sends});
    };
    // Return tracks follow the normal ones in one flat list, so a track added or removed shifts
    // the entries and shows as a difference.
    for (const auto& track : set.tracks) add(track);
    for (const auto& track : set.returnTracks) add(track);
    return tracks;
}

}  // namespace

TEST(ChangingTools, ANegativeTrackNumberIsRefusedAndNothingIsSent) {
    struct Case {
        const char* tool;
        Json args;
        std::string outcome;
    };
    // One bad entry refuses a whole delete_track list: in {2, "-9223372036854775808"} track 2 must
    // not be deleted first. A single track_index is reported under 'track_indexes' too. Numbers
    // given as text ("-3") or as a fraction (-1.5) are refused like whole ones.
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
        {"track_routing", {{"action", "set"}, {"track_index", -1}, {"routing_type", "Master"}}, trackRefusal},
        {"sidechain_routing",
         {{"action", "set"}, {"track_index", -1}, {"device_index", 0}, {"source", "Kick"}},
         trackRefusal},
        {"fold_track", {{"action", "set"}, {"track_index", -1}, {"fold", true}}, trackRefusal},
    };
    LiveTools tools = changingTools();
    // This is a copy, so it keeps the state from before the calls whatever happens to the set.
    const fakelive::LiveSet before = tools.set();
    for (const Case& c : cases) {
        // The tool's name alone wouldn't tell the cases apart, since several use the same tool
        // with other arguments.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        EXPECT_EQ(tools.call(c.tool, c.args), c.outcome);
        // The text alone could also be an error that came back from Live. The empty record shows
        // that the tool refused by itself.
        EXPECT_TRUE(tools.sent().empty());
    }
    // An equal count shows that no track was deleted, and the unchanged first name shows that
    // set_track_name with -1 didn't fall on track 1.
    EXPECT_EQ(tools.set().tracks.size(), before.tracks.size());
    EXPECT_EQ(tools.set().tracks[0].name, before.tracks[0].name);
}

TEST(ChangingTools, ANegativeDeviceClipOrSendNumberIsRefusedAndNothingIsSent) {
    // Subtracting 1 from this number overflows, so a tool that counts from 1 has to check the
    // range before it shifts the number to count from 0.
    const Json lowest = std::numeric_limits<std::int64_t>::min();
    const std::string device = "error: Invalid parameter 'device_index': must be a device index from 0";
    const std::string clip = "error: Invalid parameter 'clip_index': must be a clip index from 0";
    const std::string send = "error: Invalid parameter 'send_index': sends are numbered from 1 (1=A, 2=B)";
    struct Case {
        const char* tool;
        Json args;
        std::string outcome;
    };
    std::vector<Case> cases;
    // Each with -1, the last entry of a list, and the lowest 64-bit number.
    for (const Json& n : {Json(-1), lowest}) {
        // The other indexes in each case are at or above their lowest allowed number, so only n
        // can cause the refusal. That is why chain_device_index is tried with chain_index 0: a bad
        // chain would be reported in its place. The table is rebuilt for each n because the
        // arguments hold its value.
        const std::vector<Case> withN = {
            {"delete_device", {{"track_index", 2}, {"device_index", n}}, device},
            {"set_device_parameter",
             {{"track_index", 2}, {"device_index", n}, {"parameter_index", 1}, {"value", 0.5}},
             device},
            {"set_device_parameter",
             {{"track_index", 1}, {"device_index", 0}, {"chain_index", n}, {"parameter_index", 0}, {"value", 0.5}},
             "error: Invalid parameter 'chain_index': must be a chain index from 0"},
            {"set_device_parameter",
             {{"track_index", 1},
              {"device_index", 0},
              {"chain_index", 0},
              {"chain_device_index", n},
              {"parameter_index", 0},
              {"value", 0.5}},
             "error: Invalid parameter 'chain_device_index': must be a device index from 0"},
            {"set_eq8_band", {{"track_index", 2}, {"device_index", n}, {"band", 1}, {"gain_db", -3}}, device},
            {"sidechain_routing",
             {{"action", "set"}, {"track_index", 3}, {"device_index", n}, {"source", "Drums"}},
             device},
            {"create_clip", {{"track_index", 1}, {"clip_index", n}}, clip},
            {"clip_notes",
             {{"action", "add"}, {"track_index", 1}, {"clip_index", n}, {"notes", {{{"pitch", 60}}}}},
             clip},
            {"set_clip_name", {{"track_index", 1}, {"clip_index", n}, {"name", "x"}}, clip},
            {"clip_playback", {{"action", "fire"}, {"track_index", 1}, {"clip_index", n}}, clip},
            {"clip_active", {{"action", "deactivate"}, {"track_index", 1}, {"clip_index", n}}, clip},
            {"clip_active",
             {{"action", "deactivate"}, {"track_index", 1}, {"clip_index", n}, {"is_arrangement", true}},
             clip},
            {"quantize_clip", {{"track_index", 1}, {"clip_index", n}}, clip},
            {"split_clip", {{"track_index", 1}, {"clip_index", n}, {"split_time", 20}}, clip},
            {"clip_timing",
             {{"action", "set"}, {"track_index", 1}, {"clip_index", n}, {"property", "end_time"}, {"value", 40}},
             clip},
            {"track_send", {{"action", "set"}, {"track_index", 1}, {"send_index", n}, {"level_db", -6}}, send},
            {"load_device",
             {{"category", "audio_effect"}, {"name", "EQ Eight"}, {"track_index", n}},
             "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1"},
            {"load_device",
             {{"category", "instrument"}, {"name", "Operator"}, {"track_index", n}},
             "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1"},
        };
        cases.insert(cases.end(), withN.begin(), withN.end());
    }
    // Sends count from 1: a 0 would go out as -1.
    cases.push_back({"track_send", {{"action", "set"}, {"track_index", 1}, {"send_index", 0}, {"level_db", -6}}, send});
    // A 0 given as text must be refused as well, so the range check has to come after text is
    // turned into a number.
    cases.push_back(
        {"track_send", {{"action", "set"}, {"track_index", 1}, {"send_index", "0"}, {"level_db", -6}}, send});

    LiveTools tools = changingTools();
    const Json before = contents(tools.set());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        EXPECT_EQ(tools.call(c.tool, c.args), c.outcome);
        EXPECT_TRUE(tools.sent().empty());
    }
    // One comparison after the whole table is enough, because a change made by any case would
    // still be there.
    EXPECT_EQ(contents(tools.set()), before);

    // Send 1 is A: the first return track's send, and only that one.
    EXPECT_EQ(tools.call("track_send", {{"action", "set"}, {"track_index", 1}, {"send_index", 1}, {"level_db", 0}}),
              R"({"level_db":0.0,"name":"A-Reverb","raw_value":0.85,"send_index":1})");
    // A level of 0 dB is stored as 0.85. Send number 1 lands in slot 0 while slot 1 stays at 0.0,
    // so the number is shifted exactly once, and the reply above gives it back as 1.
    EXPECT_EQ(tools.set().tracks[0].sends, (std::vector<double>{0.85, 0.0}));
}

// Dropped as absent, an index given but unreadable would change the default target:
// the outer Rack's parameter for a chain's, the first track or the master for a track.
TEST(ChangingTools, AnIndexGivenButUnreadableIsRefusedAndNothingIsSent) {
    const std::string chain = "error: Invalid parameter 'chain_index': must be a chain index from 0";
    const std::string track = "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1";
    struct Case {
        const char* tool;
        Json args;
        std::string outcome;
    };
    std::vector<Case> cases;
    // A valid call that the cases copy before they change a key, so it stays intact and can be
    // sent as it is at the end.
    const Json setParameter = {{"track_index", 1}, {"device_index", 0}, {"parameter_index", 0}, {"value", 0.5}};
    // Each value is paired with the way the refusal prints it, which is its JSON form: the string
    // x keeps its quotes, and 1e300 reads 1e+300.
    for (const auto& entry : std::vector<std::pair<Json, std::string>>{
             {1e300, "1e+300"}, {nullptr, "null"}, {"x", R"("x")"}, {{1}, "[1]"}, {Json::object(), "{}"}}) {
        const Json& given = entry.first;
        const std::string& shown = entry.second;
        // A number past 64 bits is out of range, whatever the key must be.
        const auto refused = [&given, &shown](const std::string& key, const std::string& mustBe) {
            // Of the five values only 1e300 is a number, and for chain_index it gives "chain_index
            // 1e+300 is out of range". The others name the rule and the value, as in "must be a
            // chain index from 0, got null".
            if (given.is_number())
                return "error: Invalid parameter '" + key + "': " + key + " " + shown + " is out of range";
            return "error: Invalid parameter '" + key + "': " + mustBe + ", got " + shown;
        };
        Json args = setParameter;
        args["chain_index"] = given;
        cases.push_back({"set_device_parameter", args, refused("chain_index", "must be a chain index from 0")});
        args = setParameter;
        // The chain itself is valid here, so the refusal has to be about the device inside it.
        args["chain_index"] = 0;
        args["chain_device_index"] = given;
        cases.push_back({"set_device_parameter", args, refused("chain_device_index", "must be a device index from 0")});
        args = setParameter;
        args["parameter_index"] = given;
        // A name that could select the parameter is given too. The unreadable index must still be
        // refused and not passed over in favour of the name.
        args["parameter_name"] = "Macro 1";
        cases.push_back({"set_device_parameter", args, refused("parameter_index", "must be a parameter index from 0")});
        cases.push_back({"load_melko_to_track",
                         {{"track_index", given}},
                         refused("track_index", "must be 0 (master) or a track number from 1")});
        cases.push_back({"delete_device",
                         {{"track_index", 2}, {"device_index", given}},
                         refused("device_index", "must be a device index from 0")});
        cases.push_back({"track_send",
                         {{"action", "set"}, {"track_index", 1}, {"send_index", given}, {"level_db", -6}},
                         refused("send_index", "sends are numbered from 1 (1=A, 2=B)")});
        // Read as absent, the position would append the track instead of placing it.
        for (const char* type : {"midi", "audio"})
            cases.push_back({"create_track",
                             {{"type", type}, {"index", given}},
                             refused("index", "must be a position from 1 (-1 for the end)")});
    }
    // A negative number is a mistake, as for load_device, never the first track.
    for (const Json& negative : {Json(-1), Json(std::numeric_limits<std::int64_t>::min()), Json("-1"), Json(-1.5)}) {
        // These values can be read as numbers, so the text has no "got" part, unlike that for the
        // unreadable ones. Text and fractions are treated like whole numbers.
        cases.push_back({"load_melko_to_track", {{"track_index", negative}}, track});
        // The refusal is the same for return tracks, including its mention of the master.
        cases.push_back({"load_melko_to_track", {{"track_type", "return"}, {"track_index", negative}}, track});
    }

    LiveTools tools = changingTools();
    const Json before = contents(tools.set());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        EXPECT_EQ(tools.call(c.tool, c.args), c.outcome);
        EXPECT_TRUE(tools.sent().empty());
    }
    EXPECT_EQ(contents(tools.set()), before);

    // The analyzer's track is required, as its schema says: never the master by default.
    EXPECT_EQ(tools.call("load_melko_to_track"), "error: Missing required parameter: track_index");
    EXPECT_TRUE(tools.sent().empty());
    // Absent keeps its reading where it may: no chain for a parameter.
    tools.call("load_melko_to_track", {{"track_index", 2}});
    // ASSERT stops the test here if nothing was sent, since the next line reads the first entry.
    // Track 2 then goes out as index 1.
    ASSERT_EQ(tools.sent("load_melko_to_track").size(), 1u);
    EXPECT_EQ(tools.sent("load_melko_to_track")[0].params, (Json{{"track_type", "track"}, {"track_index", 1}}));
    tools.call("set_device_parameter", setParameter);
    ASSERT_EQ(tools.sent("set_device_parameter").size(), 1u);
    // The key has to be missing altogether. A default of 0 would name the first chain and so
    // change the target.
    EXPECT_FALSE(tools.sent("set_device_parameter")[0].params->contains("chain_index"));
}

TEST(ChangingTools, ReadingToolsStillReadANegativeNumberAsTheFirstTrack) {
    struct Case {
        const char* tool;
        Json args;
        const char* command;
    };
    // Both -1 and -5 must end up as index 0, so the number is raised to the first track and not
    // just shifted by one.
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
        // Exactly one command is expected in each round although the tools are shared, so sent()
        // has to cover the latest call only.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.command);
        EXPECT_EQ(sent[0].params, (Json{{"track_type", "track"}, {"track_index", 0}}));
    }
}

TEST(ChangingTools, ReadingToolsPassANegativeDeviceClipOrSendNumberOn) {
    struct Case {
        const char* tool;
        Json args;
        const char* command;
        const char* key;
        // The index expected in the command, which can differ from the one given: devices and
        // clips already count from 0 and pass unchanged, while sends count from 1, so 0 goes out
        // as -1.
        int sentIndex;
    };
    // The command is listed apart from the tool because the two can differ: get_eq8_settings asks
    // for get_device_parameters.
    const Case cases[] = {
        {"get_device_parameters",
         {{"track_index", 2}, {"device_index", -1}},
         "get_device_parameters",
         "device_index",
         -1},
        {"get_eq8_settings", {{"track_index", 2}, {"device_index", -1}}, "get_device_parameters", "device_index", -1},
        {"sidechain_routing",
         {{"action", "get"}, {"track_index", 3}, {"device_index", -1}},
         "sidechain_routing",
         "device_index",
         -1},
        {"clip_notes", {{"action", "get"}, {"track_index", 1}, {"clip_index", -1}}, "get_clip_notes", "clip_index", -1},
        {"clip_timing", {{"action", "get"}, {"track_index", 1}, {"clip_index", -1}}, "clip_timing", "clip_index", -1},
        {"track_send", {{"action", "get"}, {"track_index", 1}, {"send_index", 0}}, "track_send", "send_index", -1},
    };
    LiveTools tools = changingTools();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // The answer isn't looked at, since this test is only about the number that goes out.
        tools.call(c.tool, c.args);
        const auto sent = tools.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.command);
        // The parameters are optional in the record, so they are checked before the next line
        // dereferences them.
        ASSERT_TRUE(sent[0].params);
        EXPECT_EQ((*sent[0].params)[c.key], c.sentIndex);
    }
}
