// The transport tools against fake-live: the get-or-set tools' requests and state,
// the enriched status and its arithmetic, the Logic route, play_and_capture.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "EditingFixture.h"
#include "common/TestSupport.h"
#include "fakes/StubTransport.h"
#include "Tools/ToolFamilies.h"
#include "Tools/Transport/TransportStatus.h"

using namespace melko;
using namespace melko::test;
using fakelive::FakeLive;
using fakelive::LiveSet;

namespace {

// Serves both sides of a row: the arguments given to a tool and the parameters expected in the
// request. The two often differ in the action name, as when "status" is sent on as "get".
Json action(const char* name) {
    return Json{{"action", name}};
}

// A "transport" reply of the test's own making.
std::function<void(FakeLive&, ToolRegistry&)> statusReply(Json reply) {
    // The reply is captured by value in both lambdas. The inner one stays registered with the fake
    // after this setup has returned, so a reference would dangle.
    return [reply](FakeLive& live, ToolRegistry&) {
        // The handler ignores its parameters, so a row using it gets the same reply whatever
        // action it sends. That lets a row feed in times and signatures that a live set would not
        // report.
        live.addCommand("transport", [reply](FakeLive&, const Json&) { return reply; });
    };
}

// Live's browser offering the analyzer plug-in under the name Live shows for it.
void analyzerPlugin(FakeLive& live, ToolRegistry&) {
    // Categories are taken by reference so that the entry lands in the set itself, not in a copy.
    // Only the children of the category grow, so the loop over the browser stays valid. Without a
    // "Plug-ins" category nothing is added.
    for (auto& category : live.set().browser) {
        if (category.name == "Plug-ins")
            category.children.push_back({"Melko", "query:Plugins#VST3:Melko", true, false, {}});
    }
}

// Live's browser without the analyzer plug-in: play_and_capture must stop.
void noAnalyzerPlugin(FakeLive& live, ToolRegistry&) {
    auto& browser = live.set().browser;
    for (auto& category : browser) {
        // The category stays and only its children go. The browser can still be read and simply
        // does not offer the plug-in, which is a different case from a lookup that returns an
        // error.
        if (category.name == "Plug-ins") category.children.clear();
    }
}

}  // namespace

