// The browser tools against fake-live: the tree as text, items at a path, samples in
// the arrangement, and the drum-kit load as a job of the real job manager.

#include <gtest/gtest.h>

#include "DeviceToolsFixture.h"
#include "Tools/JobManager.h"

using namespace melko;
using fakelive::CommandError;
using fakelive::Fault;

namespace {

// Drives the browser tools and checks both what a caller gets back and which commands reach the
// fake Live. A test uses the fake's own browser content or first installs a canned reply, a fault
// or a changed set, then calls a tool and reads the recorded commands. A drum-kit load normally
// answers only with a submission line, so a helper cuts the job id out of it and waits for that
// job before the test looks at the outcome. Canned replies stay in force until replaced, so the
// order of calls within a test matters.
struct Browser : test::DeviceToolsFixture {
    Browser() : DeviceToolsFixture({registerBrowserTools, registerJobTools}) {
        // The manager works on the fixture's own client, so commands sent from a job land in the
        // same record that sent() and sentTypes() read.
        registry->context().jobManager = std::make_shared<JobManager>(client);
    }
    ~Browser() {
        // This body runs before the base fixture is destroyed, so jobs are shut down while the
        // client and the fake still exist. The pointer is null in the test that removes the
        // manager.
        if (auto jobs = registry->context().jobManager) jobs->shutdown();
    }
    void replyTree(Json tree) {
        // The tree is captured by value because the handler is called long after this function has
        // returned.
        live.addCommand("get_browser_tree", [tree](fakelive::FakeLive&, const Json&) { return tree; });
    }
    Json finished(const std::string& submitted) {
        const std::string prefix = "Submitted load_drum_kit (job ";
        // EXPECT is used because ASSERT can't be used in a function that returns a value. A wrong
        // text is therefore reported and the code still goes on to cut out an id.
        EXPECT_TRUE(submitted.starts_with(prefix)) << submitted;
        // The id is taken as exactly 8 characters after the 29-character prefix, so a change to
        // the id's length has to be made here too.
        const std::string id = submitted.substr(prefix.size(), 8);
        EXPECT_TRUE(submitted.ends_with("). Use get_job_status to check result.")) << submitted;
        // With wait set, one status call is enough and the tests need no polling loop.
        return call("get_job_status", {{"job_id", id}, {"wait", true}, {"timeout", 10}});
    }
};

}  // namespace

TEST(BrowserTools, TheTreeReadsAsIndentedText) {
    Browser b;
    // A category that isn't a string counts as not given: 7 goes out as "all", and the heading
    // says 'all' as well.
    const std::string all = b.text("get_browser_tree", {{"category_type", 7}});
    EXPECT_EQ(b.sent("get_browser_tree")[0].params, (Json{{"category_type", "all"}}));
    EXPECT_TRUE(
        all.starts_with("Browser tree for 'all' (showing 13 folders):\n\n- Instruments (path: instruments)\n  - "
                        "Bass (path: instruments/Bass)\n  - Deep (path: instruments/Deep)\n    - Level 2 (path: "
                        "instruments/Deep/Level 2) [...]\n\n- Audio Effects"))
        << all;

    // The second category has no name, so its own line is left out while its child keeps the
    // indent of a second level. A folder without a path gets no "(path: ...)", and the total 3.0
    // is printed as 3.
    b.replyTree({{"categories",
                  Json::array({{{"name", "Drums"}, {"children", Json::array({{{"name", "Kits"}, {"has_more", true}}})}},
                               {{"children", Json::array({{{"name", "Orphan"}, {"path", "x/y"}}})}}})},
                 {"total_folders", 3.0}});
    EXPECT_EQ(b.text("get_browser_tree", {{"category_type", "drums"}}),
              "Browser tree for 'drums' (showing 3 folders):\n\n- Drums\n  - Kits [...]\n\n  - Orphan (path: x/y)\n\n");
    // The 3 among the category names is skipped because it isn't a string. The hint needs an empty
    // categories list; in the next reply that key is missing, and a heading with 0 folders comes
    // out instead.
    b.replyTree({{"available_categories", Json::array({"instruments", 3, "drums"})}, {"categories", Json::array()}});
    EXPECT_EQ(b.text("get_browser_tree", {{"category_type", "packs"}}),
              "No categories found for 'packs'. Available browser categories: instruments, drums");
    b.replyTree({{"available_categories", Json::array({"instruments"})}});
    EXPECT_EQ(b.text("get_browser_tree"), "Browser tree for 'all' (showing 0 folders):\n\n");

    // Fifty nested folders and a total far beyond any integer type must not break the formatting.
    // The 30 characters compared end inside "showing", before the count, so no text for 1e300 is
    // fixed here.
    Json deep = Json::object();
    for (int i = 0; i < 50; ++i) deep = Json{{"name", "n"}, {"children", Json::array({deep})}};
    b.replyTree({{"categories", Json::array({deep})}, {"total_folders", 1e300}});
    EXPECT_EQ(b.text("get_browser_tree").substr(0, 30), "Browser tree for 'all' (showin");
}

