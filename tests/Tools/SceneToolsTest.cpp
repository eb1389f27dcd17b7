// The scene and locator tools against fake-live: captures and locators kept in
// time order.

#include <gtest/gtest.h>

#include "EditingFixture.h"
#include "Tools/ToolFamilies.h"

using namespace melko;
using namespace melko::test;
using fakelive::FakeLive;
using fakelive::LiveSet;

// Runs the scene and locator tools from a table, one row per situation. A row gives a label, the
// tool, its arguments, the commands expected at fake-live, the expected error text (empty on
// success), a check of reply and set, and a step that prepares the fake set or its faults. Rows
// that expect a refusal may still list a command, which separates errors raised by Live from
// arguments the tool rejects before sending anything.
TEST(SceneTools, Cases) {
    runCases(registerSceneTools,
             {
                 {"capture the playing clips",
                  "capture_and_insert_scene",
                  Json::object(),
                  {noParams("capture_and_insert_scene")},
                  "",
                  [](Json r, LiveSet& set) {
                      // Scene indexes count from 0, so index 4 among five scenes is the last one,
                      // and the captured clip sits under the same key, 4.
                      EXPECT_EQ(r["scene_index"], 4);
                      EXPECT_EQ(set.scenes.size(), 5u);
                      // Checked before the lookup below, because indexing a missing key could
                      // create an empty clip instead of showing that none was captured.
                      ASSERT_TRUE(set.tracks[0].clips.count(4));
                      EXPECT_EQ(set.tracks[0].clips[4].name, "Beat");
                  },
                  [](FakeLive& live, ToolRegistry&) { live.set().tracks[0].clips[0].playing = true; }},
                 {"capture MIDI on the selected track",
                  "capture_midi",
                  Json::object(),
                  {noParams("capture_midi")},
                  "",
                  [](Json r, LiveSet& set) {
                      // The reply counts tracks from 1 while the set counts from 0:
                      // selectedTrackIndex 1 comes back as track_index 2 and is tracks[1] below.
                      // The clip index stays zero-based.
                      EXPECT_EQ(r["track_index"], 2);
                      EXPECT_EQ(r["clip_index"], 0);
                      EXPECT_EQ(set.tracks[1].clips[0].name, "Captured MIDI");
                  },
                  [](FakeLive& live, ToolRegistry&) { live.set().selectedTrackIndex = 1; }},
                 {"capture MIDI refused on audio",
                  "capture_midi",
                  Json::object(),
                  {noParams("capture_midi")},
                  "[CAPTURE_FAILED]",
                  nullptr,
                  [](FakeLive& live, ToolRegistry&) { live.set().selectedTrackIndex = 2; }},
                 {"locator",
                  "add_locator",
                  {{"time", 16}},
                  {{"add_locator", Json{{"time", 16.0}}}},
                  "",
                  [](Json r, LiveSet& set) {
                      // 16 falls between the locators at 8 and 32, so the new one takes index 1
                      // and moves "Outro" to 2.
                      EXPECT_EQ(r["index"], 1);
                      // Stops this check on a wrong size, since the lines below index up to 2.
                      ASSERT_EQ(set.locators.size(), 3u);
                      EXPECT_EQ(set.locators[0].time, 8.0);
                      EXPECT_EQ(set.locators[1].time, 16.0);
                      EXPECT_EQ(set.locators[2].time, 32.0);
                  },
                  [](FakeLive& live, ToolRegistry&) {
                      live.set().locators = {{"Drop", 8}, {"Outro", 32}};
                  }},
                 {"locator as text", "add_locator", {{"time", "8.5"}}, {{"add_locator", Json{{"time", 8.5}}}}},
                 {"locator needs a number",
                  "add_locator",
                  {{"time", "soon"}},
                  {},
                  "Invalid parameter 'time': must be a time in beats, got \"soon\""},
                 {"a taken time is Live's error",
                  "add_locator",
                  {{"time", 8}},
                  {{"add_locator"}},
                  "[LOCATOR_EXISTS]",
                  [](const Json&, LiveSet& set) { EXPECT_EQ(set.locators.size(), 1u); },
                  [](FakeLive& live, ToolRegistry&) {
                      // Occupies beat 8 beforehand; the request is still sent, and the refusal
                      // must leave this single locator in place.
                      live.set().locators = {{"Drop", 8}};
                  }},
                 {"locators listed",
                  "get_locators",
                  Json::object(),
                  {noParams("get_locators")},
                  "",
                  [](Json r, LiveSet&) {
                      ASSERT_EQ(r["locators"].size(), 2u);
                      EXPECT_EQ(r["locators"][1]["name"], "Outro");
                  },
                  [](FakeLive& live, ToolRegistry&) {
                      live.set().locators = {{"Drop", 8}, {"Outro", 32}};
                  }},
                 {"an error reply reaches the caller",
                  "get_locators",
                  Json::object(),
                  {noParams("get_locators")},
                  "[BUSY] Live is busy",
                  nullptr,
                  [](FakeLive& live, ToolRegistry&) {
                      // The fault's code and message reach the caller joined as "[BUSY] Live is
                      // busy".
                      live.setFault("get_locators",
                                    fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
                  }},
             });
}
