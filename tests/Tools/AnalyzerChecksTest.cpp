// Analyzer presence, readiness and VST3 availability, playable MIDI tracks, and
// the per-project reset of the analyzer's stores.

#include <memory>

#include <gtest/gtest.h>
#include <QDir>

#include "Analyzer/CrossTrackCollision.h"
#include "Analyzer/ResultCache.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "fakes/StubTransport.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/AnalyzerChecks/AnalyzerProjectCacheScope.h"
#include "Tools/ToolContext.h"

using namespace melko;
using Availability = AnalyzerChecks::MelkoVST3Availability;

// A table drives deviceIsMelkoAnalyzer, then trackEntryHasMelkoAnalyzer is tried on whole track
// entries. A device counts by its name, by its class_name or by a true is_melko flag, and one
// match is enough: a false flag does not veto the name "Melko". Malformed input gives false
// instead of throwing, so a numeric name or an array in place of the device object is simply no
// match. "Melk" shows that a shortened name does not match.
TEST(AnalyzerChecks, RecognisingTheAnalyzerDevice) {
    struct Case {
        Json device;
        bool melko;
    };
    const Case cases[] = {
        {{{"name", "Melko Analyzer"}}, true},
        {{{"name", "Plugin"}, {"class_name", "MelkoVST3"}}, true},
        {{{"name", "Melk"}}, false},
        {{{"is_melko", false}, {"name", "Melko"}}, true},
        {{{"is_melko", true}}, true},
        {{{"name", 5}, {"class_name", "Eq8"}}, false},
        {Json::array(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(AnalyzerChecks::deviceIsMelkoAnalyzer(c.device), c.melko) << c.device.dump();
    EXPECT_TRUE(AnalyzerChecks::trackEntryHasMelkoAnalyzer({{"has_melko", true}}));
    // The text "Melko" inside a malformed devices field must not count. Neither a bare string nor
    // an array of strings holds device objects, so both entries are uncovered.
    EXPECT_FALSE(AnalyzerChecks::trackEntryHasMelkoAnalyzer({{"devices", "Melko"}}));
    EXPECT_FALSE(AnalyzerChecks::trackEntryHasMelkoAnalyzer({{"devices", Json::array({"Melko"})}}));
}

// Covers the two readers of a device listing: analyzerPresence, which sums up coverage, and
// reconcileSessionAnalyzerPresence, which writes has_melko marks into a session reply.
TEST(AnalyzerChecks, CoverageAndTheSessionMarks) {
    // Kick is covered through a device name and Verb through the has_melko flag alone, with no
    // device list. Bass and the master have empty lists.
    const Json reply = {
        {"tracks", Json::array({{{"track_name", "Kick"}, {"devices", Json::array({{{"name", "Melko"}}})}},
                                {{"track_name", "Bass"}, {"devices", Json::array()}}})},
        {"return_tracks", Json::array({{{"track_name", "Verb"}, {"has_melko", true}}})},
        {"master", {{"devices", Json::array()}}}};
    const auto coverage = AnalyzerChecks::analyzerPresence(reply);
    EXPECT_EQ(coverage.coveredTrackCount, 2);
    // The master entry carries no track_name, so it is reported under the placeholder, after the
    // named tracks.
    EXPECT_EQ(coverage.uncoveredTrackNames, (std::vector<std::string>{"Bass", "(unnamed track)"}));
    // Only the "tracks" list is counted here, so Kick and Bass make 2. The covered count is also 2
    // but comes from Kick and Verb, because return tracks take part in coverage.
    EXPECT_EQ(coverage.regularTrackCount, 2);
    // Absent sections add nothing. In particular, a reply without a master does not yield an
    // "(unnamed track)" entry.
    const auto empty = AnalyzerChecks::analyzerPresence(Json::object());
    EXPECT_EQ(empty.coveredTrackCount, 0);
    EXPECT_TRUE(empty.uncoveredTrackNames.empty());

    // The two replies name the master differently: "master_track" in the session, "master" in the
    // devices reply. Index 1 occurs among both tracks and returns with opposite results, so a
    // match made by index across the lists would show up below.
    Json session = {
        {"tracks",
         Json::array({{{"track_index", 1}}, {{"track_index", 2}, {"has_melko", true}}, {{"track_index", 3}}})},
        {"return_tracks", Json::array({{{"track_index", 1}}})},
        {"master_track", {{"track_index", 0}}}};
    const Json devices = {{"tracks", Json::array({{{"track_index", 1}, {"has_melko", true}},
                                                  {{"track_index", 3}, {"devices", Json::array()}},
                                                  {{"has_melko", true}}})},  // no index: marks nothing
                          {"return_tracks", Json::array({{{"track_index", 1}, {"devices", Json::array()}}})},
                          {"master", {{"has_melko", true}}}};
    // The session is changed in place, and the devices reply is only read.
    AnalyzerChecks::reconcileSessionAnalyzerPresence(session, devices);
    EXPECT_EQ(session["tracks"][0]["has_melko"], true);
    EXPECT_EQ(session["tracks"][1]["has_melko"], true);  // absent from the devices reply: kept
    // An empty device list writes an explicit false. Had the mark been left out, operator[] would
    // insert null here, which does not equal false.
    EXPECT_EQ(session["tracks"][2]["has_melko"], false);
    EXPECT_EQ(session["return_tracks"][0]["has_melko"], false);
    EXPECT_EQ(session["master_track"]["has_melko"], true);
}

// Walks one context through its three states in order: no spectrum buffer, a buffer without data,
// and a buffer with one frame. Each state has its own answer, and nullopt means analysis may go
// on.
TEST(AnalyzerChecks, ReadinessRefusals) {
    ToolContext context{.client = std::make_shared<test::StubTransport>(), .version = "v1"};
    // The context is captured by reference, so each call sees its current state. The optional is
    // dereferenced unchecked, so call this only while a refusal is expected; the ready state is
    // compared with nullopt directly.
    auto refusal = [&context] { return Json::parse(*AnalyzerChecks::analyzerNotReadyMessage(context)); };
    EXPECT_EQ(refusal()["error"], "Audio analyzer not initialized. Run setup_melko first.");
    EXPECT_EQ(refusal()["do_not_substitute"], AnalyzerChecks::noAnalysisInstruction);
    context.analyzer.spectrumBuffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    EXPECT_EQ(refusal()["error"],
              "No spectrum data yet. Make sure Melko plugins are loaded (setup_melko) and audio is playing.");
    // One frame is enough to become ready, whichever track it belongs to.
    context.analyzer.spectrumBuffer->update(DAW::logic, std::vector<float>(64, -30.0f), std::nullopt, "Piano");
    EXPECT_EQ(AnalyzerChecks::analyzerNotReadyMessage(context), std::nullopt);
    // Extra fields are merged into the refusal, but the message given as the first argument wins
    // over an "error" among them: "old" becomes "m" while x stays.
    EXPECT_EQ(Json::parse(AnalyzerChecks::analysisRefusal("m", {{"error", "old"}, {"x", 1}})),
              (Json{{"error", "m"}, {"x", 1}, {"do_not_substitute", AnalyzerChecks::noAnalysisInstruction}}));
}

// Each case fixes both the verdict and the number of browser listings sent. Plug-ins are asked
// first and a match there ends the search after 1 listing; otherwise effects are asked too, making
// 2. "Unavailable" needs both listings to be readable and without a match. A listing that cannot
// be read gives "unknown", so a failed lookup is not taken for a missing plug-in.
TEST(AnalyzerChecks, CanLiveLoadTheVST3) {
    using fakelive::CommandError;
    using fakelive::Fault;
    struct Case {
        const char* name;
        std::function<void(fakelive::FakeLive&)> setup;
        Availability expected;
        int listings;
    };
    // Builds a setup step that swaps the contents of the "Plug-ins" branch and leaves the other
    // branches alone. The items are captured by value because the returned function runs later,
    // after this call's argument is gone.
    auto pluginsHold = [](std::vector<fakelive::BrowserNode> items) {
        return [items](fakelive::FakeLive& live) {
            for (auto& top : live.set().browser)
                if (top.name == "Plug-ins") top.children = items;
        };
    };
    const Case cases[] = {
        {"a name that only starts with the word", [](fakelive::FakeLive&) {}, Availability::unavailable, 2},
        {"no analyzer anywhere", pluginsHold({{"Serum", "u:serum", true, false, {}}}), Availability::unavailable, 2},
        {"not loadable", pluginsHold({{"Melko VST3", "u:m", false, false, {}}}), Availability::unavailable, 2},
        {"spaces and case", pluginsHold({{"melko vst 3", "u:m", true, false, {}}}), Availability::available, 1},
        {"plug-ins refuse, effects list it",
         [](fakelive::FakeLive& live) {
             // An error reply for plug-ins does not stop the search, and a match in the effects
             // still gives "available". The listed item has only a name, so a missing loadable
             // flag does not rule it out, unlike the explicit false in the "not loadable" case.
             live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json& p) {
                 if (p["category"] == "plugins") return Json{{"error", "not allowed"}};
                 return Json{{"items", Json::array({{{"name", "Melko"}}})}};
             });
         },
         Availability::available, 2},
        {"one listing fails",
         [](fakelive::FakeLive& live) {
             // "items" is a string here, so the plug-in listing is unreadable. The effects are
             // still asked, but their empty list cannot prove absence, hence "unknown" after 2
             // listings.
             live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json& p) {
                 if (p["category"] == "plugins") return Json{{"items", "nope"}};
                 return Json{{"items", Json::array()}};
             });
         },
         Availability::unknown, 2},
        {"the first send throws",
         [](fakelive::FakeLive& live) {
             // A command error, unlike an odd reply, ends the check at once: 1 listing and no
             // question about effects.
             live.setFault("get_category_all_items", Fault{.error = CommandError("X", "y")});
         },
         Availability::unknown, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakelive::FakeLive live;
        // Port 0 asks for any free port; the client is then pointed at the one actually taken.
        ASSERT_TRUE(live.listen(0));
        c.setup(live);
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = false;  // only the check's own listings are counted
        auto client = std::make_shared<AbletonClient>(config);
        test::run(client->connect());
        EXPECT_EQ(test::run(AnalyzerChecks::melkoVST3AvailabilityInAbleton(client)), c.expected);
        // The count catches a check that reaches the right verdict but goes on listing after a
        // match or an error.
        EXPECT_EQ(live.receivedCount("get_category_all_items"), c.listings);
        client->close();
    }
    EXPECT_EQ(AnalyzerChecks::melkoVST3UnavailableResult()["status"], "blocked");
    EXPECT_EQ(AnalyzerChecks::melkoVST3UnavailableResult().size(), 4u);
}

