// get_session_info and inspect_objects against fake-live, and the Logic path.

#include <memory>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "fakes/StubTransport.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// Drives get_session_info and inspect_objects through a real client and registry connected to a
// fake Live, and swaps in a stub transport for Logic. Session builds that chain for each test: the
// fake set is prepared, the client is pointed at the fake's port, the tools are registered, and
// then the connection is made. Tests change the fake or the registry's context afterwards and look
// at the reply, the error text or the commands received.
QCoro::Task<bool> liveRuns() {
    co_return true;
}

// Member order matters: live must exist before listening's initializer calls it, and destruction
// in reverse order removes registry and client before the fake they talk to.
struct Session {
    fakelive::FakeLive live;
    bool listening = live.listen(0);
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;

    Session() {
        // A constructor can't use the ASSERT macros, which return from the function, so a failed
        // listen is recorded and construction carries on.
        EXPECT_TRUE(listening);
        // The analyzer sits on Bass and on the first return track.
        live.set().tracks[1].devices.push_back({"Melko Analyzer", "MelkoVST3", "audio_effect", {}});
        // The two analyzer entries differ in both leading strings, so the marking has to recognise
        // either form.
        live.set().returnTracks[0].devices.push_back({"Melko", "PluginDevice", "audio_effect", {}});
        live.set().tracks[2].volume = 0.5;
        AbletonClientConfig config;
        // The port is read back after listen(0), which leaves the choice of a free port to the
        // system.
        config.ports = {live.port()};
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        // Replaces the check for a running Live with a fixed yes, so the outcome doesn't depend on
        // the machine.
        registry->context().isAbletonRunning = [] { return liveRuns(); };
        registerSessionTools(*registry, registry->context());
        test::run(client->connect());
    }
    ~Session() { client->close(); }

    Json call(const std::string& tool, Json args = Json::object()) {
        return Json::parse(test::run(registry->execute(tool, std::move(args))));
    }
    std::string error(const std::string& tool, Json args = Json::object()) {
        try {
            test::run(registry->execute(tool, std::move(args)));
        } catch (const std::exception& e) {
            return e.what();
        }
        // A call that unexpectedly succeeds yields this text, so the caller's comparison fails
        // visibly.
        return "no error";
    }
};

}  // namespace

TEST(SessionTools, TheOverviewNumbersTracksAddsDecibelsAndMarksTheAnalyzer) {
    Session s;
    // "Logic" with a capital gets the same Live overview as no daw at all; the lowercase "logic"
    // is what the Logic test below uses.
    for (const Json& args : {Json::object(), Json{{"daw", "ableton"}}, Json{{"daw", "Logic"}}}) {
        SCOPED_TRACE(args.dump());
        Json info = s.call("get_session_info", args);  // not const: a missing key reads as null
        EXPECT_EQ(info["tempo"], 120.0) << info.dump();
        ASSERT_EQ(info["tracks"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(info["tracks"][i]["track_index"], i + 1);
            EXPECT_EQ(info["tracks"][i]["track_type"], "track");
        }
        EXPECT_EQ(info["tracks"][0]["volume_db"], 0.0);
        EXPECT_TRUE(info["tracks"][2]["volume_db"].is_number_float());
        // A bound rather than an exact value, so the test doesn't fix the conversion curve for
        // volume 0.5; plain amplitude would give 20*log10(0.5), about -6.02 dB.
        EXPECT_LT(info["tracks"][2]["volume_db"].get<double>(), -5.0);
        EXPECT_EQ(info["tracks"][0]["has_melko"], false);
        EXPECT_EQ(info["tracks"][1]["has_melko"], true);
        // Returns are numbered from 1 separately, so a return and a normal track can share a
        // number and track_type tells them apart.
        EXPECT_EQ(info["return_tracks"][0]["track_index"], 1);
        EXPECT_EQ(info["return_tracks"][0]["track_type"], "return");
        EXPECT_EQ(info["return_tracks"][0]["has_melko"], true);
        EXPECT_EQ(info["return_tracks"][1]["has_melko"], false);
        EXPECT_EQ(info["master_track"]["track_index"], 0);
        EXPECT_EQ(info["master_track"]["track_type"], "master");
        EXPECT_EQ(info["master_track"]["has_melko"], false);
    }
}

TEST(SessionTools, WithoutDeviceListsTheOverviewComesWithoutAnalyzerMarks) {
    Session s;
    // Only the device listing fails here; the overview itself must still arrive, with numbering
    // and decibels.
    s.live.setFault("get_all_track_devices", fakelive::Fault{.error = fakelive::CommandError("BOOM", "no devices")});
    Json info = s.call("get_session_info");
    EXPECT_EQ(info["tracks"][1]["track_index"], 2);
    EXPECT_TRUE(info["tracks"][1].contains("volume_db"));
    // The key is left out rather than set to false, which would claim that no analyzer is present.
    EXPECT_FALSE(info["tracks"][1].contains("has_melko"));
    EXPECT_FALSE(info["master_track"].contains("has_melko"));
}

TEST(SessionTools, LogicGoesToTheLogicTransportOrSaysItIsNotWiredUp) {
    Session s;
    EXPECT_EQ(s.error("get_session_info", {{"daw", "logic"}}),
              "Invalid parameter 'daw': Logic control is not wired up in this session (DAWManager not initialized).");
    auto logic = std::make_shared<test::StubTransport>();
    // track_index 0 would show any renumbering, as Live's first track is reported as 1.
    logic->replies["get_session_info"] = Json{{"tracks", Json::array({{{"name", "Piano"}, {"track_index", 0}}})}};
    // Assigned after the tools were registered, so they have to read the context at call time.
    s.registry->context().logicClient = logic;
    // Unchanged: no numbering, decibels or analyzer marks for Logic.
    EXPECT_EQ(test::run(s.registry->execute("get_session_info", {{"daw", "logic"}})),
              R"({"tracks":[{"name":"Piano","track_index":0}]})");
    logic->replies["get_session_info"] = Json::object();
    EXPECT_EQ(test::run(s.registry->execute("get_session_info", {{"daw", "logic"}})), "{}");
    // Two requests, because the first call was refused before this stub was in place.
    ASSERT_EQ(logic->sent.size(), 2u);
    // The daw argument picks the route and isn't forwarded as a parameter.
    EXPECT_FALSE(logic->sent[0].second.has_value());
}

TEST(SessionTools, AFailedOverviewIsTheToolsFailureAndInspectSendsNoParameters) {
    Session s;
    s.live.setFault("get_session_info", fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
    EXPECT_TRUE(s.error("get_session_info").starts_with("[BUSY] Live is busy")) << s.error("get_session_info");
    const Json inspected = s.call("inspect_objects");
    EXPECT_TRUE(inspected.contains("Track"));
    const auto& received = s.live.received();
    // Calling back() on an empty list would be undefined, so the test stops here if nothing was
    // received.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().type, "inspect_objects");
    // Accepts either absent parameters or an empty object.
    EXPECT_FALSE(received.back().params.has_value() && !received.back().params->empty());
}