TEST(BrowserTools, TreeFailuresBecomeTheirTexts) {
    // Every case carries the same error code, so it is the message that selects the text. An
    // unknown message such as "boom" is passed through with its code in brackets.
    const std::pair<const char*, std::string> cases[] = {
        {"Browser is not available yet",
         "Error: The Ableton browser is not available. Make sure Ableton Live is fully loaded and try again."},
        {"Could not access Live application", "Error: Could not access the Ableton Live application. Make sure Ableton "
                                              "Live is running and the Remote Script "
                                              "is loaded."},
        {"boom", "Error getting browser tree: [BROWSER_ERROR] boom"},
    };
    for (const auto& [message, text] : cases) {
        Browser b;
        b.live.setFault("get_browser_tree", Fault{.error = CommandError("BROWSER_ERROR", message)});
        EXPECT_EQ(b.text("get_browser_tree"), text);
    }
}

TEST(BrowserTools, ItemsAtAPathAndSamplesInTheArrangement) {
    Browser b;
    const Json kits = b.call("get_browser_items_at_path", {{"path", "drums/Kits"}, {"filter_name", ""}});
    EXPECT_EQ(kits["items"].size(), 2u);
    // An empty filter_name is dropped, not sent as a filter that is empty.
    EXPECT_EQ(*b.sent("get_browser_items_at_path").back().params, (Json{{"path", "drums/Kits"}}));
    // Numbers and booleans given as strings are converted before sending: "500" becomes 500 and
    // "true" becomes true.
    b.call(
        "get_browser_items_at_path",
        {{"path", "audio_effects/Presets"}, {"max_items", "500"}, {"filter_name", "bright"}, {"folders_only", "true"}});
    EXPECT_EQ(
        *b.sent("get_browser_items_at_path").back().params,
        (Json{
            {"path", "audio_effects/Presets"}, {"max_items", 500}, {"filter_name", "bright"}, {"folders_only", true}}));
    // A path is only data for Live: ".." names no folder there.
    EXPECT_EQ(b.call("get_browser_items_at_path", {{"path", "samples/../../etc"}}),
              (Json{{"error", "Path 'samples/../../etc' not found"}}));
    EXPECT_EQ(
        b.call("get_browser_items_at_path", {{"path", "audio_effects/Presets"}})["error"],
        "Too many items (232) at 'audio_effects/Presets'. Use filter_name or folders_only to narrow the listing.");
    EXPECT_EQ(b.error("get_browser_items_at_path"), "Missing required parameter: path");

    const Json placed = b.call("load_sample_to_arrangement",
                               {{"track_index", 3}, {"position", "16"}, {"uri", "query:Samples#Kick%2001.wav"}});
    EXPECT_EQ(placed["name"], "Kick 01.wav");
    // Callers count tracks from 1 and the command counts from 0, so 3 goes out as 2. The position
    // "16" becomes 16.0, and the file_path that wasn't given is sent as an empty string.
    EXPECT_EQ(*b.sent("load_sample_to_arrangement").back().params, (Json{{"track_type", "track"},
                                                                         {"track_index", 2},
                                                                         {"item_uri", "query:Samples#Kick%2001.wav"},
                                                                         {"position", 16.0},
                                                                         {"file_path", ""}}));
    EXPECT_EQ(b.error("load_sample_to_arrangement", {{"track_index", 3}}), "Missing required parameter: position");
    EXPECT_EQ(b.error("load_sample_to_arrangement", {{"position", 1}}), "Missing required parameter: track_index");
    // With neither uri nor file_path the tool doesn't refuse by itself: the command goes out with
    // both empty, and the refusal is the answer to it.
    EXPECT_TRUE(b.error("load_sample_to_arrangement", {{"track_index", 3}, {"position", 1}})
                    .starts_with("[MISSING_PARAMETER]"));
    EXPECT_EQ(
        *b.sent("load_sample_to_arrangement").back().params,
        (Json{{"track_type", "track"}, {"track_index", 2}, {"item_uri", ""}, {"position", 1.0}, {"file_path", ""}}));
}