namespace {

// A named coroutine with a by-value parameter keeps the items in its own frame. Were the calling
// lambda itself the coroutine, its captures would live in the closure and could be gone by the
// time the body runs.
QCoro::Task<std::vector<BrowserCache::BrowserItem>> candidates(std::vector<BrowserCache::BrowserItem> items) {
    co_return items;
}

// A connected client and tool context over a fake Live, for the tests that follow. Members are
// destroyed in reverse order, so the client goes before the fake it talks to.
struct Live {
    fakelive::FakeLive live;
    // This initializer calls into live, so it must stay declared after it.
    bool listening = live.listen(0);
    std::shared_ptr<AbletonClient> client;
    ToolContext context;
    Live() {
        // A fatal ASSERT cannot be used in a constructor, so a failed listen is recorded and
        // construction continues.
        EXPECT_TRUE(listening);
        AbletonClientConfig config;
        config.ports = {live.port()};
        client = std::make_shared<AbletonClient>(config);
        context.client = client;
        test::run(client->connect());
    }
    ~Live() { client->close(); }
    Json ensure(const std::string& type, std::int64_t index) {
        return test::run(AnalyzerChecks::ensurePlayableMidiTrack(context, type, index));
    }
};

}  // namespace

// Contrasts noInstrumentWarning, which only looks, with ensurePlayableMidiTrack, which may load
// something. The warning is checked first because the later ensure call fills the same track.
TEST(AnalyzerChecks, AMidiTrackGetsAnInstrumentWhenItHasNone) {
    Live l;
    // Return and audio tracks get an empty object: no claim about an instrument is made where MIDI
    // notes do not apply.
    EXPECT_EQ(l.ensure("return", 0), Json::object());
    EXPECT_EQ(l.ensure("track", 2), Json::object());  // the audio track
    EXPECT_EQ(l.ensure("track", 1),
              (Json{{"instrument_ready", true}, {"instrument_auto_loaded", false}, {"instrument_name", "Operator"}}));

    // Becomes track 3, counting from 0, as both checks do.
    l.live.set().tracks.push_back({"Empty", "midi"});
    EXPECT_EQ(
        test::run(AnalyzerChecks::noInstrumentWarning(l.client, "regular", 3)),
        "WARNING: This MIDI track has no instrument loaded \u2014 notes will be silent. Use load_instrument to add "
        "one before playback.");
    // The caller's "regular" is translated to "track" before it goes to Live.
    EXPECT_EQ(l.live.received().back().params->at("track_type"), "track");
    EXPECT_EQ(l.ensure("track", 3),
              (Json{{"instrument_ready", true}, {"instrument_auto_loaded", true}, {"instrument_name", "Operator"}}));
    // Confirms that the device really landed on the track, not just that the reply said so.
    EXPECT_EQ(l.live.set().tracks[3].devices.at(0).name, "Operator");
    EXPECT_EQ(test::run(AnalyzerChecks::noInstrumentWarning(l.client, "track", 3)), std::nullopt);
    EXPECT_EQ(test::run(AnalyzerChecks::noInstrumentWarning(l.client, "return", 0)), std::nullopt);
}

