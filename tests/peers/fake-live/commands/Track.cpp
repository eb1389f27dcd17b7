// fake-live's track commands. Tracks: their info, creating, deleting, renaming,
// selecting, the mixer state, and inserting silence into the arrangement.

#include <algorithm>
#include <set>

#include "CommandSupport.h"

namespace melko::fakelive {

namespace {

// An index that is missing, negative or past the end appends the track instead of failing. The
// name's number is the old track count plus one, wherever the track goes: with three tracks and
// index 0, the new MIDI track is "4-MIDI" and sits first. Because it follows the count, a name can
// come back after a deletion.
Json createTrack(FakeLive& live, const Json& params, const char* kind) {
    auto& tracks = live.set().tracks;
    long long index = intParam(params, "index", -1);
    if (index < 0 || index > static_cast<long long>(tracks.size())) index = static_cast<long long>(tracks.size());
    const std::string name = std::to_string(tracks.size() + 1) + (std::string(kind) == "midi" ? "-MIDI" : "-Audio");
    tracks.insert(tracks.begin() + index, LiveTrack{name, kind});
    return {{"index", index}, {"name", name}};
}

// Returns a reference into the set itself, so what delete_track erases through it is gone from the
// set. "master" ends in the error, as does any other type.
std::vector<LiveTrack>& trackList(FakeLive& live, const std::string& type) {
    if (type == "return") return live.set().returnTracks;
    if (type == "track") return live.set().tracks;
    throw CommandError("INVALID_TRACK_TYPE", "Cannot delete a track of type " + type);
}

// Mute and solo exist on regular and return tracks only.
LiveTrack& mixerTrack(FakeLive& live, const Json& params) {
    // Tested before the lookup, so a request for the master track gets this error whatever else it
    // holds.
    if (stringParam(params, "track_type", "track") == "master")
        throw CommandError("INVALID_TRACK_TYPE", "The master track has no mute or solo");
    return addressedTrack(live, params);
}

// Everything at or after `position` moves later by `duration`; a clip across it is cut there.
void insertTime(LiveTrack& track, double position, double duration) {
    // Tails wait here because adding to arrangementClips inside the loop could reallocate the
    // vector and invalidate the loop's iterators.
    std::vector<ArrangementClip> moved;
    for (ArrangementClip& clip : track.arrangementClips) {
        // With position 8 and duration 4, a clip at 8-12 moves whole to 12-16, a clip at 4-8
        // stays, and a clip at 4-12 becomes 4-8 plus a tail at 12-16.
        if (clip.start >= position) {
            clip.start += duration;
            clip.end += duration;
        } else if (clip.end > position) {
            // The copy and both tail positions must be taken before clip.end is cut back to
            // position, since tail.end is worked out from the old end.
            ArrangementClip tail = clip;
            tail.start = position + duration;
            tail.end = clip.end + duration;
            clip.end = position;
            moved.push_back(tail);
        }
    }
    // The tails land behind clips that may start later, so the list has to be sorted again
    // afterwards.
    track.arrangementClips.insert(track.arrangementClips.end(), moved.begin(), moved.end());
    sortArrangement(track);
}

}  // namespace

// Handlers that edit tracks are registered with addChangingCommand; those that only read, and
// select_track, use addCommand. They capture nothing and work on the FakeLive they are called
// with.
void installTrackCommands(FakeLive& server) {
    server.addCommand("get_track_info", [](FakeLive& live, const Json& params) {
        const std::string type = stringParam(params, "track_type", "track");
        // A request for the master track needs no track_index; the reply gives 0 for it.
        const long long index = type == "master" ? 0 : requireInt(params, "track_index");
        return LiveSet::trackJson(addressedTrack(live, params), index);
    });
    server.addCommand("get_master_track_info",
                      [](FakeLive& live, const Json&) { return LiveSet::trackJson(live.set().master, 0); });
    server.addCommand("get_return_tracks_info", [](FakeLive& live, const Json&) {
        Json list = Json::array();
        const auto& returns = live.set().returnTracks;
        for (std::size_t i = 0; i < returns.size(); ++i)
            list.push_back(LiveSet::trackJson(returns[i], static_cast<long long>(i)));
        return Json{{"return_tracks", list}, {"count", returns.size()}};
    });
    server.addChangingCommand("create_midi_track",
                              [](FakeLive& live, const Json& params) { return createTrack(live, params, "midi"); });
    server.addChangingCommand("create_audio_track",
                              [](FakeLive& live, const Json& params) { return createTrack(live, params, "audio"); });
    server.addChangingCommand("insert_return_track", [](FakeLive& live, const Json&) {
        auto& returns = live.set().returnTracks;
        // The letter comes from the number of return tracks before the insertion: none gives
        // "A-Return", two give "C-Return", and after 26 it starts at A again.
        const std::string name = std::string(1, static_cast<char>('A' + returns.size() % 26)) + "-Return";
        returns.push_back(LiveTrack{name, "return"});
        return Json{{"index", returns.size() - 1}, {"name", name}};
    });
    // Every index names a track of the list as it was before the first deletion.
    server.addChangingCommand("delete_track", [](FakeLive& live, const Json& params) {
        const std::string type = stringParam(params, "track_type", "track");
        // The type is settled before the indexes are read, so a request for an undeletable type
        // fails with INVALID_TRACK_TYPE even when its indexes are bad too.
        auto& tracks = trackList(live, type);
        // One "track_index" is the older form of the request.
        Json indexes = Json::array();
        // When both forms are present, track_indexes wins. A bare number given as track_indexes is
        // refused by the array check below.
        if (params.is_object() && params.contains("track_indexes")) indexes = params.at("track_indexes");
        else if (params.is_object() && params.contains("track_index")) indexes.push_back(params.at("track_index"));
        if (!indexes.is_array() || indexes.empty())
            throw CommandError("MISSING_PARAMETER", "track_indexes must be a non-empty array");
        // The set drops duplicates and sorts: [2, 0, 2] deletes two tracks. The loop checks all
        // indexes before the first erase, so one bad index leaves the track list untouched.
        std::set<long long> doomed;
        for (const Json& element : indexes) {
            const std::optional<std::int64_t> index = jsonToInt(element);
            if (!index || *index < 0 || *index >= static_cast<long long>(tracks.size()))
                throw CommandError("INVALID_TRACK_INDEX", "Track index " + element.dump() + " out of range");
            doomed.insert(*index);
        }
        Json names = Json::array();
        // Going from the highest index down keeps the remaining indexes valid, since an erase
        // shifts only the tracks behind it. Each name is put in front, so the reply still lists
        // the names in ascending track order.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
            names.insert(names.begin(), tracks[static_cast<std::size_t>(*it)].name);
            tracks.erase(tracks.begin() + *it);
        }
        return Json{{"deleted", names}, {"count", names.size()}, {"track_type", type}};
    });
    server.addChangingCommand("set_track_name", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        // Without a "name" the track keeps the one it has, and the reply reports it.
        track.name = stringParam(params, "name", track.name);
        return Json{{"name", track.name}};
    });
    server.addCommand("select_track", [](FakeLive& live, const Json& params) {
        // The track is looked up before the selection is written. The selection is stored as a
        // type and an index, not as a reference to the track.
        LiveTrack& track = addressedTrack(live, params);
        const std::string type = stringParam(params, "track_type", "track");
        live.set().selectedTrackType = type;
        live.set().selectedTrackIndex = type == "master" ? 0 : requireInt(params, "track_index");
        return Json{{"selected", true},
                    {"name", track.name},
                    {"track_type", type},
                    {"track_index", live.set().selectedTrackIndex}};
    });
    server.addChangingCommand("insert_silence", [](FakeLive& live, const Json& params) {
        const double position = requireDouble(params, "position");
        const double duration = requireDouble(params, "duration");
        // Both values are checked before the first track is touched, so a refused request moves
        // nothing.
        if (position < 0 || duration <= 0)
            throw CommandError("INVALID_PARAMETER", "position must be 0 or more and duration more than 0");
        LiveSet& set = live.set();
        // Only the regular tracks are shifted; return tracks and the master track are not visited.
        for (LiveTrack& track : set.tracks) insertTime(track, position, duration);
        for (Locator& locator : set.locators) {
            // A locator exactly at the position moves, as a clip starting there does: for position
            // 8 and duration 4, one at 8 goes to 12 and one at 7.5 stays.
            if (locator.time >= position) locator.time += duration;
        }
        return Json{{"inserted", true}, {"position", position}, {"duration", duration}};
    });

    server.addCommand("get_track_volume", [](FakeLive& live, const Json& params) {
        const LiveTrack& track = addressedTrack(live, params);
        return Json{{"raw_fader", track.volume}, {"name", track.name}};
    });
    server.addChangingCommand("set_track_volume", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        // An out-of-range volume is limited, not refused: 1.4 is stored as 1.0. The reply shows
        // the stored value, so a caller can see the difference.
        track.volume = std::clamp(requireDouble(params, "volume"), 0.0, 1.0);
        return Json{{"volume", track.volume}, {"raw_fader", track.volume}};
    });
    server.addCommand("get_track_panning", [](FakeLive& live, const Json& params) {
        return Json{{"panning", addressedTrack(live, params).panning}};
    });
    server.addChangingCommand("set_track_panning", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        // Limited in the same way, with -1 and 1 as the ends: -3 is stored as -1.
        track.panning = std::clamp(requireDouble(params, "panning"), -1.0, 1.0);
        return Json{{"panning", track.panning}};
    });
    server.addCommand("get_track_mute", [](FakeLive& live, const Json& params) {
        return Json{{"mute", mixerTrack(live, params).mute}};
    });
    server.addChangingCommand("set_track_mute", [](FakeLive& live, const Json& params) {
        LiveTrack& track = mixerTrack(live, params);
        track.mute = requireBool(params, "mute");
        return Json{{"mute", track.mute}};
    });
    server.addCommand("get_track_solo", [](FakeLive& live, const Json& params) {
        return Json{{"solo", mixerTrack(live, params).solo}};
    });
    server.addChangingCommand("set_track_solo", [](FakeLive& live, const Json& params) {
        LiveTrack& track = mixerTrack(live, params);
        track.solo = requireBool(params, "solo");
        return Json{{"solo", track.solo}};
    });
    server.addCommand("get_track_arm", [](FakeLive& live, const Json& params) {
        return Json{{"arm", addressedTrack(live, params).arm}};
    });
    // Only MIDI and audio tracks can be armed; the others stay unarmed, without an error.
    server.addChangingCommand("set_track_arm", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        // "arm" is read before the track type is looked at, so it is required even for a track
        // that cannot be armed. The reply carries the stored state, which may differ from the one
        // asked for.
        const bool arm = requireBool(params, "arm");
        if (track.type == "midi" || track.type == "audio") track.arm = arm;
        return Json{{"arm", track.arm}, {"name", track.name}};
    });
}

}  // namespace melko::fakelive
