/*
 * Reads note text into pitches, builds scales, and proposes new notes for tracks that share a note
 * name. suggestPitchSeparation ties it together: it parses the tracks' notes, groups them by
 * canonical name, and hands a group of two or more, sorted by priority, to resolveCollisionGroup.
 * Names reach the arithmetic through canonicalNoteName and pitchClass, so "C#" and "Db" count as
 * one pitch. The lasting state is constant tables built on first use. The set of taken degrees
 * lives for one call and passes from group to group, so the order of the groups affects the
 * result.
 */
#include "Tools/Pitch/PitchUtilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace melko {

namespace {

// Lowers ASCII letters alone and leaves other bytes as they are, so the result does not depend on
// the locale and UTF-8 text stays intact.
std::string loweredText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The index in chromaticNoteNames is the pitch class, C = 0 to B = 11. The match is exact, so
// callers pass the name through canonicalNoteName first; none doubles as the test for "not a
// note".
std::optional<int> pitchClass(std::string_view canonical) {
    const auto& names = chromaticNoteNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == canonical) return static_cast<int>(i);
    return std::nullopt;
}

// The pointer leads into the static table of noteAliases, so it stays valid after the return and
// the caller does not own it.
const std::string* aliasFor(std::string_view name) {
    for (const auto& [alias, canonical] : noteAliases())
        if (alias == name) return &canonical;
    return nullptr;
}

// Octaves whose MIDI number, (octave + 1) × 12 + 11, fits 64 bits.
constexpr std::int64_t octaveLimit = (std::numeric_limits<std::int64_t>::max() - 11) / 12 - 1;

// Expects a non-empty scale with the root first and a group already in priority order, as k and
// the first free degree depend on both. In A pentatonic minor (A, C, D, E, G), "Sub" and "Kick" on
// A1 and "Lead" on A4 get A1, E1 and C4.
void resolveCollisionGroup(const std::vector<ParsedTrack>& group, const std::vector<std::string>& scale,
                           std::set<std::string>& usedDegrees, std::vector<PitchAssignment>& assignments) {
    for (std::size_t k = 0; k < group.size(); ++k) {
        const ParsedTrack& track = group[k];
        std::string target;
        std::string reasoning;
        const int priority = trackPriority(track.info.name);
        // Bass and kick take their fixed degree without asking usedDegrees; the insert further
        // down still marks it as taken for the tracks that follow.
        if (priority == 0) {
            target = scale.front();
            reasoning = "Bass/sub track anchored on root note (" + target + ").";
        } else if (priority == 1 && scale.size() >= 4) {
            // The fifth lies 7 semitones above the root. That is index 4 in the seven-note scales
            // and index 3 in both five-note ones, such as 7 in {0, 3, 5, 7, 10}.
            target = scale[scale.size() >= 7 ? 4 : 3];
            reasoning = "Kick assigned to 5th degree (" + target + ") for harmonic separation.";
        } else {
            // The first free degree may be the note the track already has: with two leads on A and
            // A unused, the first stays with a shift of 0 and the second moves on.
            auto free = std::find_if(scale.begin(), scale.end(),
                                     [&](const std::string& note) { return !usedDegrees.count(note); });
            if (free != scale.end()) {
                target = *free;
                reasoning = "Assigned to available scale degree (" + target + ") to resolve collision.";
            } else {
                // The index is the track's place in its group, so the modulo keeps it inside the
                // scale: the seventh track (k = 6) of a group in a five-note scale takes index 1.
                target = scale[k % scale.size()];
                reasoning = "All scale degrees occupied; cycling to " + target + ".";
            }
        }
        usedDegrees.insert(target);
        PitchAssignment a;
        a.trackName = track.info.name;
        a.currentNote = track.info.currentNote;
        a.suggestedNote = formatNoteString(target, track.octave);
        a.currentFreqHz = noteToFrequency(track.noteName, track.octave);
        a.suggestedFreqHz = noteToFrequency(target, track.octave);
        // The octave number is kept, so a move can go down even when the degree lies above the
        // root: A4 to C4 is 60 - 69 = -9 semitones.
        a.shiftSemitones = midiNoteNumber(target, track.octave) - midiNoteNumber(track.noteName, track.octave);
        a.shiftHz = a.suggestedFreqHz - a.currentFreqHz;
        a.mechanism = mechanismForTrackType(track.info.trackType);
        a.reasoning = std::move(reasoning);
        assignments.push_back(std::move(a));
    }
}

}  // namespace

std::string scaleTypeRawValue(ScaleType type) {
    switch (type) {
    case ScaleType::pentatonicMinor: return "pentatonic_minor";
    case ScaleType::pentatonicMajor: return "pentatonic_major";
    case ScaleType::naturalMinor: return "natural_minor";
    case ScaleType::major: return "major";
    }
    // Reached only for a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new enumerator is left out.
    return "pentatonic_minor";
}

