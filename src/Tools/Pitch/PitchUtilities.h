#pragma once
// Note names, MIDI numbers and frequencies, scales, and the proposal that moves
// tracks sounding on one note onto free notes of the song's scale. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melko {

enum class ScaleType { pentatonicMinor, pentatonicMajor, naturalMinor, major };

std::string scaleTypeRawValue(ScaleType type);
std::optional<ScaleType> scaleTypeFromRaw(std::string_view text);
const std::vector<int>& scaleIntervals(ScaleType type);

enum class PitchMechanism { midiTranspose, frequencyShifter, drumRackTranspose };

std::string pitchMechanismRawValue(PitchMechanism mechanism);
std::optional<PitchMechanism> pitchMechanismFromRaw(std::string_view text);

struct TrackPitchInfo {
    std::string name;
    std::string currentNote;
    std::string trackType;
};

struct ParsedTrack {
    TrackPitchInfo info;
    std::string noteName;  // canonical
    std::int64_t octave = 0;
};

struct PitchAssignment {
    std::string trackName;
    std::string currentNote;
    std::string suggestedNote;
    double currentFreqHz = 0;
    double suggestedFreqHz = 0;
    std::int64_t shiftSemitones = 0;
    double shiftHz = 0;
    PitchMechanism mechanism = PitchMechanism::midiTranspose;
    std::string reasoning;
    bool operator==(const PitchAssignment&) const = default;
};

// The twelve canonical names, flats for the black keys, by pitch class.
const std::vector<std::string>& chromaticNoteNames();
// The 19 spellings that map onto a canonical name ("C#" and "c#" to "Db" ...).
const std::vector<std::pair<std::string, std::string>>& noteAliases();

// The canonical form, or the text with its first letter in upper case.
std::string canonicalNoteName(std::string_view name);
// (canonical name, octave) of "A4", " c#3 ", "bb-1"; none for anything else, and
// for an octave so far out that its MIDI number or frequency is not finite.
std::optional<std::pair<std::string, std::int64_t>> parseNoteString(std::string_view text);
std::string formatNoteString(std::string_view name, std::int64_t octave);
// (octave + 1) × 12 + pitch class; 60 for a name without canonical form.
std::int64_t midiNoteNumber(std::string_view name, std::int64_t octave);
// Equal temperament at A4 = 440 Hz; 0 for a name without canonical form.
double noteToFrequency(std::string_view name, std::int64_t octave);
// The scale's canonical names from the root; empty when the root is no note name.
std::vector<std::string> scaleNotes(std::string_view root, ScaleType type);
// 0 sub or bass, 1 kick, 2 tom, 3 anything else (substrings, case ignored).
int trackPriority(std::string_view trackName);
std::vector<ParsedTrack> prioritySorted(std::vector<ParsedTrack> tracks);
PitchMechanism mechanismForTrackType(std::string_view trackType);

// One assignment per track whose note parses; groups of one note are visited in
// the order their note first occurs.
std::vector<PitchAssignment> suggestPitchSeparation(const std::vector<TrackPitchInfo>& tracks, std::string_view key,
                                                    ScaleType scaleType);

}  // namespace melko