// Runs the loading path with chosen candidates and checks that each kind of failure gives its own
// guidance. The replaced load command only answers and adds no device, so track 3 stays empty and
// can be reused for each step.
TEST(AnalyzerChecks, InstrumentCandidatesTriedInOrderAndFailuresReported) {
    Live l;
    l.live.set().tracks.push_back({"Empty", "midi"});
    using Items = std::vector<BrowserCache::BrowserItem>;
    // Replaces the source of default instruments. The items are copied into the stored function,
    // which outlives this call; each lookup must ask for at most 6 candidates.
    auto offer = [&l](Items items) {
        l.context.defaultInstrumentCandidates = [items](std::shared_ptr<AbletonTransport>, int limit) {
            EXPECT_EQ(limit, 6);
            return candidates(items);
        };
    };
    // The first will not load ("loaded" false), the second does.
    l.live.addCommand("load_device_to_track", [](fakelive::FakeLive&, const Json& p) {
        return Json{{"loaded", p["item_uri"] == "u:good"}};
    });
    offer({{"Broken", "u:bad"}, {"Good", "u:good"}});
    EXPECT_EQ(l.ensure("track", 3),
              (Json{{"instrument_ready", true}, {"instrument_auto_loaded", true}, {"instrument_name", "Good"}}));
    offer({{"Broken", "u:bad"}});
    EXPECT_EQ(l.ensure("track", 3)["instrument_guidance"],
              "This MIDI track has no instrument, and Melko could not auto-load any of its default fallback "
              "instruments.\nLoad an instrument before expecting the clip to make sound.");
    offer({});
    EXPECT_EQ(l.ensure("track", 3)["instrument_ready"], false);
    EXPECT_NE(l.ensure("track", 3)["instrument_guidance"].get<std::string>().find("could not find a default"),
              std::string::npos);
    // A command error is reported differently from a "loaded": false reply, even though the
    // candidate itself is good.
    l.live.setFault("load_device_to_track", fakelive::Fault{.error = fakelive::CommandError("X", "y")});
    offer({{"Good", "u:good"}});
    const std::string lookupFailed =
        "Melko could not verify or auto-load an instrument for this MIDI track because the device lookup failed.\n"
        "Load an instrument before expecting the clip to make sound.";
    EXPECT_EQ(l.ensure("track", 3)["instrument_guidance"], lookupFailed);
    l.live.clearFaults();
    // With the earlier fault cleared, only reading the track fails now, and the text is the same
    // as for the failed load.
    l.live.setFault("get_track_info", fakelive::Fault{.error = fakelive::CommandError("X", "y")});
    EXPECT_EQ(l.ensure("track", 3)["instrument_guidance"], lookupFailed);

    // A device count says more than the list.
    l.live.clearFaults();
    l.live.addCommand("get_track_devices", [](fakelive::FakeLive&, const Json&) {
        return Json{{"device_count", 2}, {"devices", Json::array()}};
    });
    // A count of 2 with an empty list means devices exist but cannot be named, so the track is
    // ready, nothing is loaded and instrument_name is left out.
    EXPECT_EQ(l.ensure("track", 3), (Json{{"instrument_ready", true}, {"instrument_auto_loaded", false}}));
}

