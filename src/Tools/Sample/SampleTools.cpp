// The sample tools: search_samples, and the mix-gap analysis (analyze_mix_gaps,
// suggest_samples_for_mix) over the analyzer's stored spectra of every track.

#include <cmath>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "Analyzer/BandAnalysis.h"
#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Platform/AbletonTransport.h"
#include "Support/ErrorText.h"
#include "Tools/MixIssues/InstanceIdSync.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The keys have to match the names from standardBands(), by which the table is searched. Order
// within a list matters: suggestSamplesForMix searches for the first term and merely reports the
// others. The table is built on the first call and lives until the program ends, so references
// into it stay valid.
const std::map<std::string, std::vector<std::string>>& bandSampleSuggestions() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"sub_bass", {"808", "sub bass", "bass drop"}},
        {"bass", {"bass", "bass loop", "bass hit"}},
        {"low_mid", {"guitar", "keys", "pad", "warm synth"}},
        {"mid", {"vocal", "synth lead", "piano", "organ"}},
        {"high_mid", {"hi-hat", "shaker", "percussion", "clap"}},
        {"presence", {"crash", "cymbal", "bright synth", "pluck"}},
        {"brilliance", {"air", "texture", "shimmer", "vinyl noise"}},
    };
    return table;
}

// What both mix tools build their replies from. The bands array gets an entry for each standard
// band; gaps repeats those flagged as gaps and adds search terms.
struct GapAnalysis {
    Json bands = Json::array();
    Json gaps = Json::array();
    float beatStart = 0;
    float beatEnd = 0;
    // Starts at the floor of levelOf, so the search for the maximum can begin from it and silence
    // leaves it unchanged.
    float loudestDB = -120;
    float cutoffDB = -120;
    // While this is false no band is flagged, so an empty gaps array has two meanings: a silent
    // mix or a well-filled one. Test this field before reading anything into it.
    bool hasAudio = false;
};

// What the analysis refuses with, as the tools' {"error": ...} object.
struct GapRefusal {
    Json error;
};

// Converts amplitude to decibels: 1.0 gives 0 dB and 0.1 gives -20 dB. The early return keeps zero
// away from the logarithm, and the maximum lifts tiny positive amplitudes to the same floor of
// -120 dB.
float levelOf(float amplitude) {
    if (amplitude <= 1e-10f) return -120.0f;
    return std::max(-120.0f, 20.0f * std::log10(amplitude));
}

