// The registry's tools with "daw": "logic" against fake-logic over the loopback, in
// simulated time: the model's numbering reaches the right strip, the Logic route's
// answers and refusals come back through the tools, and a chat pinned to Logic
// reaches the surface without naming it.

#include "LogicToolsFixture.h"

namespace melko {
namespace {

using namespace std::string_literals;

TEST_F(LogicToolsFixture, EachToolReachesItsTrack) {
    using Logic = fakelogic::FakeLogic;
    struct Case {
        const char* tool;
        Json args;
        Json result;
        std::function<bool(const Logic&)> state;
    };
    const Case cases[] = {
        // Track numbers are the model's, counted from 1: track 10 is fake-logic's tenth.
        {"track_volume",
         {{"action", "set"}, {"track_index", 10}, {"volume_db", 0}},
         {{"requested_db", 0.0}, {"sent_value14", 14040}, {"achieved_value14", 14040}, {"achieved_db", 0.0}},
         [](const Logic& l) { return l.tracks()[9].volume14 == 14040 && l.tracks()[8].volume14 == 11700; }},
        {"track_volume", {{"action", "get"}, {"track_index", 10}}, {{"volume_db", 0.0}, {"value14", 14040}}, nullptr},
        // Track 0 is the master, on the master fader.
        {"track_volume",
         {{"action", "set"}, {"track_index", 0}, {"volume_db", -6}},
         {{"requested_db", -6.0}, {"sent_value14", 11700}, {"achieved_value14", 11700}, {"achieved_db", -6.0}},
         [](const Logic& l) { return l.masterVolume14() == 11700 && l.tracks()[0].volume14 == 11700; }},
        {"track_volume",
         {{"action", "set"}, {"track_type", "master"}, {"volume_db", 0}},
         {{"requested_db", 0.0}, {"sent_value14", 14040}, {"achieved_value14", 14040}, {"achieved_db", 0.0}},
         [](const Logic& l) { return l.masterVolume14() == 14040; }},
        // Silence, given as the text JSON allows, is the fader's bottom.
        {"track_volume",
         {{"action", "set"}, {"track_index", 4}, {"volume_db", "-inf"}},
         {{"requested_db", "-inf"}, {"sent_value14", 0}, {"achieved_value14", 0}, {"achieved_db", -70.0}},
         [](const Logic& l) { return l.tracks()[3].volume14 == 0; }},
        {"track_mute",
         {{"action", "set"}, {"track_index", 3}, {"mute", true}},
         {{"mute", true}, {"confirmed", true}},
         [](const Logic& l) { return l.tracks()[2].mute && !l.tracks()[3].mute; }},
        {"track_mute",
         {{"action", "set"}, {"track_index", 3}, {"mute", true}},
         {{"mute", true}, {"status", "unchanged"}},
         [](const Logic& l) { return l.tracks()[2].mute; }},
        {"track_solo",
         {{"action", "set"}, {"track_index", 12}, {"solo", "true"}},  // the lenient reader takes the text
         {{"solo", true}, {"confirmed", true}},
         [](const Logic& l) { return l.tracks()[11].solo && !l.tracks()[10].solo; }},
        {"select_track",
         {{"track_index", 3}},
         {{"selected", true}},
         [](const Logic& l) { return l.tracks()[2].selected; }},
        {"transport", {{"action", "play"}}, {{"playing", true}}, [](const Logic& l) { return l.playing(); }},
        {"transport", {{"action", "status"}}, {{"playing", true}}, nullptr},
        {"transport", {{"action", "stop"}}, {{"playing", false}}, [](const Logic& l) { return !l.playing(); }},
        {"transport", {{"action", "continue"}}, {{"playing", true}}, [](const Logic& l) { return l.playing(); }},
    };
    for (const Case& c : cases) {
        Json args = c.args;
        args["daw"] = "logic";
        EXPECT_EQ(call(c.tool, args), c.result) << c.tool << " " << c.args.dump();
        if (c.state) {
            // Logic's state, and its play lamp back on the surface, where "status" reads it.
            EXPECT_TRUE(test::waitUntil([&] {
                return c.state(*logic) && client->mirror().isPlaying().value_or(false) == logic->playing();
            })) << c.tool
                << " " << c.args.dump();
        }
    }
    // Every name at its own track's index after the window went right and back.
    const Json session = call("get_session_info", {{"daw", "logic"}});
    ASSERT_EQ(session["tracks"].size(), 12u);
    EXPECT_EQ(session["tracks"][0], (Json{{"index", 1}, {"name", "Track 1"}}));
    EXPECT_EQ(session["tracks"][11], (Json{{"index", 12}, {"name", "Track 1"}}));  // 7 characters of "Track 12"
    EXPECT_EQ(session["playing"], true);
}

TEST_F(LogicToolsFixture, RefusalsReachTheModelAndMoveNothing) {
    const std::string beyond = "track_index beyond the last track on the Logic control surface";
    const std::string unreachable =
        "track_type '%s' is not reachable over the Logic control surface yet \u2014 regular tracks and master only.";
    auto typeText = [&](const std::string& type) {
        std::string text = unreachable;
        return text.replace(text.find("%s"), 2, type);
    };
    struct Case {
        const char* tool;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"track_volume", {{"action", "set"}, {"track_index", 13}, {"volume_db", 6}}, beyond},
        {"track_volume", {{"action", "set"}, {"track_index", 40}, {"volume_db", 6}}, beyond},
        {"track_mute", {{"action", "set"}, {"track_index", 13}, {"mute", true}}, beyond},
        {"track_solo", {{"action", "set"}, {"track_index", 99}, {"solo", true}}, beyond},
        {"select_track", {{"track_index", 13}}, beyond},
        // Track 0 is the master, which has no strip of its own for these.
        {"select_track", {{"track_index", 0}}, typeText("master")},
        {"track_mute", {{"action", "set"}, {"track_index", 0}, {"mute", true}}, typeText("master")},
        {"track_solo",
         {{"action", "set"}, {"track_index", 2}, {"track_type", "return"}, {"solo", true}},
         typeText("return")},
        // The caller's text comes back whole, NUL and all.
        {"track_solo",
         {{"action", "set"}, {"track_index", 2}, {"track_type", "ret\0urn"s}, {"solo", true}},
         typeText("ret\0urn"s)},
        // The volume is read in dB only; the taper of Live's fader value is another one.
        {"track_volume",
         {{"action", "set"}, {"track_index", 2}, {"volume_db", "loud"}},
         "Invalid parameter 'volume_db': must be a level in dB (-inf for silence), got \"loud\""},
        {"track_mute",
         {{"action", "get"}, {"track_index", 2}},
         "'get_track_mute' is not supported for Logic yet (Logic control covers volume, mute, solo, select, "
         "transport, session info; Ableton supports the full set)."},
        {"transport",
         {{"action", "record"}},
         "'transport action 'record'' is not supported for Logic yet (Logic control covers volume, mute, solo, "
         "select, transport, session info; Ableton supports the full set)."},
        // Tools without the "daw" parameter never reach Logic: they go to Live, here absent.
        {"track_panning", {{"action", "set"}, {"track_index", 2}, {"panning", 0.5}}, ""},
    };
    logic->clearReceived();
    for (const Case& c : cases) {
        Json args = c.args;
        args["daw"] = "logic";
        const std::string text = failure(c.tool, args);
        if (!c.error.empty()) {
            EXPECT_NE(text.find(c.error), std::string::npos) << c.tool << " " << c.args.dump() << ": " << text;
        }
    }
    test::spin(std::chrono::milliseconds(20));
    for (const auto& track : logic->tracks()) {
        EXPECT_EQ(track.volume14, 11700) << track.name;
        EXPECT_FALSE(track.mute || track.solo || track.selected) << track.name;
        EXPECT_EQ(track.pan, 0) << track.name;
    }
    EXPECT_EQ(logic->masterVolume14(), 14040);
    EXPECT_FALSE(logic->playing());
    // Nothing but bank, channel and assignment presses reached the surface.
    for (const auto& delivery : logic->received()) {
        ASSERT_FALSE(delivery.empty());
        EXPECT_NE(delivery[0] & 0xF0, 0xE0) << "a fader moved";
    }
}

TEST_F(LogicToolsFixture, APinnedChatReachesLogicWithoutNamingIt) {
    registry->pinnedDAW = DAW::logic;
    EXPECT_EQ(call("track_volume",
                   {{"action", "set"}, {"track_index", 2}, {"volume_db", 0}, {"daw", "ableton"}})["sent_value14"],
              14040);
    EXPECT_TRUE(test::waitUntil([&] { return logic->tracks()[1].volume14 == 14040; }));
    EXPECT_EQ(call("get_session_info", Json::object())["daw"], "logic");
    EXPECT_NE(failure("set_track_name", {{"track_index", 2}, {"name", "x"}})
                  .find("set_track_name is not available in a Logic Pro chat."),
              std::string::npos);

    // Without a Logic transport the tools say so before anything else.
    registry->pinnedDAW.reset();
    registry->context().logicClient.reset();
    EXPECT_NE(failure("track_volume", {{"action", "nonsense"}, {"daw", "logic"}})
                  .find("Logic control is not wired up in this session (DAWManager not initialized)."),
              std::string::npos);
}

}  // namespace
}  // namespace melko
