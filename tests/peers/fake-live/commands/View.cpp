// fake-live's view commands: Live's panels and the Arrangement/Session switch as
// flags, the automation recording mode, and the fold state of group tracks.

#include <array>

#include "CommandSupport.h"

namespace melko::fakelive {

namespace {

// Ties a command to the view name in its reply and to the flag it flips. The member pointer lets
// one handler serve all the panels.
struct Panel {
    const char* command;
    const char* view;
    bool LiveViewState::*flag;
};

// The handlers keep references to these entries, so the table must live as long as the server; at
// namespace scope it does. A new row is enough to add another toggle command.
constexpr std::array<Panel, 4> panels = {{
    {"toggle_clip_view", "clip", &LiveViewState::clipView},
    {"toggle_device_view", "device", &LiveViewState::deviceView},
    {"toggle_browser", "browser", &LiveViewState::browser},
    {"toggle_mixer", "mixer", &LiveViewState::mixer},
}};

// Reading and folding both go through here, so any other kind of track gets the same error and
// stays unchanged.
LiveTrack& groupTrack(FakeLive& live, const Json& params) {
    LiveTrack& track = addressedTrack(live, params);
    if (!track.isGroup) throw CommandError("NOT_A_GROUP", "Track '" + track.name + "' is not a group track");
    return track;
}

// The type and index are repeated from the request, while the name and fold state come from the
// track.
Json foldJson(const Json& params, const LiveTrack& track) {
    return {{"track_type", stringParam(params, "track_type", "track")},
            {"track_index", requireInt(params, "track_index")},
            {"name", track.name},
            {"folded", track.folded}};
}

}  // namespace

void installViewCommands(FakeLive& server) {
    for (const Panel& panel : panels) {
        // Capturing by reference works because `panel` is itself a reference to an entry of the
        // static table. With a by-value loop variable the handler would be left with a dangling
        // reference.
        server.addCommand(panel.command, [&panel](FakeLive& live, const Json&) {
            // `shown` refers to the flag inside the set, so flipping it is what stores the new
            // state.
            bool& shown = live.set().view.*panel.flag;
            shown = !shown;
            return Json{{"view", panel.view}, {"visible", shown}};
        });
    }
    server.addCommand("toggle_arrangement_session", [](FakeLive& live, const Json&) {
        bool& arrangement = live.set().view.arrangementShown;
        arrangement = !arrangement;
        return Json{{"view", arrangement ? "Arrangement" : "Session"}};
    });
    server.addCommand("get_automation_mode", [](FakeLive& live, const Json&) {
        return Json{{"enabled", live.set().view.automationArm}};
    });
    server.addCommand("set_automation_mode", [](FakeLive& live, const Json& params) {
        live.set().view.automationArm = requireBool(params, "enabled");
        return Json{{"enabled", live.set().view.automationArm}};
    });
    server.addCommand("get_fold_track",
                      [](FakeLive& live, const Json& params) { return foldJson(params, groupTrack(live, params)); });
    server.addCommand("fold_track", [](FakeLive& live, const Json& params) {
        LiveTrack& track = groupTrack(live, params);
        // Without "fold" the group toggles.
        track.folded = params.contains("fold") ? requireBool(params, "fold") : !track.folded;
        return foldJson(params, track);
    });
}

}  // namespace melko::fakelive