// Shared by both mix tools. It settles the beat range, sums the tracks' average spectra per band
// and compares each band with the loudest. The conditions it checks itself come back as a
// GapRefusal rather than an exception, so callers must look at which alternative they hold. Both
// parameters are taken by value because the coroutine may suspend and needs its own copies when it
// resumes.
QCoro::Task<std::variant<GapAnalysis, GapRefusal>> performMixGapAnalysis(std::shared_ptr<const ToolContext> context,
                                                                         Json args) {
    using Result = std::variant<GapAnalysis, GapRefusal>;
    // This local pointer keeps the store alive across the co_await below.
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    if (!store) {
        const Result refusal =
            GapRefusal{{{"error", ToolError::invalidParameter("analyzer", "Analyzer not initialized. Run setup_melko "
                                                                          "first.")
                                      .what()}}};
        co_return refusal;
    }
    const Json* dawArg = ToolRegistry::arg(args, "daw");
    // Only the exact string "logic" selects Logic. A missing value, another type or "Logic" with a
    // capital falls back to Ableton.
    const DAW daw = dawArg && dawArg->is_string() && dawArg->get<std::string>() == "logic" ? DAW::logic : DAW::ableton;
    // Runs before the tracks are listed, so that the list reflects the synced store. Logic tracks
    // skip this step.
    if (daw == DAW::ableton) co_await syncInstanceIDsIfNeeded(context, store);
    const std::vector<std::string> tracks = store->listTracks(daw);
    if (tracks.empty()) {
        const std::string message = daw == DAW::logic
                                        ? "No analyzed Logic tracks. Insert the Melko plug-in on the tracks and play "
                                          "audio."
                                        : "No analyzed tracks. Run setup_melko first and play some audio.";
        const Result refusal = GapRefusal{{{"error", ToolError::invalidParameter("analyzer", message).what()}}};
        co_return refusal;
    }
    GapAnalysis analysis;
    analysis.beatStart = static_cast<float>(ToolRegistry::optionalDouble(args, "beat_start").value_or(0.0));
    analysis.beatEnd = static_cast<float>(ToolRegistry::optionalDouble(args, "beat_end").value_or(0.0));
    // Zero for both ends stands for the whole captured range, so an explicit 0 to 0 acts like
    // leaving both out. Giving just beat_start 8 does not count as omitted: the pair 8 and 0 goes
    // on to beatRangeError.
    if (analysis.beatStart == 0.0f && analysis.beatEnd == 0.0f) {
        const std::optional<BeatRange> global = store->getGlobalBeatRange(daw);
        if (!global) {
            const Result refusal = GapRefusal{
                {{"error", ToolError::invalidParameter(
                               "beat_range", "No beat data available. Play audio first so the analyzer can capture "
                                             "frames.")
                               .what()}}};
            co_return refusal;
        }
        analysis.beatStart = global->minBeat;
        analysis.beatEnd = global->maxBeat;
    } else if (auto invalid = beatRangeError(analysis.beatStart, analysis.beatEnd)) {
        Json error = *invalid;
        // The rest of the helper's error object is passed on unchanged; this one key does not
        // appear in the replies of the mix tools.
        error.erase("do_not_substitute");
        const Result refusal = GapRefusal{error};
        co_return refusal;
    }

    // Summed amplitudes per band; a level at the floor adds nothing, so silence
    // never sums to audio.
    std::map<std::string, float> amplitude;
    for (const StandardBand& band : standardBands()) amplitude[band.name] = 0.0f;
    for (const std::string& track : tracks) {
        const std::vector<SpectrumFrame> frames =
            store->getFramesInRange(track, daw, analysis.beatStart, analysis.beatEnd);
        const std::optional<std::vector<float>> average = averageSpectrum(frames);
        // A track without an average for this range adds nothing and does not stop the analysis.
        // If that holds for all tracks, the sums stay at zero and the result reports no audio.
        if (!average) continue;
        // Decibels cannot be added directly, so each level is turned back into an amplitude first.
        // Two tracks at -20 dB give 0.1 + 0.1 = 0.2, which levelOf later reports as about -14 dB.
        // The names from analyzeBands must equal those of standardBands(), or a sum would land
        // under a key that is not read again.
        for (const BandInfo& info : analyzeBands(*average, framesSampleRate(frames), AnalyzerStores::fftSize))
            if (info.energyDB > -120.0f) amplitude[info.name] += std::pow(10.0f, info.energyDB / 20.0f);
    }
    float margin = static_cast<float>(ToolRegistry::optionalDouble(args, "gap_margin_db").value_or(20.0));
    // Infinity, NaN and sizes beyond a million fall back to the default. The separate isfinite
    // test is needed for NaN, because a comparison with NaN is false and would let it through.
    if (!std::isfinite(margin) || std::fabs(margin) > 1e6f) margin = 20.0f;
    // The loudest level has to be known before any band can be judged, hence one pass for the
    // maximum and a second one for the gaps.
    for (const StandardBand& band : standardBands())
        analysis.loudestDB = std::max(analysis.loudestDB, levelOf(amplitude[band.name]));
    // With the loudest band at -18 dB and a margin of 20, the cutoff is -38 dB. A band at -40 dB
    // is a gap; one at exactly -38 dB is not, since the comparison below is strict.
    analysis.cutoffDB = analysis.loudestDB - margin;
    // The threshold lies 12 dB above the floor, so a faint residue still counts as silence. With
    // the loudest band at -110 dB, nothing is flagged however far apart the bands are.
    analysis.hasAudio = analysis.loudestDB > -108.0f;
    for (const StandardBand& band : standardBands()) {
        const float level = levelOf(amplitude[band.name]);
        const bool gap = analysis.hasAudio && level < analysis.cutoffDB;
        analysis.bands.push_back({{"name", band.name},
                                  {"freq_low", band.lowHz},
                                  {"freq_high", band.highHz},
                                  {"energy_db", static_cast<double>(level)},
                                  {"is_gap", gap}});
        if (!gap) continue;
        // A band missing from the table still becomes a gap, with an empty list of terms;
        // suggestSamplesForMix then passes over it.
        auto terms = bandSampleSuggestions().find(band.name);
        analysis.gaps.push_back(
            {{"band", band.name},
             {"freq_low", band.lowHz},
             {"freq_high", band.highHz},
             {"energy_db", static_cast<double>(level)},
             {"suggested_search_terms", terms != bandSampleSuggestions().end() ? Json(terms->second) : Json::array()}});
    }
    const Result done = analysis;
    co_return done;
}