// Searches through scaleTypeRawValue instead of a second table, so the two directions cannot
// disagree. A new enumerator must also join this list to be readable. The match is case-sensitive.
std::optional<ScaleType> scaleTypeFromRaw(std::string_view text) {
    for (ScaleType t :
         {ScaleType::pentatonicMinor, ScaleType::pentatonicMajor, ScaleType::naturalMinor, ScaleType::major})
        if (scaleTypeRawValue(t) == text) return t;
    return std::nullopt;
}

// Semitones above the root, ascending from 0, which makes the root the first note of a scale. A
// type without an entry makes at() throw std::out_of_range.
const std::vector<int>& scaleIntervals(ScaleType type) {
    static const std::map<ScaleType, std::vector<int>> table = {
        {ScaleType::pentatonicMinor, {0, 3, 5, 7, 10}},
        {ScaleType::pentatonicMajor, {0, 2, 4, 7, 9}},
        {ScaleType::naturalMinor, {0, 2, 3, 5, 7, 8, 10}},
        {ScaleType::major, {0, 2, 4, 5, 7, 9, 11}},
    };
    return table.at(type);
}

std::string pitchMechanismRawValue(PitchMechanism mechanism) {
    switch (mechanism) {
    case PitchMechanism::midiTranspose: return "midi_transpose";
    case PitchMechanism::frequencyShifter: return "frequency_shifter";
    case PitchMechanism::drumRackTranspose: return "drum_rack_transpose";
    }
    return "midi_transpose";
}

std::optional<PitchMechanism> pitchMechanismFromRaw(std::string_view text) {
    for (PitchMechanism m :
         {PitchMechanism::midiTranspose, PitchMechanism::frequencyShifter, PitchMechanism::drumRackTranspose})
        if (pitchMechanismRawValue(m) == text) return m;
    return std::nullopt;
}

// The position of a name is its pitch class, so the order here carries the MIDI and scale
// arithmetic.
const std::vector<std::string>& chromaticNoteNames() {
    static const std::vector<std::string> names = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    return names;
}

const std::vector<std::pair<std::string, std::string>>& noteAliases() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"C#", "Db"}, {"D#", "Eb"}, {"F#", "Gb"}, {"G#", "Ab"}, {"A#", "Bb"}, {"Cb", "B"}, {"Fb", "E"},
        {"c#", "Db"}, {"d#", "Eb"}, {"f#", "Gb"}, {"g#", "Ab"}, {"a#", "Bb"}, {"cb", "B"}, {"db", "Db"},
        {"eb", "Eb"}, {"fb", "E"},  {"gb", "Gb"}, {"ab", "Ab"}, {"bb", "Bb"},
    };
    return table;
}

// Text that is no note comes back with at most its first letter changed ("h" gives "H"), so a
// caller that needs a real note must still test the result with pitchClass.
std::string canonicalNoteName(std::string_view name) {
    if (const std::string* canonical = aliasFor(name)) return *canonical;
    std::string t(name);
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    if (pitchClass(t)) return t;
    if (const std::string* canonical = aliasFor(t)) return *canonical;
    return t;
}

std::optional<std::pair<std::string, std::int64_t>> parseNoteString(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    const std::string_view s = text.substr(first, last - first);
    if (s.empty()) return std::nullopt;

    // The octave is taken from the end: digits first, then one minus sign. "bb-1" splits into "bb"
    // and "-1", while "A" has no octave text and is refused.
    std::size_t start = s.size();
    while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
    if (start > 0 && s[start - 1] == '-') --start;
    const std::string_view octaveText = s.substr(start);
    if (octaveText.empty() || octaveText == "-") return std::nullopt;
    std::int64_t octave = 0;
    const auto [end, error] = std::from_chars(octaveText.data(), octaveText.data() + octaveText.size(), octave);
    // Catches digits too many for 64 bits, which from_chars reports as an error.
    if (error != std::errc() || end != octaveText.data() + octaveText.size()) return std::nullopt;
    const std::string_view name = s.substr(0, start);
    if (name.empty()) return std::nullopt;
    std::string canonical = canonicalNoteName(name);
    if (!pitchClass(canonical)) return std::nullopt;
    // A note no number or frequency can stand for is no note.
    if (octave > octaveLimit || octave < -octaveLimit) return std::nullopt;
    // Must follow the octave bound, because noteToFrequency computes the MIDI number in 64-bit
    // integers, which could overflow before that. This check then refuses octaves whose frequency
    // is beyond a double.
    if (!std::isfinite(noteToFrequency(canonical, octave))) return std::nullopt;
    return std::make_pair(std::move(canonical), octave);
}

std::string formatNoteString(std::string_view name, std::int64_t octave) {
    return canonicalNoteName(name) + std::to_string(static_cast<long long>(octave));
}

