/*
 * Turns loosely typed JSON parameters into checked values, tracks and clips for the command
 * handlers. The readers throw CommandError with a code that separates a missing parameter from one
 * of the wrong type, and the lookups build on them: a handler first resolves its track, then
 * passes that track on to find a clip. The references handed back point into the live set itself,
 * so a handler's edits through them change the set, and they last only as long as the container
 * entry does.
 */
#include "CommandSupport.h"

#include <algorithm>

namespace melko::fakelive {

// The fallback covers an absent key or params that are not an object. A key that is present but
// does not convert to an integer is an error, never silently the fallback.
long long intParam(const Json& params, const char* key, long long fallback) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end()) {
            if (auto value = jsonToInt(*it)) return *value;
            throw CommandError("INVALID_PARAMETER", std::string(key) + " must be an integer");
        }
    }
    return fallback;
}

long long requireInt(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    // The fallback 0 cannot be returned, as the key was just found to be present.
    return intParam(params, key, 0);
}

std::string stringParam(const Json& params, const char* key, const std::string& fallback) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end()) {
            if (!it->is_string()) throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a string");
            return it->get<std::string>();
        }
    }
    return fallback;
}

double requireDouble(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    if (auto value = jsonToDouble(params.at(key))) return *value;
    throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a number");
}

double doubleParam(const Json& params, const char* key, double fallback) {
    if (!params.is_object() || !params.contains(key)) return fallback;
    // Presence is already settled, so the only error left to raise from here is the wrong type.
    return requireDouble(params, key);
}

bool requireBool(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    const Json& value = params.at(key);
    // Strict: the numbers 0 and 1 and the string "true" are refused, not converted.
    if (!value.is_boolean()) throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a boolean");
    return value.get<bool>();
}

LiveTrack& addressedTrack(FakeLive& live, const Json& params) {
    const std::string type = stringParam(params, "track_type", "track");
    // There is one master track, so "track_index" is neither needed nor read for it.
    const long long index = type == "master" ? 0 : requireInt(params, "track_index");
    LiveTrack* track = live.set().track(type, index);
    if (!track)
        throw CommandError("INVALID_TRACK_INDEX", "Track index " + std::to_string(index) + " out of range",
                           "Call get_session_info to list the tracks");
    return *track;
}

long long listIndex(const LiveSet& set, long long index, std::size_t size) {
    if (index >= 0 || !set.listIndexed) return index;
    // The cap keeps the count small enough that negating and adding cannot overflow.
    const auto count = static_cast<long long>(std::min<std::size_t>(size, 1u << 30));
    // With 4 entries, -1 gives 3 and -4 gives 0, while -5 lies before the start and gives -1,
    // which callers reject. An index at or past the end went back unchanged above, so callers must
    // check that side too.
    return index < -count ? -1 : count + index;
}

LiveClip& sessionClip(const LiveSet& set, LiveTrack& track, const Json& params) {
    const long long given = requireInt(params, "clip_index");
    const long long index = listIndex(set, given, set.scenes.size());
    // Clamped before narrowing to int, or an index of 4294967296 would wrap to 0 and address the
    // first slot. A negative index counts back from the number of scenes, not of clips, because
    // slots may be empty.
    auto clip = track.clips.find(static_cast<int>(std::clamp<long long>(index, -1, 1 << 20)));
    if (index < 0 || clip == track.clips.end())
        throw CommandError("NO_CLIP", "No clip in slot " + std::to_string(given) + " of track " + track.name);
    return clip->second;
}

ArrangementClip& arrangementClip(const LiveSet& set, LiveTrack& track, const Json& params) {
    const long long given = requireInt(params, "clip_index");
    const long long index = listIndex(set, given, track.arrangementClips.size());
    if (index < 0 || index >= static_cast<long long>(track.arrangementClips.size()))
        throw CommandError("NO_CLIP", "No arrangement clip " + std::to_string(given) + " on track " + track.name);
    return track.arrangementClips[static_cast<std::size_t>(index)];
}

void sortArrangement(LiveTrack& track) {
    // Stable, so clips with the same start keep their relative order and their indices do not
    // shuffle from one sort to the next. Sorting moves clips within the list, so an index or
    // reference taken earlier may then mean another clip.
    std::stable_sort(track.arrangementClips.begin(), track.arrangementClips.end(),
                     [](const ArrangementClip& a, const ArrangementClip& b) { return a.start < b.start; });
}

bool setsSomething(const Json& params) {
    // A request without an "action" counts as a change, and so does any string other than "get".
    return stringParam(params, "action", "") != "get";
}

}  // namespace melko::fakelive
