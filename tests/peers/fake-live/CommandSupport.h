#pragma once
// What the command families of fake-live (commands/<Family>.cpp) share: reading a
// request's parameters as strictly as the remote script does, and finding the
// track a request addresses. Each throws CommandError as the script would answer.

#include <string>

#include "FakeLive.h"

namespace melko::fakelive {

long long intParam(const Json& params, const char* key, long long fallback);
long long requireInt(const Json& params, const char* key);
std::string stringParam(const Json& params, const char* key, const std::string& fallback);
double requireDouble(const Json& params, const char* key);
double doubleParam(const Json& params, const char* key, double fallback);
bool requireBool(const Json& params, const char* key);
// "track_type" ("track" by default, "return", "master") and "track_index" (from 0).
LiveTrack& addressedTrack(FakeLive& live, const Json& params);
// A list index as the script reads it: from 0, and for a set that indexes as Python
// lists do (LiveSet::listIndexed) one below 0 from the end of the `size` entries.
// The result may still be out of range.
long long listIndex(const LiveSet& set, long long index, std::size_t size);
// The Session clip in "clip_index" of the addressed track (a slot of the set's
// scenes), or the arrangement clip of that index with "is_arrangement" true.
LiveClip& sessionClip(const LiveSet& set, LiveTrack& track, const Json& params);
ArrangementClip& arrangementClip(const LiveSet& set, LiveTrack& track, const Json& params);
// Keeps a track's arrangement clips in time order, as Live lists them.
void sortArrangement(LiveTrack& track);
// Whether a get-or-set request's "action" changes the set.
bool setsSomething(const Json& params);

// The set as a gzip'd Live Set file, as save_song writes it.
std::string liveSetFileBytes(const LiveSet& set);

// Every commands/<Family>.cpp's install<Family>Commands(live), in file-name order;
// the build writes it from the files it finds.
void installCommandFamilies(FakeLive& live);

}  // namespace melko::fakelive