// A4 gives (4 + 1) × 12 + 9 = 69. The caller keeps the octave within the range that
// parseNoteString accepts, since nothing here guards the multiplication.
std::int64_t midiNoteNumber(std::string_view name, std::int64_t octave) {
    const auto pc = pitchClass(canonicalNoteName(name));
    if (!pc) return 60;
    return (octave + 1) * 12 + *pc;
}

double noteToFrequency(std::string_view name, std::int64_t octave) {
    // Without this test an unknown name would take midiNoteNumber's fallback of 60 and come out as
    // a plausible 261.63 Hz.
    if (!pitchClass(canonicalNoteName(name))) return 0.0;
    const double m = static_cast<double>(midiNoteNumber(name, octave));
    return 440.0 * std::pow(2.0, (m - 69.0) / 12.0);
}

std::vector<std::string> scaleNotes(std::string_view root, ScaleType type) {
    const auto r = pitchClass(canonicalNoteName(root));
    if (!r) return {};
    std::vector<std::string> notes;
    // The modulo wraps past B: from A (9) the interval 3 gives 12, which is index 0, C.
    for (int interval : scaleIntervals(type)) notes.push_back(chromaticNoteNames()[(*r + interval) % 12]);
    return notes;
}

// The order of the tests decides names that hold several words: "Sub Kick" ranks 0, not 1. Ranks 2
// and 3 differ only in sorting, as resolveCollisionGroup treats them alike.
int trackPriority(std::string_view trackName) {
    const std::string name = loweredText(trackName);
    if (name.find("sub") != std::string::npos) return 0;
    if (name.find("bass") != std::string::npos) return 0;
    if (name.find("kick") != std::string::npos) return 1;
    if (name.find("tom") != std::string::npos) return 2;
    return 3;
}

std::vector<ParsedTrack> prioritySorted(std::vector<ParsedTrack> tracks) {
    // Stable, so tracks of equal priority keep their input order and the same input gives the same
    // proposal. The vector is taken by value, which leaves the caller's order untouched.
    std::stable_sort(tracks.begin(), tracks.end(), [](const ParsedTrack& a, const ParsedTrack& b) {
        return trackPriority(a.info.name) < trackPriority(b.info.name);
    });
    return tracks;
}

// Text other than the two known types, the empty one included, falls to the frequency shifter.
PitchMechanism mechanismForTrackType(std::string_view trackType) {
    const std::string type = loweredText(trackType);
    if (type == "midi") return PitchMechanism::midiTranspose;
    if (type == "drum_rack") return PitchMechanism::drumRackTranspose;
    return PitchMechanism::frequencyShifter;
}

// Tracks collide by note name whatever their octave, so A1 and A4 form one group. The answer
// follows the groups and, inside them, priority, so it can differ from the input in order, and in
// length when a note does not parse.
std::vector<PitchAssignment> suggestPitchSeparation(const std::vector<TrackPitchInfo>& tracks, std::string_view key,
                                                    ScaleType scaleType) {
    if (tracks.empty()) return {};
    const std::vector<std::string> scale = scaleNotes(key, scaleType);
    if (scale.empty()) return {};

    // The map iterates alphabetically, so this list keeps the order in which the notes came.
    std::vector<std::string> order;  // note names by first occurrence
    std::map<std::string, std::vector<ParsedTrack>> groups;
    for (const TrackPitchInfo& info : tracks) {
        auto parsed = parseNoteString(info.currentNote);
        if (!parsed) continue;
        auto [it, added] = groups.try_emplace(parsed->first);
        if (added) order.push_back(parsed->first);
        it->second.push_back({info, parsed->first, parsed->second});
    }
    if (order.empty()) return {};

    // All lone tracks on scale notes are marked before a collision is resolved. Otherwise an
    // earlier group could be moved onto a note that a later lone track keeps. A lone note outside
    // the scale needs no mark, since targets come from the scale.
    std::set<std::string> used;
    for (const std::string& note : order) {
        const auto& group = groups.at(note);
        if (group.size() == 1 && std::find(scale.begin(), scale.end(), note) != scale.end()) used.insert(note);
    }

    std::vector<PitchAssignment> assignments;
    for (const std::string& note : order) {
        const auto& group = groups.at(note);
        if (group.size() == 1) {
            const ParsedTrack& t = group.front();
            PitchAssignment a;
            a.trackName = t.info.name;
            a.currentNote = t.info.currentNote;
            // The note is rewritten in canonical form, so "c#3" is suggested as "Db3" while the
            // shift fields keep their default of 0.
            a.suggestedNote = formatNoteString(t.noteName, t.octave);
            a.currentFreqHz = noteToFrequency(t.noteName, t.octave);
            a.suggestedFreqHz = a.currentFreqHz;
            a.mechanism = mechanismForTrackType(t.info.trackType);
            a.reasoning = "No collision detected \u2014 no change needed.";
            assignments.push_back(std::move(a));
            continue;
        }
        resolveCollisionGroup(prioritySorted(group), scale, used, assignments);
    }
    return assignments;
}

}  // namespace melko