// A row gives the tool, its arguments, the requests expected in order, the error text, and
// optionally a check of reply and set and a setup. An empty request list means that the tool
// refuses the arguments before sending. Where a request is listed beside an error, as for a tempo
// of 5000 or a loop from 8 to 4, Live itself refuses and the check shows that its state did not
// change.
TEST(TransportTools, GetOrSetTools) {
    // Values are converted before they are sent: the text "128" becomes 128.0, "TRUE" becomes true
    // and 0 becomes false. Action names get no such leniency, so "SET" is refused. Optional loop
    // fields that were not given stay out of the request instead of being filled with defaults.
    // NaN has no JSON form and is written as null, hence "got null" in the song time error.
    runCases(
        registerTransportTools,
        {
            {"tempo read",
             "tempo",
             action("get"),
             {{"tempo", action("get")}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["tempo"], 120.0); }},
            {"tempo as text",
             "tempo",
             {{"action", "set"}, {"bpm", "128"}},
             {{"tempo", Json{{"action", "set"}, {"bpm", 128.0}}}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tempo, 128.0); }},
            {"tempo without bpm", "tempo", action("set"), {}, "Missing required parameter: bpm"},
            {"tempo out of Live's range",
             "tempo",
             {{"action", "set"}, {"bpm", 5000}},
             {{"tempo"}},
             "[INVALID_PARAMETER]",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.tempo, 120.0); }},
            {"tempo action exact", "tempo", action("SET"), {}, "Invalid parameter 'action': must be 'get' or 'set'"},
            {"recording defaults to the arrangement",
             "recording",
             {{"action", "set"}, {"enabled", true}},
             {{"recording", Json{{"action", "set"}, {"mode", "arrangement"}, {"enabled", true}}}},
             "",
             [](Json r, LiveSet& set) {
                 // The reply and the set are checked separately, because a reply could report the
                 // new state without the set having changed.
                 EXPECT_EQ(r["arrangement_record"], true);
                 EXPECT_TRUE(set.arrangementRecord);
             }},
            {"session recording",
             "recording",
             {{"action", "set"}, {"mode", "session"}, {"enabled", "TRUE"}},
             {{"recording", Json{{"action", "set"}, {"mode", "session"}, {"enabled", true}}}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_TRUE(set.sessionRecord); }},
            {"recording needs enabled",
             "recording",
             {{"action", "set"}, {"mode", "session"}},
             {},
             "Missing required parameter: enabled"},
            {"metronome toggle",
             "metronome",
             action("toggle"),
             {{"metronome", action("toggle")}},
             "",
             [](Json r, LiveSet& set) {
                 // Toggle sends no target value. The expected true depends on the metronome being
                 // off at the start of the row.
                 EXPECT_EQ(r["metronome"], true);
                 EXPECT_TRUE(set.metronome);
             }},
            {"metronome set",
             "metronome",
             {{"action", "set"}, {"enabled", 0}},
             {{"metronome", Json{{"action", "set"}, {"enabled", false}}}}},
            {"metronome set needs enabled", "metronome", action("set"), {}, "Missing required parameter: enabled"},
            {"metronome action",
             "metronome",
             action("on"),
             {},
             "Invalid parameter 'action': must be 'get', 'toggle', or 'set'"},
            {"loop end only",
             "loop",
             {{"action", "set"}, {"end", 16}},
             {{"loop", Json{{"action", "set"}, {"end", 16.0}}}}},
            {"loop bare set", "loop", action("set"), {{"loop", action("set")}}},
            {"loop brace",
             "loop",
             {{"action", "set"}, {"enabled", true}, {"start", 8}, {"end", "24"}},
             {{"loop", Json{{"action", "set"}, {"enabled", true}, {"start", 8.0}, {"end", 24.0}}}},
             "",
             [](Json r, LiveSet& set) {
                 // The length is worked out from the brace and is not an argument: 24 - 8 = 16
                 // beats.
                 EXPECT_EQ(r["length"], 16.0);
                 EXPECT_TRUE(set.loopEnabled);
                 EXPECT_EQ(set.loopStart, 8.0);
             }},
            {"loop ends before it starts",
             "loop",
             {{"action", "set"}, {"start", 8}, {"end", 4}},
             {{"loop"}},
             "[INVALID_PARAMETER]",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.loopStart, 0.0); }},
            {"song time",
             "set_song_time",
             {{"time", "32.5"}},
             {{"set_song_time", Json{{"time", 32.5}}}},
             "",
             [](const Json&, LiveSet& set) { EXPECT_EQ(set.songTime, 32.5); }},
            {"song time needs a number",
             "set_song_time",
             {{"time", std::nan("")}},
             {},
             "Invalid parameter 'time': must be a number, got null"},
            {"back to the arrangement",
             "back_to_arrangement",
             Json::object(),
             {noParams("back_to_arrangement")},
             "",
             [](const Json&, LiveSet& set) { EXPECT_FALSE(set.tracks[0].clips[0].playing); },
             [](FakeLive& live, ToolRegistry&) { live.set().tracks[0].clips[0].playing = true; }},
        });
}

