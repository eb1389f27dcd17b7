// fake-live's transport commands. Tempo, playback and the playhead, recording, the
// metronome, the loop brace, the return to the arrangement, and playing a range
// for the analyzer.

#include "CommandSupport.h"

namespace melko::fakelive {

namespace {

// Both ends are allowed: 20 and 999 pass, 19.9 does not. Callers run this before they store the
// tempo, so a refused value leaves the old one in place.
void checkTempo(double tempo) {
    if (tempo < 20 || tempo > 999) throw CommandError("INVALID_PARAMETER", "Tempo must be between 20 and 999");
}

// The set stores the loop as start and length, and the end is worked out here: start 4 and length
// 8 give end 12.
Json loopJson(const LiveSet& set) {
    return {{"enabled", set.loopEnabled},
            {"start", set.loopStart},
            {"end", set.loopStart + set.loopLength},
            {"length", set.loopLength}};
}

// An empty action counts as a missing one. There is no default, so even a plain read has to say
// "get".
std::string action(const Json& params) {
    const std::string given = stringParam(params, "action", "");
    if (given.empty()) throw CommandError("MISSING_PARAMETER", "Missing parameter: action");
    return given;
}

// Only builds the error; the caller throws it.
CommandError unknownAction(const std::string& command, const std::string& given) {
    return CommandError("INVALID_ACTION", "Unknown " + command + " action: " + given);
}

}  // namespace

// The "tempo", "recording", "metronome" and "loop" commands share one shape: a writing action
// changes the set, "get" passes through, and anything else throws. Their replies are built from
// the set after that, so reading and writing answer with the same fields.
void installTransportCommands(FakeLive& server) {
    server.addChangingCommand("set_tempo", [](FakeLive& live, const Json& params) {
        const double tempo = requireDouble(params, "tempo");
        checkTempo(tempo);
        live.set().tempo = tempo;
        return Json{{"tempo", tempo}};
    });
    server.addChangingCommand(
        "tempo",
        [](FakeLive& live, const Json& params) {
            const std::string given = action(params);
            if (given == "set") {
                // This command calls the value "bpm", where set_tempo calls it "tempo"; both obey
                // the same limits and write the same field.
                const double bpm = requireDouble(params, "bpm");
                checkTempo(bpm);
                live.set().tempo = bpm;
            } else if (given != "get") {
                throw unknownAction("tempo", given);
            }
            return Json{{"tempo", live.set().tempo}};
        },
        setsSomething);
    server.addCommand("transport", [](FakeLive& live, const Json& params) {
        LiveSet& set = live.set();
        const std::string given = action(params);
        if (given == "play") {
            set.playing = true;
            // "play" starts over, from the loop's start when the loop is on and from 0 otherwise.
            // "continue" leaves songTime where it is, and so does "stop".
            set.songTime = set.loopEnabled ? set.loopStart : 0;
        } else if (given == "continue") {
            set.playing = true;
        } else if (given == "stop") {
            set.playing = false;
        } else if (given != "get") {
            throw unknownAction("transport", given);
        }
        // The actions that change playback answer with the playing flag alone; only "get" returns
        // the full state.
        if (given != "get") return Json{{"playing", set.playing}};
        return Json{{"is_playing", set.playing},
                    {"current_song_time", set.songTime},
                    {"signature_numerator", set.signatureNumerator},
                    {"signature_denominator", set.signatureDenominator},
                    {"tempo", set.tempo},
                    {"loop", set.loopEnabled}};
    });
    server.addChangingCommand(
        "recording",
        [](FakeLive& live, const Json& params) {
            LiveSet& set = live.set();
            const std::string given = action(params);
            if (given == "set") {
                // The mode defaults to the arrangement. Only the flag of the chosen mode changes,
                // while the reply below shows both.
                const std::string mode = stringParam(params, "mode", "arrangement");
                const bool enabled = requireBool(params, "enabled");
                if (mode == "arrangement") set.arrangementRecord = enabled;
                else if (mode == "session") set.sessionRecord = enabled;
                else throw CommandError("INVALID_PARAMETER", "mode must be 'arrangement' or 'session'");
            } else if (given != "get") {
                throw unknownAction("recording", given);
            }
            return Json{{"arrangement_record", set.arrangementRecord}, {"session_record", set.sessionRecord}};
        },
        setsSomething);
    server.addChangingCommand(
        "metronome",
        [](FakeLive& live, const Json& params) {
            LiveSet& set = live.set();
            const std::string given = action(params);
            // "toggle" needs no further parameter, whereas "set" requires "enabled".
            if (given == "toggle") set.metronome = !set.metronome;
            else if (given == "set") set.metronome = requireBool(params, "enabled");
            else if (given != "get") throw unknownAction("metronome", given);
            return Json{{"metronome", set.metronome}};
        },
        setsSomething);
    // "set" changes only what it is given; the brace never ends before it starts.
    server.addChangingCommand(
        "loop",
        [](FakeLive& live, const Json& params) {
            LiveSet& set = live.set();
            const std::string given = action(params);
            if (given == "set") {
                // A missing edge falls back to the current one, so moving the start keeps the end
                // and not the length. With a loop at 4-12, start 6 alone gives 6-12 with length 6,
                // and start 12 alone is refused because nothing would be left.
                const double start = doubleParam(params, "start", set.loopStart);
                const double end = doubleParam(params, "end", set.loopStart + set.loopLength);
                if (start < 0 || end <= start)
                    throw CommandError("INVALID_PARAMETER", "The loop must start at 0 or later and end after it");
                // "enabled" is read after the range check and before start and length are stored,
                // so an unusable value leaves the brace as it was. When it is absent, the loop
                // stays on or off as before.
                if (params.contains("enabled")) set.loopEnabled = requireBool(params, "enabled");
                set.loopStart = start;
                set.loopLength = end - start;
            } else if (given != "get") {
                throw unknownAction("loop", given);
            }
            return loopJson(set);
        },
        setsSomething);
    server.addCommand("set_song_time", [](FakeLive& live, const Json& params) {
        const double time = requireDouble(params, "time");
        if (time < 0) throw CommandError("INVALID_PARAMETER", "time must be 0 or more");
        // Moves the playhead only; whether the set is playing does not change.
        live.set().songTime = time;
        return Json{{"current_song_time", time}};
    });
    server.addCommand("back_to_arrangement", [](FakeLive& live, const Json&) {
        LiveSet& set = live.set();
        int stopped = 0;
        for (LiveTrack& track : set.tracks) {
            for (auto& [slot, clip] : track.clips) {
                // The clip is counted before its flag is cleared, so the reply gives the number
                // that were really playing. A second call straight after the first reports 0.
                stopped += clip.playing ? 1 : 0;
                clip.playing = false;
            }
        }
        // The set's flag goes to false, while the "true" in the reply only says that the command
        // was carried out.
        set.backToArrangement = false;
        return Json{{"back_to_arrangement", true}, {"stopped_clips", stopped}};
    });
    // Plays the range at once: the playhead ends at beat_end, the transport stopped.
    server.addCommand("play_and_capture", [](FakeLive& live, const Json& params) {
        const double start = requireDouble(params, "beat_start");
        const double end = requireDouble(params, "beat_end");
        // An empty range is refused as well: beat_end must be greater than beat_start, not equal
        // to it.
        if (start < 0 || end <= start)
            throw CommandError("INVALID_PARAMETER", "beat_end must come after beat_start, both 0 or more");
        LiveSet& set = live.set();
        // The handler does not wait for the beats to pass. For 8 to 24 it puts the playhead at 24
        // and reports 16 beats played; beat_start goes into the reply but not into the set.
        set.songTime = end;
        set.playing = false;
        return Json{{"captured", true},
                    {"beat_start", start},
                    {"beat_end", end},
                    {"master_peak_meter", set.masterPeak},
                    {"beats_played", end - start}};
    });
}

}  // namespace melko::fakelive