TEST(BrowserTools, ADrumKitLoadsAsAJobThatGetJobStatusReads) {
    Browser b;
    // This becomes the fourth track, which is 4 for the tool but index 3 in the set and in the
    // commands.
    b.live.set().tracks.push_back({"Beats", "midi"});
    const Json done = b.finished(b.text(
        "load_drum_kit", {{"track_index", 4}, {"rack_uri", "query:Synths#Drum%20Rack"}, {"kit_path", "drums/Kits"}}));
    EXPECT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["command"], "load_drum_kit");
    EXPECT_EQ(done["result"], (Json{{"message", "Loaded drum rack and kit '808 Core Kit.adg' on track 4"},
                                    {"kit_name", "808 Core Kit.adg"}}));
    const auto& devices = b.live.set().tracks[3].devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].chains.size(), 4u);
    // The rack has to be on the track before the kit is looked up and loaded. The single device
    // with four chains above shows that the kit went into that rack.
    EXPECT_EQ(b.sentTypes(),
              (std::vector<std::string>{"load_browser_item", "get_browser_items_at_path", "load_browser_item"}));
    EXPECT_EQ(*b.sent("load_browser_item")[0].params,
              (Json{{"track_index", 3}, {"item_uri", "query:Synths#Drum%20Rack"}}));
    EXPECT_EQ(*b.sent("get_browser_items_at_path")[0].params, (Json{{"path", "drums/Kits"}}));
}

TEST(BrowserTools, AFailedDrumKitLoadFailsItsJob) {
    struct Case {
        const char* what;
        Json args;
        std::function<void(fakelive::FakeLive&)> setup;
        std::string error;
    };
    // The load is still submitted in each case, and the error appears only in the job. Kit errors
    // begin with "Loaded drum rack but" because the rack step has succeeded by then.
    const Case cases[] = {
        {"no such rack",
         {{"rack_uri", "query:Nothing"}, {"kit_path", "drums/Kits"}},
         [](fakelive::FakeLive& live) {
             // Only the text "yes" is returned for loaded, which doesn't count as a successful
             // load.
             live.addCommand("load_browser_item", [](fakelive::FakeLive&, const Json&) {
                 return Json{{"loaded", "yes"}};
             });
         },
         "Invalid parameter 'rack_uri': Failed to load drum rack with URI 'query:Nothing'"},
        {"no such kit folder",
         {{"rack_uri", "query:Synths#Drum%20Rack"}, {"kit_path", "drums/Nope"}},
         {},
         "Invalid parameter 'kit_path': Loaded drum rack but failed to find drum kit: Path 'drums/Nope' not found"},
        {"an empty folder",
         {{"rack_uri", "query:Synths#Drum%20Rack"}, {"kit_path", "drums/Kits"}},
         [](fakelive::FakeLive& live) { live.set().category("drums")->children[0].children.clear(); },
         "Invalid parameter 'kit_path': Loaded drum rack but no items found at 'drums/Kits'"},
        {"the first loadable kit has no name",
         {{"rack_uri", "query:Synths#Drum%20Rack"}, {"kit_path", "drums/Kits"}},
         [](fakelive::FakeLive& live) {
             // Item a is skipped as not loadable, and b is the first loadable one but has no name.
             // The job fails there and doesn't move on to c.
             live.addCommand("get_browser_items_at_path", [](fakelive::FakeLive&, const Json&) {
                 return Json{{"items", Json::array({{{"is_loadable", false}, {"name", "a"}, {"uri", "u:a"}},
                                                    {{"is_loadable", true}, {"uri", "u:b"}},
                                                    {{"is_loadable", true}, {"name", "c"}, {"uri", "u:c"}}})}};
             });
         },
         "Invalid parameter 'kit_path': Loaded drum rack but no loadable drum kits found at 'drums/Kits'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Browser b;
        // An empty setup leaves the fake as it is; calling an empty std::function would throw.
        if (c.setup) c.setup(b.live);
        Json args = c.args;
        args["track_index"] = 1;
        const Json done = b.finished(b.text("load_drum_kit", args));
        EXPECT_EQ(done["status"], "failed");
        EXPECT_EQ(done["error"], c.error);
    }
}

TEST(BrowserTools, ADrumKitNeedsAConnectionOrRunsInTheCallWithoutJobs) {
    Browser b;
    b.client->close();
    EXPECT_EQ(b.text("load_drum_kit", {{"track_index", 1}, {"rack_uri", "r"}, {"kit_path", "k"}}),
              R"({"error": "not connected to Ableton"})");
    // The client is still closed, so this shows that arguments are checked before the connection.
    EXPECT_EQ(b.error("load_drum_kit", {{"track_index", 1}, {"kit_path", "k"}}),
              "Missing required parameter: rack_uri");

    Browser direct;
    // Without a manager the call does the load itself, so kit_name sits at the top level of the
    // answer and not under "result".
    direct.registry->context().jobManager = nullptr;
    const Json result = direct.call(
        "load_drum_kit", {{"track_index", 2}, {"rack_uri", "query:Synths#Drum%20Rack"}, {"kit_path", "drums/Kits"}});
    EXPECT_EQ(result["kit_name"], "808 Core Kit.adg");
}
