// suggest_pitch_separation: new root notes from the song's scale for tracks whose
// fundamentals collide. It only computes; nothing reaches the DAW.

#include <algorithm>
#include <cmath>

#include "Analyzer/ResultCache.h"
#include "Config/UserPreferences.h"
#include "Tools/Pitch/PitchUtilities.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Rounds to hundredths, with halves going away from zero, so upward and downward shifts are
// treated alike: 51.913 becomes 51.91.
double rounded2(double value) {
    return std::round(value * 100.0) / 100.0;
}

// The text refers to coarse_hz and fine_hz by name, so these must match the keys written by
// deviceParams. The string is built once, on first use.
const std::string& applicationGuide() {
    static const std::string guide =
        "How to apply pitch separation:\n\n"
        "MIDI Transpose: Select the MIDI clip(s) \u2192 Clip View \u2192 set Transpose to the suggested semitone "
        "value. Or use a MIDI Effect > Pitch device.\n\n"
        "Frequency Shifter (audio tracks): Add Audio Effects > Frequency Shifter. Set Mode to \"Shift\", Coarse to "
        "the coarse_hz value, Fine to fine_hz. This shifts all frequencies by a fixed Hz amount (not "
        "pitch-proportional).\n\n"
        "Drum Rack Transpose: In the Drum Rack, click the pad's Simpler/Sampler, find the Transpose knob, and set it "
        "to the suggested semitone value. This pitch-shifts the sample while keeping timing intact.";
    return guide;
}

// The keys depend on the mechanism: both transpose kinds carry semitones, while the frequency
// shifter carries only a shift in Hz split over two controls.
Json deviceParams(const PitchAssignment& a) {
    Json params = Json::object();
    switch (a.mechanism) {
    case PitchMechanism::midiTranspose: params["transpose_semitones"] = a.shiftSemitones; break;
    case PitchMechanism::drumRackTranspose:
        params["transpose_semitones"] = a.shiftSemitones;
        params["param_name"] = "Transpose";
        break;
    case PitchMechanism::frequencyShifter: {
        // Coarse is the nearest whole Hz and fine the signed remainder, between -0.5 and 0.5. A
        // shift of 12.7 Hz gives 13 and -0.3; a shift of -4.25 Hz gives -4 and -0.25.
        const double coarse = std::round(a.shiftHz);
        params["coarse_hz"] = coarse;
        params["fine_hz"] = rounded2(a.shiftHz - coarse);
        params["device_name"] = "Frequency Shifter";
        params["mode"] = "Shift";
        break;
    }
    }
    return params;
}

// The Hz values are rounded only for the reply. deviceParams works from the assignment itself, so
// its coarse and fine parts do not inherit the rounding of shift_hz.
Json assignmentJson(const PitchAssignment& a) {
    Json out = Json::object();
    out["track_name"] = a.trackName;
    out["current_note"] = a.currentNote;
    out["suggested_note"] = a.suggestedNote;
    out["current_freq_hz"] = rounded2(a.currentFreqHz);
    out["suggested_freq_hz"] = rounded2(a.suggestedFreqHz);
    out["shift_semitones"] = a.shiftSemitones;
    out["shift_hz"] = rounded2(a.shiftHz);
    out["mechanism"] = pitchMechanismRawValue(a.mechanism);
    out["reasoning"] = a.reasoning;
    out["device_params"] = deviceParams(a);
    return out;
}

// Absence is kept apart from an empty string, which counts as present and passes the test on track
// entries below.
std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

QCoro::Task<std::string> suggestPitchSeparationTool(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<ResultCache> cache = context->analyzer.resultCache;
    if (!cache) co_return kAnalyzerNotInitializedText;
    const std::string id = ToolRegistry::requireString(args, "analysis_id");
    // The id only has to exist in the cache; the stored analysis is not read, and the notes to
    // separate come from the tracks argument alone.
    if (!cache->get(id)) {
        Json error = Json::object();
        error["error"] = "Analysis '" + id + "' not found or expired. Run get_mix_issues again.";
        co_return ToolRegistry::toJSON(error);
    }

    auto list = args.find("tracks");
    // Each test guards the one after it. The check for an empty list is needed because all_of is
    // true for an empty range.
    const bool objects = list != args.end() && list->is_array() && !list->empty() &&
                         std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); });
    // The loop below dereferences list and so relies on this call not returning.
    if (!objects) ToolRegistry::refuseRequired(args, "tracks", "must be a list of track objects");
    std::vector<TrackPitchInfo> tracks;
    for (const Json& element : *list) {
        auto name = textMember(element, "name");
        auto note = textMember(element, "current_note");
        auto type = textMember(element, "type");
        // An entry lacking one of the three texts is dropped without notice. Of three entries with
        // one missing its note, two are used; the error below appears only when none remain.
        if (name && note && type) tracks.push_back({*name, *note, *type});
    }
    if (tracks.empty()) {
        Json error = Json::object();
        error["error"] = "No valid tracks provided. Each track needs name, current_note, and type.";
        co_return ToolRegistry::toJSON(error);
    }

    // The key comes from the argument, else from the first common key in the preferences, else it
    // is C. A key that is not text is treated as absent, and the preferences are loaded only in
    // that case.
    std::string key = "C";
    if (const Json* given = ToolRegistry::arg(args, "key"); given && given->is_string()) {
        key = given->get<std::string>();
    } else {
        const UserPreferences preferences = UserPreferences::load();
        if (!preferences.commonKeys.empty()) key = preferences.commonKeys.front();
    }
    ScaleType scale = ScaleType::pentatonicMinor;
    // A missing, non-text or unrecognized scale name ends in pentatonic minor instead of an error.
    if (const Json* given = ToolRegistry::arg(args, "scale_type"); given && given->is_string())
        scale = scaleTypeFromRaw(given->get<std::string>()).value_or(ScaleType::pentatonicMinor);

    Json assignments = Json::array();
    for (const PitchAssignment& a : suggestPitchSeparation(tracks, key, scale))
        assignments.push_back(assignmentJson(a));
    Json info = Json::object();
    // Key and scale are reported as used after the fallbacks, so the caller can see when a default
    // replaced what was asked for.
    info["key"] = key;
    info["scale_type"] = scaleTypeRawValue(scale);
    info["notes"] = scaleNotes(key, scale);
    Json result = Json::object();
    result["assignments"] = std::move(assignments);
    result["scale_info"] = std::move(info);
    result["application_guide"] = applicationGuide();
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

// The schema describes the three text properties of a track but does not mark them as required,
// which is why suggestPitchSeparationTool tests each entry itself.
void registerPitchTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool(
        {"suggest_pitch_separation",
         "Suggest pitch-based separation for colliding tracks. Returns per-track note assignments, "
         "shift amounts, and device parameters. analysis_id is internal.",
         "audio",
         {{"analysis_id", "string", "From get_mix_issues (internal)", true, std::nullopt},
          {"tracks", "array",
           "[{name, current_note, type}] where type is 'midi', 'audio', or "
           "'drum_rack'",
           true, std::nullopt,
           Json{{"type", "object"},
                {"properties",
                 {{"name", {{"type", "string"}}},
                  {"current_note", {{"type", "string"}}},
                  {"type", {{"type", "string"}}}}}}},
          {"key", "string", "Root note (falls back to preferences, then 'C')", false, std::nullopt},
          {"scale_type", "string", "Scale for spreading pitches", false,
           std::vector<std::string>{"pentatonic_minor", "pentatonic_major", "natural_minor", "major"}}},
         registry.handler(suggestPitchSeparationTool)});
}

}  // namespace melko
