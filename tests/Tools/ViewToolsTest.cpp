// The view tools against fake-live: panel toggles and the view switch, the
// automation mode, and the fold state of group tracks.

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"

using namespace melko;

namespace {

// The demo set with a group track in front: "Group" is track 1, Drums track 2.
fakelive::LiveSet withGroup() {
    // Starts from the demo set, so the tracks behind the group keep their usual content and only
    // their positions move up by one.
    fakelive::LiveSet set = fakelive::LiveSet::demo();
    fakelive::LiveTrack group{"Group", "audio"};
    // This flag is what sets the track apart from an ordinary one for the fold commands. It must
    // be set before the insert, which stores a copy.
    group.isGroup = true;
    set.tracks.insert(set.tracks.begin(), group);
    return set;
}

}  // namespace

// The rows share one set and build on each other, so their order matters: "clip" is toggled twice
// and must report true, then false. A row holds the tool, its arguments, the command expected at
// Live, that command's parameters and the result text. An empty command means that nothing may be
// sent, and empty parameters that the command carries none.
TEST(ViewTools, EachTargetTogglesItsPanelWithoutParameters) {
    test::LiveTools tools(registerViewTools);
    // Targets and actions are matched exactly, so "Clip" and "GET" are refused without a request.
    // The texts "true" and "false" are accepted for enabled and reach Live as Booleans.
    const std::vector<test::ToolCase> cases = {
        {"toggle_view", {{"target", "clip"}}, "toggle_clip_view", std::nullopt, R"({"view":"clip","visible":true})"},
        {"toggle_view",
         {{"target", "device"}},
         "toggle_device_view",
         std::nullopt,
         R"({"view":"device","visible":false})"},
        {"toggle_view",
         {{"target", "browser"}},
         "toggle_browser",
         std::nullopt,
         R"({"view":"browser","visible":false})"},
        {"toggle_view", {{"target", "mixer"}}, "toggle_mixer", std::nullopt, R"({"view":"mixer","visible":false})"},
        {"toggle_view",
         {{"target", "arrangement_session"}},
         "toggle_arrangement_session",
         std::nullopt,
         R"({"view":"Arrangement"})"},
        {"toggle_view", {{"target", "clip"}}, "toggle_clip_view", std::nullopt, R"({"view":"clip","visible":false})"},
        {"toggle_view",
         {{"target", "Clip"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'target': must be 'clip', 'device', 'browser', 'mixer', or 'arrangement_session'"},
        {"toggle_view", Json::object(), std::nullopt, std::nullopt, "error: Missing required parameter: target"},
        {"automation_mode", {{"action", "get"}}, "get_automation_mode", std::nullopt, R"({"enabled":false})"},
        {"automation_mode",
         {{"action", "set"}, {"enabled", "true"}},
         "set_automation_mode",
         Json{{"enabled", true}},
         R"({"enabled":true})"},
        {"automation_mode",
         {{"action", "set"}, {"enabled", "false"}},
         "set_automation_mode",
         Json{{"enabled", false}},
         R"({"enabled":false})"},
        {"automation_mode",
         {{"action", "set"}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: enabled"},
        {"automation_mode",
         {{"action", "GET"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    // Taken after the last row, so the checks below see the sum of all toggles and not a state in
    // between.
    const auto& view = tools.set().view;
    // Two toggles cancel out, so the clip view is closed again. The refused "Clip" must not have
    // counted as a third.
    EXPECT_FALSE(view.clipView);
    // Device view, browser and mixer were toggled once each and ended hidden, so they were visible
    // at the start.
    EXPECT_FALSE(view.deviceView);
    EXPECT_FALSE(view.browser);
    EXPECT_FALSE(view.mixer);
    // Toggled once, which switches from the session to the arrangement.
    EXPECT_TRUE(view.arrangementShown);
    // Set to true and then to false by the rows above. The refused calls after that must leave it
    // alone.
    EXPECT_FALSE(view.automationArm);
}

// The tool counts tracks from 1 and keeps 0 for the master, while Live counts from 0 and takes the
// type separately. Track 1 is therefore sent as index 0 of type "track", and track 0 as index 0 of
// type "master". The results show the tool's numbering again.
TEST(ViewTools, FoldingAddressesTheGroupByItsModelNumberAndTogglesWithoutFold) {
    test::LiveTools tools(registerViewTools, withGroup());
    // The parameters expected when no fold value is given. The field is left out, not sent as
    // null, and Live then toggles.
    const Json group = {{"track_index", 0}, {"track_type", "track"}};
    // The fold state runs through the rows: open at first, folded by the first set, opened by the
    // second, kept open by an explicit false, folded by "true". A missing parameter is reported
    // before a wrong action, so "flip" without a track names track_index and only "flip" with a
    // track names the action.
    const std::vector<test::ToolCase> cases = {
        {"fold_track",
         {{"action", "get"}, {"track_index", 1}},
         "get_fold_track",
         group,
         R"({"folded":false,"name":"Group","track_index":1,"track_type":"track"})"},
        {"fold_track",
         {{"action", "set"}, {"track_index", 1}},
         "fold_track",
         group,
         R"({"folded":true,"name":"Group","track_index":1,"track_type":"track"})"},
        {"fold_track",
         {{"action", "set"}, {"track_index", "1"}},
         "fold_track",
         group,
         R"({"folded":false,"name":"Group","track_index":1,"track_type":"track"})"},
        {"fold_track",
         {{"action", "set"}, {"track_index", 1}, {"fold", false}},
         "fold_track",
         Json{{"track_index", 0}, {"track_type", "track"}, {"fold", false}},
         R"({"folded":false,"name":"Group","track_index":1,"track_type":"track"})"},
        {"fold_track",
         {{"action", "set"}, {"track_index", 1}, {"fold", "true"}},
         "fold_track",
         Json{{"track_index", 0}, {"track_type", "track"}, {"fold", true}},
         R"({"folded":true,"name":"Group","track_index":1,"track_type":"track"})"},
        // Not a group: Live refuses, and says so.
        {"fold_track",
         {{"action", "set"}, {"track_index", 2}, {"fold", true}},
         "fold_track",
         Json{{"track_index", 1}, {"track_type", "track"}, {"fold", true}},
         "error: [NOT_A_GROUP] Track 'Drums' is not a group track"},
        {"fold_track",
         {{"action", "get"}, {"track_index", 0}},
         "get_fold_track",
         Json{{"track_index", 0}, {"track_type", "master"}},
         "error: [NOT_A_GROUP] Track 'Master' is not a group track"},
        {"fold_track",
         {{"action", "flip"}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: track_index"},
        {"fold_track",
         {{"action", "flip"}, {"track_index", 1}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
        {"fold_track", {{"track_index", 1}}, std::nullopt, std::nullopt, "error: Missing required parameter: action"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    // The last successful set asked for folded. The refusals that follow it must not have changed
    // that.
    EXPECT_TRUE(tools.set().tracks[0].folded);
    // Live refused to fold Drums, so its flag must still be clear as well.
    EXPECT_FALSE(tools.set().tracks[1].folded);
}