// Used for the summary sentences; the JSON fields keep the unrounded levels. Halves go away from
// zero, so -18.5 becomes -19.
long long rounded(float value) {
    return static_cast<long long>(std::lround(static_cast<double>(value)));
}

std::string bandNames(const Json& gaps) {
    std::string out;
    // The separator goes in front of each name but the first, so two gaps read "bass, mid" and no
    // gaps give an empty string.
    for (const Json& gap : gaps) out += (out.empty() ? "" : ", ") + gap.value("band", std::string());
    return out;
}

QCoro::Task<std::string> searchSamples(std::shared_ptr<const ToolContext> context, Json args) {
    // Arguments of the wrong type are treated like missing ones: the category becomes "all" and
    // the query is left out.
    const Json* category = ToolRegistry::arg(args, "category");
    const Json* query = ToolRegistry::arg(args, "query");
    Json params = {{"category", category && category->is_string() ? category->get<std::string>() : "all"},
                   {"max_results", ToolRegistry::optionalInt(args, "max_results").value_or(20)}};
    // An empty query is not sent at all, so the command sees either a real filter or no such key.
    if (query && query->is_string() && !query->get<std::string>().empty()) params["query"] = *query;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "search_samples", params);
}

QCoro::Task<std::string> analyzeMixGaps(std::shared_ptr<const ToolContext> context, Json args) {
    const auto outcome = co_await performMixGapAnalysis(context, args);
    if (const auto* refusal = std::get_if<GapRefusal>(&outcome)) co_return ToolRegistry::toJSON(refusal->error);
    const GapAnalysis& a = std::get<GapAnalysis>(outcome);
    // The analysis does not store the margin it used, so it is recovered from the two levels: -18
    // minus -38 gives 20. This also shows the default when the given margin was rejected.
    const long long margin = rounded(a.loudestDB - a.cutoffDB);
    const long long loudest = rounded(a.loudestDB);
    std::string summary;
    // Silence is tested first because it leaves the gaps empty too, and would otherwise be
    // reported as a mix without gaps.
    if (!a.hasAudio)
        summary = "No audio captured (loudest band " + std::to_string(loudest) +
                  " dB \u2248 silence). Play the mix so the analyzer sees signal, then retry.";
    else if (a.gaps.empty())
        summary = "No frequency gaps \u2014 every band is within " + std::to_string(margin) + " dB of the loudest (" +
                  std::to_string(loudest) + " dB).";
    else
        summary = "Found " + std::to_string(a.gaps.size()) + " frequency gap(s) \u2265 " + std::to_string(margin) +
                  " dB below the loudest band (" + std::to_string(loudest) + " dB): " + bandNames(a.gaps);
    Json result = {{"beat_start", static_cast<double>(a.beatStart)},
                   {"beat_end", static_cast<double>(a.beatEnd)},
                   {"bands", a.bands},
                   {"gaps", a.gaps},
                   {"gap_count", a.gaps.size()},
                   {"loudest_band_db", static_cast<double>(a.loudestDB)},
                   {"gap_cutoff_db", static_cast<double>(a.cutoffDB)},
                   {"summary", summary}};
    co_return ToolRegistry::toJSON(result);
}