// Four routes are told apart by their requests: "status" is sent as "get", "continue" is followed
// by a second request that reads the position, "stop" sends one request, and an unknown action
// such as "pause" is passed on for Live to refuse. The later rows replace Live's reply to try
// missing or unusable fields.
TEST(TransportTools, PlaybackAndStatus) {
    runCases(
        registerTransportTools,
        {
            {"status is one get",
             "transport",
             action("status"),
             {{"transport", action("get")}},
             "",
             [](Json r, LiveSet&) {
                 // At 10.5 beats in 4/4, two full bars take 8 beats, so this is bar 3. The
                 // remaining 2.5 beats put it in beat 3, and the half beat is two sixteenths, so
                 // the third sixteenth has begun. Counting starts at 1 in all three places.
                 EXPECT_EQ(r["bar"], 3);
                 EXPECT_EQ(r["beat_in_bar"], 3);
                 EXPECT_EQ(r["sixteenth"], 3);
                 EXPECT_EQ(r["position_display"], "3.3.3");
                 EXPECT_EQ(r["signature"], "4/4");
                 EXPECT_EQ(r["is_playing"], false);
             },
             [](FakeLive& live, ToolRegistry&) { live.set().songTime = 10.5; }},
            {"continue plays, then reads",
             "transport",
             action("continue"),
             {{"transport", action("continue")}, {"transport", action("get")}},
             "",
             [](Json r, LiveSet& set) {
                 // The reply to "continue" is the enriched status from the second request. Four
                 // beats fill the first bar exactly, so the position is the start of bar 2.
                 EXPECT_EQ(r["is_playing"], true);
                 EXPECT_EQ(r["position_display"], "2.1.1");
                 EXPECT_TRUE(set.playing);
             },
             [](FakeLive& live, ToolRegistry&) { live.set().songTime = 4; }},
            {"stop is Live's reply",
             "transport",
             action("stop"),
             {{"transport", action("stop")}},
             "",
             [](Json r, LiveSet& set) {
                 // The whole object is compared, so an added position or signature field would
                 // fail this row. Only the status routes enrich the reply.
                 EXPECT_EQ(r, (Json{{"playing", false}}));
                 EXPECT_FALSE(set.playing);
             },
             [](FakeLive& live, ToolRegistry&) { live.set().playing = true; }},
            {"unknown actions go to Live",
             "transport",
             action("pause"),
             {{"transport", action("pause")}},
             "[INVALID_ACTION]"},
            {"no action", "transport", Json::object(), {}, "Missing required parameter: action"},
            {"Logic not wired",
             "transport",
             {{"action", "play"}, {"daw", "logic"}},
             {},
             "Invalid parameter 'daw': Logic control is not wired up"},
            {"six-eight",
             "transport",
             action("get"),
             {{"transport"}},
             "",
             [](Json r, LiveSet&) {
                 // The numerator gives the beats in a bar: 7 beats are one bar of 6 and one beat
                 // more, hence bar 2, beat 2.
                 EXPECT_EQ(r["position_display"], "2.2.1");
                 EXPECT_EQ(r["signature"], "6/8");
             },
             statusReply({{"current_song_time", 7.0}, {"signature_numerator", 6}, {"signature_denominator", 8}})},
            {"nothing reported",
             "transport",
             action("get"),
             {{"transport"}},
             "",
             [](Json r, LiveSet&) {
                 // An empty reply is no error. A missing time counts as 0 and a missing signature
                 // as 4/4, so the display fields are present even then.
                 EXPECT_EQ(r["position_display"], "1.1.1");
                 EXPECT_EQ(r["signature"], "4/4");
             },
             statusReply(Json::object())},
            {"time as text",
             "transport",
             action("get"),
             {{"transport"}},
             "",
             [](Json r, LiveSet&) { EXPECT_EQ(r["bar"], 3); },
             statusReply({{"current_song_time", "8"}})},
            {"signature of zero, time too far",
             "transport",
             action("get"),
             {{"transport"}},
             "",
             [](Json r, LiveSet&) {
                 // The fields fall back one by one: 1e300 is too large for a position and counts
                 // as 0, while the numerator 0 and the denominator -3 are each replaced by 4.
                 EXPECT_EQ(r["position_display"], "1.1.1");
                 EXPECT_EQ(r["signature"], "4/4");
             },
             statusReply({{"current_song_time", 1e300}, {"signature_numerator", 0}, {"signature_denominator", -3}})},
            {"Booleans are no numbers",
             "transport",
             action("get"),
             {{"transport"}},
             "",
             [](Json r, LiveSet&) {
                 // Had true been read as 1, the position would be 1.2.1 and the signature 4/1. The
                 // expected defaults show that Booleans are rejected here, unlike the bars of
                 // play_and_capture.
                 EXPECT_EQ(r["position_display"], "1.1.1");
                 EXPECT_EQ(r["signature"], "4/4");
             },
             statusReply({{"current_song_time", true}, {"signature_numerator", "x"}, {"signature_denominator", true}})},
        });
}