TEST(AnalyzerChecks, AnotherProjectClearsThatDAWsFramesAndEveryAnalysis) {
    TimeSeriesStore store;
    ResultCache cache;
    store.addFrame(DAW::ableton, "Bass", 1.0f, std::vector<float>(128, -40.0f), std::nullopt);
    store.addFrame(DAW::logic, "Piano", 1.0f, std::vector<float>(128, -40.0f), std::nullopt);
    // Puts one result in the cache, so that the size of 0 checked later proves a clearing.
    cache.store(CrossTrackCollision{}, {});
    AnalyzerProjectCacheScope scope;
    const std::string home = QDir::homePath().toStdString();
    // An unknown or blank path is neither recorded nor treated as a change. If it were recorded,
    // the first real path below would count as another project and return true.
    EXPECT_FALSE(scope.prepareForOpenProject(DAW::ableton, std::nullopt, &store, &cache));
    EXPECT_FALSE(scope.prepareForOpenProject(DAW::ableton, "  ", &store, &cache));
    EXPECT_FALSE(
        scope.prepareForOpenProject(DAW::ableton, home + "/Music/Song.als", &store, &cache));  // first: recorded
    // Different spellings of one path must compare equal: a trailing space, "~", "." and ".."
    // segments. Otherwise the same project would lose its frames on each new spelling.
    for (const std::string& same : {home + "/Music/Song.als ", std::string("~/Music/Song.als"),
                                    home + "/Music/./Song.als", home + "/Music/x/../Song.als"}) {
        EXPECT_FALSE(scope.prepareForOpenProject(DAW::ableton, same, &store, &cache)) << same;
    }
    EXPECT_EQ(store.listTracks(DAW::ableton).size(), 1u);
    // A real change clears by different scopes: frames go for the given DAW only, so Logic's track
    // survives, while the result cache is emptied as a whole.
    EXPECT_TRUE(scope.prepareForOpenProject(DAW::ableton, home + "/Music/Other.als", &store, &cache));
    EXPECT_TRUE(store.listTracks(DAW::ableton).empty());
    EXPECT_EQ(store.listTracks(DAW::logic).size(), 1u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(scope.prepareForOpenProject(DAW::ableton, "", &store, &cache));
    EXPECT_EQ(scope.openProjectPath(DAW::ableton), home + "/Music/Other.als");
}
