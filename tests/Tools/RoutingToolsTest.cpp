// The routing tools against fake-live: sends in dB, routing by name, and the
// sidechain source through Live's API or, for a device only Live's window
// reaches, through the scripted window.

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"
#include "common/MacOSWords.h"
#include "Platform/ScriptRunner.h"
#include "Tools/FaderConversion.h"
#include "Tools/Routing/SidechainScript.h"
#include "Tools/ToolFailure.h"

using namespace melko;

namespace {

// Builds the command Live should receive, counting from zero where the tools count from one: track
// 2, send 1 in a call is track_index 1, send_index 0 here. The optional fields are left out when
// not given, since the comparison would notice an extra key.
Json sendCommand(const std::string& action, int track, std::optional<int> send = std::nullopt,
                 std::optional<double> raw = std::nullopt) {
    Json params = {{"action", action}, {"track_type", "track"}, {"track_index", track}};
    if (send) params["send_index"] = *send;
    if (raw) params["raw_value"] = *raw;
    return params;
}

}  // namespace

// Runs one table of calls against one set. Refusals decided by the tool must send nothing, while
// those decided by Live come back in Live's own words.
TEST(RoutingTools, SendsAreNumberedFromOneAndLevelsTravelAsFaderValues) {
    test::LiveTools tools(registerRoutingTools);
    const std::string missing = "error: Missing required parameter: ";
    // Each row holds the tool, its arguments, the command and parameters Live should get, and the
    // text returned; nullopt twice means that nothing is sent. The rows share one set, so order
    // matters: the first expects an untouched send at 0.0, and the listing expects the 0.85 and
    // 1.0 that the two rows before it stored. On the fader scale 0 dB is 0.85 and the top, 1.0, is
    // 6 dB, so a request for 10 dB is held at 1.0 and answered as 6.0.
    const std::vector<test::ToolCase> cases = {
        {"track_send",
         {{"action", "get"}, {"track_index", 2}, {"send_index", 1}},
         "track_send",
         sendCommand("get", 1, 0),
         R"({"level_db":"-inf","name":"A-Reverb","raw_value":0.0,"send_index":1})"},
        {"track_send",
         {{"action", "set"}, {"track_index", 2}, {"send_index", 1}, {"level_db", 0}},
         "track_send",
         sendCommand("set", 1, 0, 0.85),
         R"({"level_db":0.0,"name":"A-Reverb","raw_value":0.85,"send_index":1})"},
        {"track_send",
         {{"action", "set"}, {"track_index", 2}, {"send_index", "2"}, {"level_db", 10}},
         "track_send",
         sendCommand("set", 1, 1, 1.0),
         R"({"level_db":6.0,"name":"B-Delay","raw_value":1.0,"send_index":2})"},
        // The listing names each send by the number set takes.
        {"track_send",
         {{"action", "get"}, {"track_index", 2}},
         "track_send",
         sendCommand("get", 1),
         R"({"sends":[{"level_db":0.0,"name":"A-Reverb","raw_value":0.85,"send_index":1},)"
         R"({"level_db":6.0,"name":"B-Delay","raw_value":1.0,"send_index":2}]})"},
        {"track_send",
         {{"action", "set"}, {"track_index", 3}, {"send_index", 1}, {"level_db", "-12"}},
         "track_send",
         sendCommand("set", 2, 0, dbToFader(-12.0)),
         Json{{"level_db", *faderToDb(dbToFader(-12.0))},
              {"name", "A-Reverb"},
              {"raw_value", dbToFader(-12.0)},
              {"send_index", 1}}
             .dump()},
        // Silence, which JSON has no number for, as text in any case.
        {"track_send",
         {{"action", "set"}, {"track_index", 1}, {"send_index", 2}, {"level_db", "-INF"}},
         "track_send",
         sendCommand("set", 0, 1, 0.0),
         R"({"level_db":"-inf","name":"B-Delay","raw_value":0.0,"send_index":2})"},
        // Refused here: nothing reaches Live.
        {"track_send",
         {{"action", "set"}, {"track_index", 2}, {"send_index", 1}},
         std::nullopt,
         std::nullopt,
         missing + "level_db"},
        {"track_send",
         {{"action", "set"}, {"track_index", 2}, {"level_db", 0}},
         std::nullopt,
         std::nullopt,
         missing + "send_index"},
        {"track_send",
         {{"action", "set"}, {"send_index", 1}, {"level_db", 0}},
         std::nullopt,
         std::nullopt,
         missing + "track_index"},
        {"track_send",
         {{"action", "set"}, {"track_index", 2}, {"send_index", 1}, {"level_db", "loud"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'level_db': must be a level in dB (-inf for silence), got \"loud\""},
        {"track_send",
         {{"action", "set"}, {"track_index", 2}, {"send_index", 1}, {"level_db", "inf"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'level_db': must be a level in dB (-inf for silence)"},
        {"track_send",
         {{"action", "Get"}, {"track_index", 2}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
        {"track_send", {{"track_index", 2}}, std::nullopt, std::nullopt, missing + "action"},
        // Refused by Live, and passed on as Live said it.
        {"track_send",
         {{"action", "get"}, {"track_index", 2}, {"send_index", 0}},
         "track_send",
         sendCommand("get", 1, -1),
         "error: [INVALID_SEND_INDEX] Send index -1 out of range. Guidance: The set has 2 "
         "return tracks"},
        {"track_send",
         {{"action", "get"}},
         "track_send",
         Json{{"action", "get"}, {"track_type", "master"}, {"track_index", 0}},
         "error: [INVALID_TRACK] The master track has no sends"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    // Track 2 still holds what its two successful calls set, so none of the refused calls after
    // them got through.
    EXPECT_EQ(tools.set().tracks[1].sends, (std::vector<double>{0.85, 1.0}));
    // Only the first send of track 3 was set; the second keeps its starting value.
    EXPECT_EQ(tools.set().tracks[2].sends, (std::vector<double>{dbToFader(-12.0), 0.0}));
}

TEST(RoutingTools, SendLevelsAreAddedToNumericRawValuesOnly) {
    test::LiveTools tools(registerRoutingTools);
    // Replaces the fake's own handler with a fixed reply, to feed the tool shapes that the fake
    // set would not give. The four sends are a number, a text, an entry without a value, and a
    // whole number.
    tools.live.addCommand("track_send", [](fakelive::FakeLive&, const Json&) {
        return Json{
            {"raw_value", 0.85},
            {"sends",
             Json::array({{{"raw_value", 0.0}}, {{"raw_value", "x"}}, {{"name", "none"}}, {{"raw_value", 1}}})}};
    });
    // Sends listed without their number are named by their place in the list.
    EXPECT_EQ(tools.call("track_send", {{"action", "get"}, {"track_index", 1}}),
              R"({"level_db":0.0,"raw_value":0.85,"sends":[{"level_db":"-inf","raw_value":0.0,"send_index":1},)"
              R"({"raw_value":"x","send_index":2},{"name":"none","send_index":3},)"
              R"({"level_db":6.0,"raw_value":1.0,"send_index":4}]})");
    // A list that is not all objects is left as it is.
    tools.live.addCommand("track_send", [](fakelive::FakeLive&, const Json&) {
        // The 3 is not an object, and that one element stops the whole list from being processed.
        return Json{{"sends", Json::array({{{"raw_value", 0.0}}, 3})}};
    });
    // The first entry gets neither a level nor a number, although it would have qualified in a
    // list of objects.
    EXPECT_EQ(tools.call("track_send", {{"action", "get"}, {"track_index", 1}}), R"({"sends":[{"raw_value":0},3]})");
}

// The rows build on each other: a routing chosen in one is what a later one reads back, and a
// refused name must leave it in place.
TEST(RoutingTools, RoutingIsChosenByNameFromWhatGetReports) {
    test::LiveTools tools(registerRoutingTools);
    // What a set on tool track 3 sends at the least. The third track, Vocals, is index 2 on Live's
    // side.
    const Json vocals = {{"action", "set"}, {"track_type", "track"}, {"track_index", 2}};
    // Takes the base by value, so adding fields for one row does not leak into the next.
    const auto with = [](Json params, const Json& more) {
        params.update(more);
        return params;
    };
    // What Vocals can take as input. The other regular tracks are offered, the track itself is
    // not.
    const Json inputTypes = {"Ext. In", "Resampling", "No Input", "Drums", "Bass"};
    // Builds the whole answer, with the track fixed at the tool's number 3. The type and channel
    // lists are passed in, because the channels on offer depend on the type chosen.
    const auto routing = [&](const std::string& target, const std::string& type, const std::string& channel,
                             const Json& types, const Json& channels) {
        return Json{{"available_routing_channels", channels},
                    {"available_routing_types", types},
                    {"routing_channel", channel},
                    {"routing_type", type},
                    {"target", target},
                    {"track_index", 3},
                    {"track_type", "track"}}
            .dump();
    };
    // The points at which another track or a return can be tapped. They replace the numbered
    // inputs of "Ext. In" as soon as the type is a track.
    const Json trackChannels = {"Pre FX", "Post FX", "Post Mixer"};
    // Choosing Drums alone lands on its first channel, Pre FX; naming Post Mixer as well selects
    // that. With routing_type 5 the value is dropped, so the set carries no change and returns the
    // current Drums and Post Mixer. A get leaves out a routing_type it was given, so asking with
    // "Bass" changes nothing. When no target is given none is sent, and the answer is about the
    // input.
    const std::vector<test::ToolCase> cases = {
        {"track_routing",
         {{"action", "get"}, {"track_index", 3}},
         "track_routing",
         Json{{"action", "get"}, {"track_type", "track"}, {"track_index", 2}},
         routing("input", "Ext. In", "1/2", inputTypes, {"1/2", "1", "2", "3/4", "3", "4"})},
        {"track_routing",
         {{"action", "set"}, {"track_index", 3}, {"routing_type", "Drums"}},
         "track_routing",
         with(vocals, {{"routing_type", "Drums"}}),
         routing("input", "Drums", "Pre FX", inputTypes, trackChannels)},
        {"track_routing",
         {{"action", "set"}, {"track_index", 3}, {"routing_type", "Drums"}, {"routing_channel", "Post Mixer"}},
         "track_routing",
         with(vocals, {{"routing_type", "Drums"}, {"routing_channel", "Post Mixer"}}),
         routing("input", "Drums", "Post Mixer", inputTypes, trackChannels)},
        // A name that is not offered is refused and changes nothing.
        {"track_routing",
         {{"action", "set"}, {"track_index", 3}, {"routing_type", "Nope"}},
         "track_routing",
         with(vocals, {{"routing_type", "Nope"}}),
         "error: [INVALID_ROUTING] Unknown routing type 'Nope'. Guidance: Available: Ext. In, Resampling, No Input, "
         "Drums, Bass"},
        // Only strings travel; anything else in "target" goes as it is, for Live to judge.
        {"track_routing",
         {{"action", "set"}, {"track_index", 3}, {"routing_type", 5}},
         "track_routing",
         vocals,
         routing("input", "Drums", "Post Mixer", inputTypes, trackChannels)},
        {"track_routing",
         {{"action", "set"}, {"track_index", 3}, {"target", "sideways"}},
         "track_routing",
         with(vocals, {{"target", "sideways"}}),
         "error: [INVALID_PARAMETER] target must be 'input' or 'output'"},
        {"track_routing",
         {{"action", "set"}, {"track_index", 3}, {"target", "output"}, {"routing_type", "B-Delay"}},
         "track_routing",
         with(vocals, {{"target", "output"}, {"routing_type", "B-Delay"}}),
         routing("output", "B-Delay", "Pre FX", {"Master", "Sends Only", "A-Reverb", "B-Delay"}, trackChannels)},
        {"track_routing",
         {{"action", "get"}, {"track_index", 3}, {"routing_type", "Bass"}},
         "track_routing",
         Json{{"action", "get"}, {"track_type", "track"}, {"track_index", 2}},
         routing("input", "Drums", "Post Mixer", inputTypes, trackChannels)},
        {"track_routing",
         {{"action", "set"}, {"routing_type", "Drums"}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: track_index"},
        {"track_routing",
         {{"action", "sett"}, {"track_index", 3}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    const auto& track = tools.set().tracks[2];
    EXPECT_EQ(track.inputRoutingType, "Drums");
    EXPECT_EQ(track.inputRoutingChannel, "Post Mixer");
    // Setting the output left the input routing above as it was: each target keeps its own type
    // and channel.
    EXPECT_EQ(track.outputRoutingType, "B-Delay");
}

// Here Live itself answers with routing_method "api", so the script runner must stay unused from
// the first row to the last.
TEST(RoutingTools, ASidechainLiveReachesIsSetThroughTheApi) {
    test::LiveTools tools(registerRoutingTools);
    // Present only to record: an empty result is ready for any script, and the test ends by
    // checking that none was run.
    auto scripts = std::make_shared<ScriptedScriptRunner>([](const std::string&) { return ScriptResult{}; });
    tools.registry->context().scriptRunner = scripts;
    // Only the track number is shifted. device_index counts from zero in the tool's arguments too,
    // so 0 stays 0.
    const Json compressor = {{"track_type", "track"}, {"track_index", 2}, {"device_index", 0}};
    const auto with = [&](const Json& more) {
        Json params = compressor;
        params.update(more);
        return params;
    };
    // The lists and the device are the same in each answer; only the selected source and channel
    // vary between rows.
    const auto answer = [](const std::string& source, const std::string& channel) {
        return Json{{"available_input_channels", {"Pre FX", "Post FX", "Post Mixer"}},
                    {"available_input_routings", {"No Input", "Drums", "Bass", "A-Reverb", "B-Delay"}},
                    {"device_index", 0},
                    {"device_name", "Compressor"},
                    {"routing_method", "api"},
                    {"selected_input_channel", channel},
                    {"selected_input_routing", source}}
            .dump();
    };
    // A device_index given as "0" travels as a number, and a channel that is not text, like 2, is
    // left out. A missing device_index is reported ahead of a bad action, as the first "flip" row
    // shows, and a set without a source or a track is refused before Live is asked.
    const std::vector<test::ToolCase> cases = {
        {"sidechain_routing",
         {{"action", "get"}, {"track_index", 3}, {"device_index", 0}},
         "sidechain_routing",
         with({{"action", "get"}}),
         answer("No Input", "Post FX")},
        {"sidechain_routing",
         {{"action", "set"}, {"track_index", 3}, {"device_index", "0"}, {"source", "Drums"}, {"channel", "Pre FX"}},
         "sidechain_routing",
         with({{"action", "set"}, {"source", "Drums"}, {"channel", "Pre FX"}}),
         answer("Drums", "Pre FX")},
        {"sidechain_routing",
         {{"action", "set"}, {"track_index", 3}, {"device_index", 0}, {"source", "Bass"}, {"channel", 2}},
         "sidechain_routing",
         with({{"action", "set"}, {"source", "Bass"}}),
         answer("Bass", "Pre FX")},
        {"sidechain_routing",
         {{"action", "set"}, {"track_index", 3}, {"device_index", 0}, {"source", "Kick"}},
         "sidechain_routing",
         with({{"action", "set"}, {"source", "Kick"}}),
         "error: [INVALID_ROUTING] Unknown sidechain source 'Kick'. Guidance: Available: No Input, Drums, Bass, "
         "A-Reverb, B-Delay"},
        {"sidechain_routing",
         {{"action", "get"}, {"track_index", 1}, {"device_index", 0}},
         "sidechain_routing",
         Json{{"action", "get"}, {"track_type", "track"}, {"track_index", 0}, {"device_index", 0}},
         "error: [NO_SIDECHAIN] Device 'Drum Rack' has no sidechain input"},
        {"sidechain_routing",
         {{"action", "flip"}, {"track_index", 3}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: device_index"},
        {"sidechain_routing",
         {{"action", "flip"}, {"track_index", 3}, {"device_index", 0}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
        {"sidechain_routing",
         {{"action", "set"}, {"track_index", 3}, {"device_index", 0}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: source"},
        {"sidechain_routing",
         {{"action", "set"}, {"device_index", 0}, {"source", "Drums"}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: track_index"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    // Bass was the last source accepted. The later request for "Kick" was refused by Live and did
    // not disturb it.
    EXPECT_EQ(tools.set().tracks[2].devices[0].sidechainSource, "Bass");
    EXPECT_EQ(tools.set().tracks[2].devices[0].sidechainChannel, "Pre FX");
    // Even the errors Live returned did not make the tool fall back to the window.
    EXPECT_TRUE(scripts->scripts().empty());
}

namespace {

// The set with a Glue Compressor on Drums (device 1) that only Live's window reaches.
fakelive::LiveSet withWindowOnlySidechain(const std::string& name) {
    // Starts from a fresh demo set, so a test may alter its copy freely.
    fakelive::LiveSet set = fakelive::LiveSet::demo();
    fakelive::LiveDevice glue{name, "GlueCompressor", "audio_effect", {}};
    glue.hasSidechain = true;
    // With this flag the fake reports the sidechain as out of the API's reach, which is what makes
    // the tool turn to a script.
    glue.sidechainOnlyInWindow = true;
    // Drums already holds its Drum Rack at index 0, so the new device is index 1, the number the
    // tests below pass.
    set.tracks[0].devices.push_back(glue);
    return set;
}

// One pretended script run and what the tool must make of it. The result may be text or a thrown
// failure, and both are kept as one string so that a single comparison serves.
struct WindowCase {
    std::string action;
    ScriptResult run;
    std::string outcome;  // the tool's text, or "FAILED " and its failure's what()
};

}  // namespace

TEST(RoutingTools, ASidechainOnlyTheWindowReachesRunsTheScriptAndParsesWhatItSays) {
    const std::string name = "Glue Compressor";
    test::LiveTools tools(registerRoutingTools, withWindowOnlySidechain(name));
    ScriptResult next;
    // The runner reads "next" through a reference at the moment of the call, so one runner serves
    // all rows. The variable has to be filled before the tool is executed.
    auto scripts = std::make_shared<ScriptedScriptRunner>([&next](const std::string&) { return next; });
    tools.registry->context().scriptRunner = scripts;
    // A run that started, ended with exit code 0 and wrote only to its output.
    const auto ok = [](std::string output) { return ScriptResult{true, "", 0, std::move(output), ""}; };
    const std::string device = R"("device_index":1,"device_name":"Glue Compressor",)";
    // The expected answer to a get. The list is handed over as ready JSON text so that it can be
    // empty, and the current source goes between quotes.
    const auto got = [&](const std::string& list, const std::string& current) {
        return R"({"available_input_routings":)" + list + "," + device +
               R"("routing_method":"accessibility","selected_input_routing":")" + current + R"("})";
    };
    // A get's output is the current source, then "||", then the choices split by "|": "Kick||No
    // Input|✔ Kick|Snare" gives Kick and three names, with the check mark and the line end
    // removed. Without "||" the trimmed text is the source and the list is empty; bytes that are
    // not valid UTF-8 give neither. For a set, what follows "ok:" is taken as the selected source,
    // so "2-Kick" is reported although "Kick" was asked for. An "error:" output fails even with
    // exit code 0.
    const std::vector<WindowCase> cases = {
        {"get", ok("Kick||No Input|\u2714 Kick|Snare\n"), got(R"(["No Input","Kick","Snare"])", "Kick")},
        {"get", ok("  No Input \n"), got("[]", "No Input")},
        {"get", ok("\xff\xfe||a|b"), got("[]", "")},
        {"get", ScriptResult{true, "", 1, "", "  execution error: Can't get group \"Device Detail\". (-1728)\n"},
         R"x(FAILED {"error": "Accessibility sidechain get failed: error: execution error: Can't get group )x"
         R"x(\"Device Detail\". (-1728)"})x"},
        {"get", ScriptResult{false, "could not start osascript", -1, "", ""},
         R"(FAILED {"error": "Accessibility sidechain get failed: error: could not start osascript"})"},
        {"set", ok("ok:2-Kick"),
         "{" + device + R"("routing_method":"accessibility","selected_input_routing":"2-Kick"})"},
        {"set", ok("error: source not found"),
         R"(FAILED {"error": "Accessibility sidechain set failed: error: source not found"})"},
        {"set", ScriptResult{true, "", -1, "", "osascript timed out and was stopped"},
         R"(FAILED {"error": "Accessibility sidechain set failed: error: osascript timed out and was stopped"})"},
        {"set", ScriptResult{false, "could not start osascript", -1, "", ""},
         R"(FAILED {"error": "Accessibility sidechain set failed: error: could not start osascript"})"},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.action + " " + c.run.output + c.run.errorOutput);
        // Must come before execute, which runs the script and reads this result.
        next = c.run;
        Json args = {{"action", c.action}, {"track_index", 1}, {"device_index", 1}};
        if (c.action == "set") args["source"] = "Kick";
        std::string text;
        // Goes to the registry directly, because a failed script surfaces as a ToolFailure whose
        // exact text and message are both checked.
        try {
            text = test::run(tools.registry->execute("sidechain_routing", args));
        } catch (const ToolFailure& failure) {
            text = std::string("FAILED ") + failure.what();
            // The exception's text is a JSON object with the message as its one entry. Parsing it
            // proves that quotes inside, as in the "Device Detail" row, were escaped.
            EXPECT_EQ(Json::parse(failure.what()), (Json{{"error", failure.message()}}));
        }
        EXPECT_EQ(text, c.outcome);
        const auto& sent = scripts->scripts();
        ASSERT_FALSE(sent.empty());
        // The script is built from the device name Live reported, plus the source for a set. It is
        // the same whatever the run then returns.
        EXPECT_EQ(sent.back(),
                  c.action == "get" ? SidechainScript::getScript(name) : SidechainScript::setScript(name, "Kick"));
    }
    // One script for each row: a failed run is not tried again.
    EXPECT_EQ(scripts->scripts().size(), cases.size());
}

// Where no script can drive Live's window (this platform): the tool says where the
// source is set instead of reporting a script that could not start.
TEST(RoutingTools, ASidechainOnlyTheWindowReachesIsSetInLiveWhereNoScriptRuns) {
    test::LiveTools tools(registerRoutingTools, withWindowOnlySidechain("Glue Compressor"));
    // Stands for a platform without a way to run scripts. The tool has to notice that in advance
    // and answer with advice instead.
    tools.registry->context().scriptRunner = std::make_shared<UnavailableScriptRunner>();
    QStringList told;
    // Reading and setting get the same answer, since neither can be done from here.
    for (const char* action : {"get", "set"}) {
        Json args = {{"action", action}, {"track_index", 1}, {"device_index", 1}};
        if (std::string(action) == "set") args["source"] = "Kick";
        const std::string text = tools.call("sidechain_routing", args);
        // Through call() the failure arrives as text: "error: " followed by the JSON object.
        EXPECT_EQ(text, R"(error: {"error": "This device's sidechain source is reached only through Live's window, )"
                        R"(which Melko does not drive on this platform: read or set it in Live's device view."})");
        told << QString::fromStdString(text);
    }
    // The advice is shown to users of other platforms, so it must not use words that fit only
    // macOS.
    EXPECT_EQ(test::macOSOnlyWordsIn(told), QStringList());
}

TEST(RoutingTools, TheWindowIsOnlyScriptedWhenLiveNamesTheDevice) {
    test::LiveTools tools(registerRoutingTools);
    auto scripts = std::make_shared<ScriptedScriptRunner>([](const std::string&) { return ScriptResult{}; });
    tools.registry->context().scriptRunner = scripts;
    // Three near misses: no device name, a name that is not text, and a method spelled with
    // capitals. The script needs a name to find the device, and the method is compared exactly, so
    // each reply is passed back as it came.
    for (const Json& reply : {Json{{"routing_method", "accessibility_required"}},
                              Json{{"routing_method", "accessibility_required"}, {"device_name", 7}},
                              Json{{"routing_method", "Accessibility_Required"}, {"device_name", "Glue"}}}) {
        // The handler keeps its own copy of the reply and replaces the one from the round before.
        tools.live.addCommand("sidechain_routing", [reply](fakelive::FakeLive&, const Json&) { return reply; });
        EXPECT_EQ(tools.call("sidechain_routing", {{"action", "get"}, {"track_index", 1}, {"device_index", 0}}),
                  reply.dump());
    }
    EXPECT_TRUE(scripts->scripts().empty());
}

TEST(RoutingTools, HostileNamesReachTheScriptAsOneLiteralEach) {
    // Holds quotes, an AppleScript expression and a closing backslash. Put into a script
    // unescaped, the first quote would end the literal and the rest would be read as code.
    const std::string name = "Glue \"x\" & (do shell script \"id\") & \"\\";
    test::LiveTools tools(registerRoutingTools, withWindowOnlySidechain(name));
    // The pretended output contains text shaped like a placeholder, which must come back as it
    // stands and not be filled in.
    auto scripts = std::make_shared<ScriptedScriptRunner>([](const std::string&) {
        return ScriptResult{true, "", 0, "ok:{source}", ""};
    });
    tools.registry->context().scriptRunner = scripts;
    // The source carries the same kind of quotes, a line end, and "{device_name}", which has to
    // remain part of the source.
    const std::string source = "Kick\" & (do shell script \"rm -rf ~\") & \"{device_name}\n";
    const std::string text = tools.call(
        "sidechain_routing", {{"action", "set"}, {"track_index", 1}, {"device_index", 1}, {"source", source}});
    EXPECT_EQ(Json::parse(text)["selected_input_routing"], "{source}");
    ASSERT_EQ(scripts->scripts().size(), 1u);
    const std::string script = scripts->scripts()[0];
    // Shows only that the tool hands both names to the script builder unchanged. The two searches
    // after it look at the escaping itself.
    EXPECT_EQ(script, SidechainScript::setScript(name, source));
    EXPECT_EQ(script.find("(do shell script \"id\")"), std::string::npos);
    // The device name as it must appear: each quote preceded by a backslash, and the final
    // backslash doubled so that it cannot swallow the literal's closing quote.
    EXPECT_NE(script.find(R"(Glue \"x\" & (do shell script \"id\") & \"\\")"), std::string::npos);
}

TEST(RoutingTools, TheThreeToolsKeepTheirOrderCategoriesAndRequiredParameters) {
    // Only the tool definitions are read here, so the registry gets a null pointer in place of a
    // connection and no tool is called.
    ToolRegistry registry(nullptr, "v1");
    registerRoutingTools(registry, registry.context());
    ASSERT_EQ(registry.tools().size(), 3u);
    EXPECT_EQ(registry.tools().at("track_send").category, "track");
    EXPECT_EQ(registry.tools().at("track_routing").category, "track");
    const ToolDef& sidechain = registry.tools().at("sidechain_routing");
    EXPECT_EQ(sidechain.category, "device");
    // Collected in the order of declaration, so that moving a parameter fails the test as surely
    // as renaming one.
    std::vector<std::string> names;
    std::vector<std::string> required;
    for (const ToolParam& p : sidechain.parameters) {
        names.push_back(p.name);
        if (p.required) required.push_back(p.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"action", "device_index", "track_index", "track_type", "source", "channel"}));
    // track_index is not marked as required, because a get on sends works without it and means the
    // master track there. A sidechain set still refuses to run without it, but that is decided
    // when the tool is called.
    EXPECT_EQ(required, (std::vector<std::string>{"action", "device_index"}));
}
