// The audio tool table: the analyzer tools in their fixed order, with the texts the
// model reads. fix_collision, the table's last entry, is the collision fix.

#include "Tools/Audio/AudioHandlers.h"
#include "Tools/MixIssues/MixIssuesTool.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The closed list of values for each daw parameter in this table; dawParam is the one place that
// uses it.
const std::vector<std::string> dawValues = {"ableton", "logic"};

// The false marks the parameter as optional. That fits audioToolDAW, which takes anything but
// "logic" as Live, so a left-out value selects Live.
ToolParam dawParam(const std::string& description) {
    return {"daw", "string", description, false, dawValues};
}

// Shared by get_spectrum and get_track_spectrum_summary. It is a raw string because the text holds
// double quotes; the other tools pass wording of their own.
const char* const dawAnalyze = R"(Which DAW's audio to analyze: "ableton" (default) or "logic".)";

}  // namespace

// Each call binds a name and schema to a coroutine through registry.handler. The bodies are
// declared in AudioHandlers.h, except getMixIssues. The schema tells the model what to send, but
// the handlers still read and check their arguments, so a changed parameter name has to be changed
// in both places.
void registerAudioTools(ToolRegistry& registry, const ToolContext&) {
    // All parameters are optional, so a bare call is valid. use_smoothed matters only for two of
    // the five resolutions, as its text says, and so cannot be required.
    registry.registerTool(
        {"get_spectrum",
         "Read the latest FFT snapshot at a chosen resolution. resolution: 'levels' (just RMS/peak), 'bands' (7 "
         "broad bands, default), 'bark' (24 perceptual Bark bands \u2014 best for masking), 'cqt' (84 log-frequency "
         "constant-Q bins), 'raw' (128 FFT bins). Run setup_melko first.",
         "audio",
         {{"resolution", "string", "'levels', 'bands' (default), 'bark', 'cqt', or 'raw'", false,
           std::vector<std::string>{"levels", "bands", "bark", "cqt", "raw"}},
          {"use_smoothed", "boolean",
           "For resolution 'bark' or 'cqt': use smoothed spectrum (less jitter). Default true.", false, std::nullopt},
          dawParam(dawAnalyze)},
         registry.handler(getSpectrum)});
    // The description sends the model to get_mix_issues for clashes between tracks, because both
    // tools speak of collisions and would otherwise be easy to mix up.
    registry.registerTool(
        {"analyze_frequency_collision",
         "Find masking WITHIN the current master/selected-track spectrum snapshot (single source). For collisions "
         "BETWEEN different tracks, use get_mix_issues instead.",
         "audio",
         {{"threshold_db", "number", "dB threshold for considering a band active (default: -80)", false, std::nullopt},
          dawParam("'ableton' (default) or 'logic'")},
         registry.handler(analyzeFrequencyCollision)});
    // Takes no parameters, so unlike the two tools before it this one offers no choice of DAW.
    registry.registerTool({"get_spectral_diff",
                           "Detect new sonic events (transients, onsets) by comparing current and previous spectrum "
                           "frames. Shows which frequencies have NEW energy appearing \u2014 useful for identifying "
                           "kick hits, snare transients, or new instrument entries.",
                           "audio",
                           {},
                           registry.handler(getSpectralDiff)});
    registry.registerTool({"check_all_backends",
                           "Check analyzer health and data flow.",
                           "audio",
                           {},
                           registry.handler(checkAllBackends)});
    registry.registerTool({"get_melko_plugin_info",
                           "Get Melko plugin info and status.",
                           "audio",
                           {},
                           registry.handler(getMelkoPluginInfo)});
    // Here track_type is part of the visible schema. The arrangement tools and fix_collision
    // instead name it in the trailing list of a registration.
    registry.registerTool({"load_melko_to_track",
                           "Load Melko analyzer onto a single track.",
                           "audio",
                           {{"track_index", "integer", "0=Master, 1+=tracks", true, std::nullopt},
                            {"track_type", "string", "'track' (default), 'return', or 'master'", false, std::nullopt}},
                           registry.handler(loadMelkoToTrack)});
    // The description names a faster route for large projects, so that the model can choose before
    // it starts changing tracks one by one.
    registry.registerTool({"setup_melko",
                           "Add Melko spectrum analyzers to all tracks (including groups) that don't already have "
                           "one. Checks that Ableton can load the Melko VST3 before changing tracks. For projects "
                           "with many tracks (10+), prefer inject_melko_als which edits the .als file directly and "
                           "is much faster.",
                           "audio",
                           {},
                           registry.handler(setupMelko)});
    // The names returned here are the values that track_name expects in the next two tools, whose
    // parameter texts point back to this one.
    registry.registerTool({"list_analyzed_tracks",
                           "List tracks with active Melko analyzers.",
                           "audio",
                           {dawParam(R"(Which DAW's analyzers to list: "ableton" (default) or "logic".)")},
                           registry.handler(listAnalyzedTracks)});
    // track_name is required here, while get_track_loudness can pick a lone track itself. The beat
    // bounds may be left out together: the handler then takes the track's captured range.
    registry.registerTool(
        {"get_track_spectrum_summary",
         "Analyze one track's frequency bands.",
         "audio",
         {{"track_name", "string", "Track name from list_analyzed_tracks", true, std::nullopt},
          {"beat_start", "number", "Start of analysis range in beats (auto-detected if omitted)", false, std::nullopt},
          {"beat_end", "number", "End of analysis range in beats (auto-detected if omitted)", false, std::nullopt},
          dawParam(dawAnalyze)},
         registry.handler(getTrackSpectrumSummary)});
    // Nothing is required, because the handler fills in what it can: a lone analyzed track, or the
    // captured range when no bounds are given. If either bar argument is present the beat
    // arguments are not used, and for Logic the bar arguments are refused, which the daw text
    // tells the model in advance.
    registry.registerTool(
        {"get_track_loudness",
         "Report a track LUFS loudness score from Melko analyzer data. Uses EBU R128-style absolute and relative "
         "gating over captured momentary loudness frames.",
         "audio",
         {{"track_name", "string",
           "Track name from list_analyzed_tracks. If omitted and only one analyzed track exists, that track is used.",
           false, std::nullopt},
          {"bar_start", "integer", "Start bar number (1-based, inclusive). Preferred over beat_start.", false,
           std::nullopt},
          {"bar_end", "integer", "End bar number (1-based, inclusive). Preferred over beat_end.", false, std::nullopt},
          {"beat_start", "number", "Start beat (0-based). Used when bar_start is omitted.", false, std::nullopt},
          {"beat_end", "number", "End beat (0-based). Used when bar_end is omitted.", false, std::nullopt},
          dawParam(
              R"(Which DAW's audio to analyze: "ableton" (default) or "logic". For logic, use beat ranges (bar params and auto-capture need the Ableton transport).)")},
         registry.handler(getTrackLoudness)});
    // Has no daw parameter, since the handler works through the Ableton transport only.
    registry.registerTool({"sync_track_names",
                           "Sync plugin instance IDs to track names. Maps numeric IDs from Melko analyzers to Ableton "
                           "track names.",
                           "audio",
                           {},
                           registry.handler(syncTrackNames)});
    // Registered under "core", while the other tools in this table use "audio". Its analysis_id is
    // what ties a later fix_collision call to this analysis, so the two belong together: the id is
    // kept for the tool and is not meant for the user.
    registry.registerTool(
        {"get_mix_issues",
         "Detect cross-track frequency collisions. Auto-captures audio if needed. Response includes group_eq_verdict "
         "-- present directly. analysis_id is internal.",
         "core",
         {{"bar_start", "integer", "Start bar number (1-based, inclusive). Preferred over beat_start.", false,
           std::nullopt},
          {"bar_end", "integer", "End bar number (1-based, inclusive). Preferred over beat_end.", false, std::nullopt},
          {"beat_start", "number", "Start beat (0-based). Use bar_start instead for easier input.", false,
           std::nullopt},
          {"beat_end", "number", "End beat (0-based). Use bar_end instead for easier input.", false, std::nullopt},
          {"threshold_db", "number", "dB threshold for considering a band active (default: -80)", false, std::nullopt},
          dawParam("'ableton' (default) or 'logic'")},
         registry.handler(getMixIssues)});
    // One schema serves two DAWs, so only band can be marked as required; what one DAW needs
    // beyond that is checked by the handler. A Logic call without track_index is refused, and a
    // Live call without analysis_id takes the latest analysis. The defaults named in these texts,
    // -3.0 dB and Q 1.4, are repeated as literals in both paths of the handler, so a change has to
    // be made in all of them.
    registry.registerTool(
        {"fix_collision",
         "Automatically fix a frequency collision from mix analysis by applying a bell cut at the collision band's "
         "center frequency. Ableton (default): loads EQ8 where needed and cuts every non-priority track in the band "
         "\u2014 pass the get_mix_issues analysis_id. Logic (daw='logic'): cuts ONE track via the Channel-EQ MCU servo "
         "\u2014 pass track_index (1-based) for the track to cut (get_mix_issues names the colliding tracks; pick the "
         "non-priority one). The Logic track must already have a Channel EQ inserted.",
         "audio",
         {{"analysis_id", "string",
           "Ableton: Analysis ID returned by get_mix_issues (default: the latest analysis). Not used for Logic.", false,
           std::nullopt},
          {"band", "string", "Frequency band to fix (sub_bass, bass, low_mid, mid, high_mid, presence, brilliance)",
           true, std::nullopt},
          dawParam("'ableton' (default) or 'logic'"),
          {"track_index", "integer", "Logic only: 1-based track number to cut", false, std::nullopt},
          {"parametric_band", "string",
           "Logic only: parametric_1\u2026parametric_4 to use. Default: auto-picked by frequency region.", false,
           std::nullopt},
          {"priority_tracks", "array", "Ableton only: track indices to keep untouched (priority elements)", false,
           std::nullopt, Json{{"type", "integer"}}},
          {"cut_db", "number", "Amount of cut in dB (negative value, default -3.0)", false, std::nullopt},
          {"q_value", "number", "Q/resonance for the bell cut (default 1.4)", false, std::nullopt}},
         registry.handler(handleFixCollision),
         // Logic: read to refuse a master or return track, which its surface cannot reach.
         {"track_type"}});
}

}  // namespace melko
