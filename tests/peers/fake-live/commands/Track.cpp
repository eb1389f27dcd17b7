// fake-live's track commands. Tracks: their info, creating, deleting, renaming, the fader.

#include <algorithm>

#include "CommandSupport.h"

namespace melko::fakelive {

namespace {

Json createTrack(FakeLive& live, const Json& params, const char* kind) {
    auto& tracks = live.set().tracks;
    long long index = intParam(params, "index", -1);
    if (index < 0 || index > static_cast<long long>(tracks.size())) index = static_cast<long long>(tracks.size());
    const std::string name = std::to_string(tracks.size() + 1) + (std::string(kind) == "midi" ? "-MIDI" : "-Audio");
    tracks.insert(tracks.begin() + index, LiveTrack{name, kind});
    return {{"index", index}, {"name", name}};
}

}  // namespace

void installTrackCommands(FakeLive& server) {
    server.addCommand("get_track_info", [](FakeLive& live, const Json& params) {
        const std::string type = stringParam(params, "track_type", "track");
        const long long index = type == "master" ? 0 : requireInt(params, "track_index");
        return LiveSet::trackJson(addressedTrack(live, params), index);
    });
    server.addCommand("create_midi_track",
                      [](FakeLive& live, const Json& params) { return createTrack(live, params, "midi"); });
    server.addCommand("create_audio_track",
                      [](FakeLive& live, const Json& params) { return createTrack(live, params, "audio"); });
    server.addCommand("delete_track", [](FakeLive& live, const Json& params) {
        const long long index = requireInt(params, "track_index");
        auto& tracks = live.set().tracks;
        if (index < 0 || index >= static_cast<long long>(tracks.size()))
            throw CommandError("INVALID_TRACK_INDEX", "Track index " + std::to_string(index) + " out of range");
        const std::string name = tracks[static_cast<std::size_t>(index)].name;
        tracks.erase(tracks.begin() + index);
        return Json{{"deleted", true}, {"index", index}, {"name", name}};
    });
    server.addCommand("set_track_name", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        track.name = stringParam(params, "name", track.name);
        return Json{{"name", track.name}};
    });
    server.addCommand("set_track_volume", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        track.volume = std::clamp(requireDouble(params, "volume"), 0.0, 1.0);
        return Json{{"volume", track.volume}};
    });
}

}  // namespace melko::fakelive