// Calls the arithmetic directly, without a registry or a fake, so that limits such as infinities
// and the ends of the 64-bit range can be tried. The second half covers the two readers that turn
// JSON values into optional numbers.
TEST(TransportTools, PositionArithmetic) {
    // The inputs are optional because a reply may lack any of them, and an empty value must give
    // the same defaults as an unusable one.
    struct Row {
        std::optional<double> time;
        std::optional<std::int64_t> numerator;
        std::optional<std::int64_t> denominator;
        std::string display;
        std::string signature;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Parts are cut, not rounded: 15.999 is 3 bars and 3.999 beats, so it shows 4.4.4 and not bar
    // 5. Negative times round down: -2 / 4 gives bar index -1, shown as 0, with 2 beats left over,
    // hence 0.3.1. Signature parts of zero or less become 4. The largest numerator is kept, so 8
    // beats still lie in bar 1, at beat 9, with no overflow on the way.
    for (const Row& row : std::vector<Row>{
             {10.5, 4, 4, "3.3.3", "4/4"},
             {7.0, 6, 8, "2.2.1", "6/8"},
             {0.0, 3, 4, "1.1.1", "3/4"},
             {15.999, 4, 4, "4.4.4", "4/4"},
             {std::nullopt, std::nullopt, std::nullopt, "1.1.1", "4/4"},
             {nan, 4, 4, "1.1.1", "4/4"},
             {inf, 4, 4, "1.1.1", "4/4"},
             {-inf, 4, 4, "1.1.1", "4/4"},
             {8.0, 0, 0, "3.1.1", "4/4"},
             {8.0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "3.1.1",
              "4/9223372036854775807"},
             {8.0, std::numeric_limits<std::int64_t>::max(), 4, "1.9.1", "9223372036854775807/4"},
             {-2.0, 4, 4, "0.3.1", "4/4"},
         }) {
        const Json position = transportPosition(row.time, row.numerator, row.denominator);
        // The whole object is printed on a mismatch, as the display text alone would not show
        // which of its parts went wrong.
        EXPECT_EQ(position["position_display"], row.display) << position.dump();
        EXPECT_EQ(position["signature"], row.signature);
    }
    const Json text{{"v", "8"}};
    // The readers take a pointer, so that a field that is absent can be passed as null. Text
    // holding a number is accepted by both.
    EXPECT_EQ(anyAsDouble(&text["v"]), 8.0);
    EXPECT_EQ(anyAsInt(&text["v"]), 8);
    const Json words{{"v", "true"}, {"w", "1e3"}, {"x", 2.9}, {"y", -2.9}, {"z", "9223372036854775808"}};
    // The word "true" is not a number, just as the Boolean is not.
    EXPECT_EQ(anyAsDouble(&words["v"]), std::nullopt);
    EXPECT_EQ(anyAsDouble(&words["w"]), 1000.0);
    // The integer reader does not accept an exponent in text, although the double reader turns the
    // same "1e3" into 1000.
    EXPECT_EQ(anyAsInt(&words["w"]), std::nullopt);
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, where rounding down would
    // give -3.
    EXPECT_EQ(anyAsInt(&words["x"]), 2);
    EXPECT_EQ(anyAsInt(&words["y"]), -2);
    // This text is 2 to the power of 63, one more than a signed 64-bit integer can hold. The
    // result is empty, neither clamped nor wrapped.
    EXPECT_EQ(anyAsInt(&words["z"]), std::nullopt);
    EXPECT_EQ(anyAsInt(nullptr), std::nullopt);
}

// Both peers are present, so the test can show which one a call reached. Logic's replies come back
// as they are, without the position fields that Live's status gets.
TEST(TransportTools, LogicRoute) {
    Editing editing(registerTransportTools);
    // The test keeps its own shared pointer, because it reads the recorded requests after the
    // registry's context has been given the same stub.
    auto logic = std::make_shared<StubTransport>();
    logic->replies["transport"] = Json{{"playing", true}};
    editing.registry->context().logicClient = logic;
    // Logic is sent "play" for "continue", and no status request follows as it does for Live.
    EXPECT_EQ(editing.call("transport", {{"action", "continue"}, {"daw", "logic"}}), R"({"playing":true})");
    EXPECT_EQ(editing.call("transport", {{"action", "status"}, {"daw", "logic"}}), R"({"playing":true})");
    EXPECT_EQ(editing.call("transport", {{"action", "stop"}, {"daw", "logic"}}), R"({"playing":true})");
    // Stops the test here if the number is wrong, since the next lines index into the list. Three
    // calls and three requests also prove that none of the actions sent a second one.
    ASSERT_EQ(logic->sent.size(), 3u);
    EXPECT_EQ(logic->sent[0].second, action("play"));
    EXPECT_EQ(logic->sent[1].second, action("get"));
    EXPECT_EQ(logic->sent[2].second, action("stop"));
    // Naming Logic in the arguments must keep the call away from Live altogether.
    EXPECT_TRUE(editing.sent().empty());
    // Under a Logic pin only transport runs among these.
    editing.registry->pinnedDAW = DAW::logic;
    // No "daw" argument is given, so the pin alone sends this call to Logic.
    EXPECT_EQ(editing.call("transport", action("play")), R"({"playing":true})");
    EXPECT_TRUE(
        editing.call("tempo", action("get")).starts_with("error: Invalid parameter 'daw': tempo is not available"));
}

// The tool works in a fixed order: both bars must be present, then the browser is searched for the
// plug-in, then the bar values are read, and last the capture is sent. The expected requests show
// how far a row got. Bars count from 1 and the end bar is included, so beat_start is (bar_start -
// 1) * 4 and beat_end is bar_end * 4; bars 1 to 4 give 0 to 16.
TEST(TransportTools, PlayAndCapture) {
    std::vector<EditingCase> cases = {
        {"bars to beats",
         "play_and_capture",
         {{"bar_start", 1}, {"bar_end", 4}},
         {{"get_category_all_items"}, {"play_and_capture", Json{{"beat_start", 0.0}, {"beat_end", 16.0}}}},
         "",
         [](Json r, LiveSet& set) {
             EXPECT_EQ(r["master_peak_db"], 0.0);
             // After the capture the song stands at the end of the range and is stopped, so the
             // call does not leave playback running.
             EXPECT_EQ(set.songTime, 16.0);
             EXPECT_FALSE(set.playing);
         }},
        {"four beats a bar in three-four too",
         "play_and_capture",
         {{"bar_start", "3"}, {"bar_end", 4.7}},
         {{"get_category_all_items"}, {"play_and_capture", Json{{"beat_start", 8.0}, {"beat_end", 16.0}}}},
         "",
         nullptr,
         [](FakeLive& live, ToolRegistry& registry) {
             // A row with its own setup does not get the default one, so it has to add the plug-in
             // itself or the call would be blocked.
             analyzerPlugin(live, registry);
             // The signature does not enter the conversion: with 3 beats a bar, bar 3 would start
             // at beat 6, but 8 is expected. The end 4.7 is cut to 4, which gives beat 16.
             live.set().signatureNumerator = 3;
         }},
        {"a silent master has no dB",
         "play_and_capture",
         {{"bar_start", 1}, {"bar_end", 2}},
         {{"get_category_all_items"}, {"play_and_capture"}},
         "",
         [](Json r, LiveSet&) {
             // The logarithm of zero has no finite value, so the decibel field is left out while
             // the plain meter value stays.
             EXPECT_EQ(r["master_peak_meter"], 0.0);
             EXPECT_FALSE(r.contains("master_peak_db"));
         },
         [](FakeLive& live, ToolRegistry& registry) {
             analyzerPlugin(live, registry);
             live.set().masterPeak = 0;
         }},
        {"blocked before the bars are read",
         "play_and_capture",
         {{"bar_start", "x"}, {"bar_end", "y"}},
         {{"get_category_all_items", Json{{"category", "plugins"}}},
          {"get_category_all_items", Json{{"category", "audio_effects"}}}},
         "",
         [](Json r, LiveSet&) {
             // Being blocked is an ordinary reply with a status, not an error. Both browser
             // categories are searched before the tool gives up, and the unreadable bars "x" and
             // "y" are not complained about because they are not reached.
             EXPECT_EQ(r["status"], "blocked");
             EXPECT_EQ(r["action_required"], "enable_melko_vst3");
         },
         noAnalyzerPlugin},
        {"an unreadable browser does not block",
         "play_and_capture",
         {{"bar_start", 2}, {"bar_end", 2}},
         {{"get_category_all_items"}, {"play_and_capture", Json{{"beat_start", 4.0}, {"beat_end", 8.0}}}},
         "",
         nullptr,
         [](FakeLive& live, ToolRegistry&) {
             // An error from the lookup does not prove that the plug-in is missing, so the capture
             // goes ahead, and the second category is not tried. Bar 2 alone covers beats 4 to 8.
             live.setFault("get_category_all_items", fakelive::Fault{.error = fakelive::CommandError("X", "no")});
         }},
        {"missing end, refused before anything is sent",
         "play_and_capture",
         {{"bar_start", 1}},
         {},
         "Missing required parameter: bar_end"},
        {"a bar past 64 bits of beats",
         "play_and_capture",
         {{"bar_start", 1}, {"bar_end", std::numeric_limits<std::int64_t>::max() / 2}},
         {{"get_category_all_items"}},
         "Invalid parameter 'bar_end':"},
        {"the smallest bar",
         "play_and_capture",
         {{"bar_start", std::numeric_limits<std::int64_t>::min()}, {"bar_end", 1}},
         {{"get_category_all_items"}},
         "Invalid parameter 'bar_start':"},
        {"bars as Booleans read as numbers",
         "play_and_capture",
         {{"bar_start", true}, {"bar_end", true}},
         {{"get_category_all_items"}, {"play_and_capture", Json{{"beat_start", 0.0}, {"beat_end", 4.0}}}}},
        {"bars of NaN",
         "play_and_capture",
         {{"bar_start", std::nan("")}, {"bar_end", 2}},
         {{"get_category_all_items"}},
         "Invalid parameter 'bar_start': must be an integer, got null"},
    };
    // The rows are changed in place, so the loop needs a non-const reference. Setups that a row
    // brings along are kept, among them the one that removes the plug-in.
    for (EditingCase& c : cases) {
        if (!c.setup) c.setup = analyzerPlugin;
    }
    runCases(registerTransportTools, cases);
}