// Runs the shared analysis, then sends one search per gap, each awaited before the next, so the
// suggestions keep the order of the bands.
QCoro::Task<std::string> suggestSamplesForMix(std::shared_ptr<const ToolContext> context, Json args) {
    const auto outcome = co_await performMixGapAnalysis(context, args);
    if (const auto* refusal = std::get_if<GapRefusal>(&outcome)) co_return ToolRegistry::toJSON(refusal->error);
    // Refers into outcome, which must stay a local of this coroutine: the reference is still used
    // after the searches below have suspended it.
    const GapAnalysis& a = std::get<GapAnalysis>(outcome);
    // Applies to each gap separately, so three gaps with a limit of 10 can ask for 30 samples in
    // total.
    const std::int64_t limit = ToolRegistry::optionalInt(args, "max_results").value_or(10);
    Json suggestions = Json::array();
    for (const Json& gap : a.gaps) {
        const Json* band = gap.contains("band") ? &gap["band"] : nullptr;
        const Json& terms = gap["suggested_search_terms"];
        // A gap without a usable first term gets no entry, so gap_count can be larger than the
        // number of suggestions.
        if (!band || !band->is_string() || !terms.is_array() || terms.empty() || !terms[0].is_string()) continue;
        const std::string query = terms[0].get<std::string>();
        Json results;
        std::optional<std::string> failure;
        // The try block sits inside the loop so that a failed search affects its own gap alone and
        // the remaining ones are still searched.
        try {
            Json params = {{"category", "all"}, {"query", query}, {"max_results", limit}};
            results = co_await context->client->sendCommand("search_samples", params);
        } catch (...) {
            // The text has to be taken inside the handler, since current_exception() holds nothing
            // once the handler has ended.
            failure = errorText(std::current_exception());
        }
        // A failure fills the same search_results field as a success; its "error" key tells the
        // two apart.
        if (failure) results = Json{{"error", "Sample search failed: " + *failure}};
        suggestions.push_back({{"band", *band},
                               {"freq_low", gap["freq_low"]},
                               {"freq_high", gap["freq_high"]},
                               {"energy_db", gap["energy_db"]},
                               {"search_query", query},
                               {"all_suggested_terms", terms},
                               {"search_results", results}});
    }
    std::string summary;
    if (!a.hasAudio)
        summary =
            "No audio captured (loudest band \u2248 silence). Play the mix so the analyzer sees signal, then retry.";
    else if (a.gaps.empty()) summary = "No frequency gaps detected \u2014 the mix is well-covered.";
    else summary = "Found " + std::to_string(a.gaps.size()) + " gap(s) with sample suggestions: " + bandNames(a.gaps);
    // Unlike the reply of analyzeMixGaps, this one leaves out the gaps array and the loudest and
    // cutoff levels; each suggestion carries its own band's data.
    Json result = {{"beat_start", static_cast<double>(a.beatStart)},
                   {"beat_end", static_cast<double>(a.beatEnd)},
                   {"bands", a.bands},
                   {"gap_count", a.gaps.size()},
                   {"suggestions", suggestions},
                   {"summary", summary}};
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

void registerSampleTools(ToolRegistry& registry, const ToolContext&) {
    // The spelling of "logic" must stay the same as in performMixGapAnalysis, which compares
    // against it exactly.
    const std::vector<std::string> daws = {"ableton", "logic"};
    const ToolParam beatStart{"beat_start", "number", "Start of analysis range in beats (auto-detected if omitted)",
                              false, std::nullopt};
    const ToolParam beatEnd{"beat_end", "number", "End of analysis range in beats (auto-detected if omitted)", false,
                            std::nullopt};
    const ToolParam daw{"daw", "string", "'ableton' (default) or 'logic'", false, daws};
    // How far below the loudest band a band counts as a gap (dB, default 20).
    const std::vector<std::string> gapMargin{"gap_margin_db"};
    // The defaults named in these descriptions are plain text; the values in force are the
    // fallbacks in the handlers, so a change to one needs the other.
    registry.registerTool(
        {"search_samples",
         "Search Ableton's sample library by category and name filter.",
         "browser",
         {{"category", "string", "'drums', 'one-shots', 'loops', 'fx', 'vocal', 'foley', or 'all' (default 'all')",
           false, std::nullopt},
          {"query", "string", "Name filter (case-insensitive substring match)", false, std::nullopt},
          {"max_results", "integer", "Max items to return (default 20)", false, std::nullopt}},
         registry.handler(searchSamples)});
    // The margin is passed by name beside the parameter list, not in it, although
    // performMixGapAnalysis reads it from the same arguments.
    registry.registerTool({"analyze_mix_gaps",
                           "Analyze the current mix and identify frequency gaps where new sounds could be added. "
                           "Works in Ableton and (with daw='logic') Logic.",
                           "audio",
                           {beatStart, beatEnd, daw},
                           registry.handler(analyzeMixGaps),
                           gapMargin});
    // The default of 10 results applies per gap, while search_samples uses 20 for its single
    // search.
    registry.registerTool({"suggest_samples_for_mix",
                           "Analyze mix gaps AND search for matching samples in one call.",
                           "audio",
                           {beatStart,
                            beatEnd,
                            {"max_results", "integer", "Max sample results per gap (default 10)", false, std::nullopt},
                            daw},
                           registry.handler(suggestSamplesForMix),
                           gapMargin});
}

}  // namespace melko
