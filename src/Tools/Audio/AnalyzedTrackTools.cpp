// list_analyzed_tracks, get_track_spectrum_summary, get_track_loudness and
// sync_track_names: the analyzer's beat-indexed history per track.

#include <QString>

#include "Analyzer/BandAnalysis.h"
#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/CrossTrackCollision.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Platform/AbletonTransport.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/Audio/AudioHandlers.h"
#include "Tools/MixIssues/InstanceIdSync.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The handlers serialise this object and return it as a normal result, so such a failure reaches
// the caller as JSON rather than as an exception.
Json errorOnly(const std::string& message) {
    return {{"error", message}};
}

// Strips whitespace at both ends and keeps it inside: "  Lead Vox " becomes "Lead Vox". Text of
// nothing but spaces becomes empty, which getTrackLoudness takes as no name given.
std::string trimmedName(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

// Syncs Live's instance ids, then walks the store's tracks for the chosen DAW and reports how much
// each has captured. The names it returns are the ones the other per-track tools look up.
QCoro::Task<std::string> listAnalyzedTracks(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    if (!store) co_return kAnalyzerNotInitializedText;
    const DAW daw = audioToolDAW(args);
    // This has to come before listTracks, so that the names listed are those the sync left in the
    // store. Logic has no such step here.
    if (daw == DAW::ableton) co_await syncInstanceIDsIfNeeded(context, store);
    Json tracks = Json::array();
    for (const std::string& name : store->listTracks(daw)) {
        // A listed track may have no range; it is still reported, with zeros for the count and
        // both beats.
        const std::optional<BeatRange> range = store->getBeatRange(name, daw);
        tracks.push_back({{"track_name", name},
                          {"frame_count", range ? range->frameCount : 0},
                          {"beat_min", range ? static_cast<double>(range->minBeat) : 0.0},
                          {"beat_max", range ? static_cast<double>(range->maxBeat) : 0.0}});
    }
    Json result = {{"tracks", tracks}, {"count", tracks.size()}};
    co_return ToolRegistry::toJSON(result);
}

// Averages the stored frames of one track over a beat range and splits the average into bands. A
// range without frames gives an error object, while missing loudness only leaves out one key.
QCoro::Task<std::string> getTrackSpectrumSummary(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    if (!store) co_return kAnalyzerNotInitializedText;
    const std::string name = ToolRegistry::requireString(args, "track_name");
    const DAW daw = audioToolDAW(args);
    if (daw == DAW::ableton) co_await syncInstanceIDsIfNeeded(context, store);
    // Left-out bounds become 0, and only the pair 0 and 0 asks for the whole captured range. So
    // beat_end 16 alone means beats 0 to 16, not the captured range up to 16.
    float beatStart = static_cast<float>(ToolRegistry::optionalDouble(args, "beat_start").value_or(0.0));
    float beatEnd = static_cast<float>(ToolRegistry::optionalDouble(args, "beat_end").value_or(0.0));
    if (beatStart == 0.0f && beatEnd == 0.0f) {
        const std::optional<BeatRange> range = store->getBeatRange(name, daw);
        if (!range) {
            const Json error =
                errorOnly("No data for track '" + name + "'. Use list_analyzed_tracks to see available tracks.");
            co_return ToolRegistry::toJSON(error);
        }
        // From here on the beats are the real bounds, so the reply and the error text below show
        // the range that was used, not the zeros that stood for it.
        beatStart = range->minBeat;
        beatEnd = range->maxBeat;
    }
    const std::vector<SpectrumFrame> frames = store->getFramesInRange(name, daw, beatStart, beatEnd);
    // An empty result is how a range without usable frames shows up.
    const std::optional<std::vector<float>> average = averageSpectrum(frames);
    if (!average) {
        const Json error = errorOnly("No frames in beat range " + shortestFloatText(beatStart) + "-" +
                                     shortestFloatText(beatEnd) + " for track '" + name + "'");
        co_return ToolRegistry::toJSON(error);
    }
    Json bands = Json::array();
    // The sample rate comes from the frames themselves and the FFT size from the analyzer's
    // constant; a bin's frequency depends on both, so the two must match the captured data.
    for (const BandInfo& b : analyzeBands(*average, framesSampleRate(frames), AnalyzerStores::fftSize))
        bands.push_back({{"name", b.name},
                         {"freq_low", b.freqLow},
                         {"freq_high", b.freqHigh},
                         {"energy_db", static_cast<double>(b.energyDB)},
                         {"peak_freq", static_cast<double>(b.peakFreq)},
                         {"peak_mag", static_cast<double>(b.peakMag)}});
    Json result = {{"track_name", name},
                   {"beat_start", static_cast<double>(beatStart)},
                   {"beat_end", static_cast<double>(beatEnd)},
                   {"bands", bands}};
    // Loudness is an extra: without a summary for the range the bands are still returned and the
    // "loudness" key is absent.
    if (auto loudness = store->getLoudnessSummary(name, daw, beatStart, beatEnd))
        result["loudness"] = loudness->dictionary(name, beatStart, beatEnd);
    co_return ToolRegistry::toJSON(result);
}

// Settles the track, then the range, then looks for a stored summary. Only if there is none, and
// only in Live with a range the caller gave, does it play the section and look again. What follows
// explains why no score exists.
QCoro::Task<std::string> getTrackLoudness(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    if (!store) co_return AnalyzerChecks::analysisRefusal("Analyzer not initialized. Run setup_melko first.");
    const DAW daw = audioToolDAW(args);
    if (daw == DAW::ableton) co_await syncInstanceIDsIfNeeded(context, store);
    const std::vector<std::string> tracks = store->listTracks(daw);
    // Checked before track_name, so a caller with no captured data is told to set up the analyzer
    // instead of being asked for a name.
    if (tracks.empty()) {
        const Json extra = {{"action_required", "setup_melko"}};
        co_return AnalyzerChecks::analysisRefusal(
            "No Melko analyzer data captured yet. Load Melko on the target track, play the section, then call "
            "get_track_loudness.",
            extra);
    }

    std::string track;
    const Json* nameArg = ToolRegistry::arg(args, "track_name");
    // A name that is blank or not text counts as left out. The trimmed form is what the store is
    // asked for, so "Bass " finds "Bass".
    if (nameArg && nameArg->is_string() && !trimmedName(nameArg->get<std::string>()).empty()) {
        track = trimmedName(nameArg->get<std::string>());
    } else if (tracks.size() == 1) {
        track = tracks.front();
    } else {
        // With several tracks there is no default; the names are returned so the next call can
        // pick one.
        const Json error = {{"error", "track_name is required when multiple analyzed tracks are available."},
                            {"available_tracks", tracks}};
        co_return ToolRegistry::toJSON(error);
    }

    const std::optional<double> beatStartArg = ToolRegistry::optionalDouble(args, "beat_start");
    const std::optional<double> beatEndArg = ToolRegistry::optionalDouble(args, "beat_end");
    const std::optional<std::int64_t> barStart = ToolRegistry::optionalInt(args, "bar_start");
    const std::optional<std::int64_t> barEnd = ToolRegistry::optionalInt(args, "bar_end");
    float beatStart = 0;
    float beatEnd = 0;
    // Stays true unless the range is taken from the store. It decides below whether playback may
    // be started to fill a gap.
    bool explicitRange = true;
    // Bars win over beats: if either bar argument is present, both beat arguments are ignored.
    if (barStart || barEnd) {
        if (daw == DAW::logic) {
            const Json error =
                errorOnly("bar_start/bar_end need the Ableton transport for the time signature. For Logic, pass "
                          "beat_start/beat_end instead.");
            co_return ToolRegistry::toJSON(error);
        }
        // The length of a bar in beats comes from the live session, so this branch needs Ableton
        // to answer.
        const Json session = co_await context->client->sendCommand("get_session_info");
        const float n = beatsPerBar(session);
        // A single bar given serves as both ends. In 4/4, bar_start 5 alone covers bar 5 only: it
        // starts at beat 16 and, the end bar being inclusive, runs to beat 20.
        const std::optional<float> first = barStartBeat(barStart ? *barStart : *barEnd, n);
        const std::optional<float> last = barEndBeat(barEnd ? *barEnd : *barStart, n);
        if (!first || !last) {
            const Json error = errorOnly("Invalid bar range: bar_start/bar_end lie beyond any song.");
            co_return ToolRegistry::toJSON(error);
        }
        beatStart = *first;
        beatEnd = *last;
    } else if (beatStartArg || beatEndArg) {
        // A missing bound is 0. So beat_end 32 alone means 0 to 32, while beat_start 32 alone
        // gives 32 to 0 and is refused below.
        beatStart = static_cast<float>(beatStartArg.value_or(0.0));
        beatEnd = static_cast<float>(beatEndArg.value_or(0.0));
    } else {
        const std::optional<BeatRange> range = store->getBeatRange(track, daw);
        if (!range) {
            const Json error =
                errorOnly("No data for track '" + track + "'. Use list_analyzed_tracks to see available tracks.");
            co_return ToolRegistry::toJSON(error);
        }
        // This is the span already captured, so explicitRange is cleared: playing it again is not
        // attempted.
        beatStart = range->minBeat;
        beatEnd = range->maxBeat;
        explicitRange = false;
    }
    // Written as a negated "less than" so that NaN is refused too, since comparisons with NaN are
    // false. An empty range such as 8 to 8 also fails.
    if (!(beatStart < beatEnd) || beatRangeError(beatStart, beatEnd)) {
        Json error = errorOnly("Invalid loudness range: beat_end must be greater than beat_start.");
        // JSON has no infinity or NaN, so a bound that is not finite is reported as null.
        error["beat_start"] = std::isfinite(beatStart) ? Json(static_cast<double>(beatStart)) : Json(nullptr);
        error["beat_end"] = std::isfinite(beatEnd) ? Json(static_cast<double>(beatEnd)) : Json(nullptr);
        co_return ToolRegistry::toJSON(error);
    }

    // Data already in the store answers the call without touching playback.
    if (auto summary = store->getLoudnessSummary(track, daw, beatStart, beatEnd)) {
        const Json dictionary = summary->dictionary(track, beatStart, beatEnd);
        co_return ToolRegistry::toJSON(dictionary);
    }
    // Logic is left out because the capture command goes through the Ableton transport.
    if (explicitRange && daw == DAW::ableton) {
        // Must run before the playback, or it could act on the frames the new pass is about to
        // store.
        store->clearStaleRunsInRange(beatStart, beatEnd);
        const Json params = {{"beat_start", static_cast<double>(beatStart)},
                             {"beat_end", static_cast<double>(beatEnd)}};
        const Json reply = co_await context->client->sendCommand("play_and_capture", params);
        const std::string* status = jsonStringField(reply, "status");
        // Only "timed_out" ends the call here. With other replies the store decides: the second
        // lookup either finds a summary or falls through to the errors.
        if (status && *status == "timed_out") {
            const Json error = errorOnly("Auto-capture timed out playing beats " + truncatedBeatText(beatStart) + "-" +
                                         truncatedBeatText(beatEnd) +
                                         ". Check that Ableton is responsive and the beat range is reachable.");
            co_return ToolRegistry::toJSON(error);
        }
        // The capture may have stored frames under instance ids not yet matched to names, so the
        // sync runs again before the track is looked up by name.
        co_await syncInstanceIDsIfNeeded(context, store);
        if (auto summary = store->getLoudnessSummary(track, daw, beatStart, beatEnd)) {
            Json dictionary = summary->dictionary(track, beatStart, beatEnd);
            // Set on this path only, so a caller can tell that Live was played to get the score.
            dictionary["auto_captured"] = true;
            co_return ToolRegistry::toJSON(dictionary);
        }
    }
    // Separates the two remaining cases: frames that exist but gave no loudness summary, and no
    // frames at all. Each needs a different remedy, so each has its own text.
    const std::vector<SpectrumFrame> frames = store->getFramesInRange(track, daw, beatStart, beatEnd);
    if (!frames.empty()) {
        const Json error = {{"error", "Analyzer frames for track '" + track +
                                          "' do not include LUFS metadata. Reinstall or reload the updated Melko VST3 "
                                          "plugin, then capture the section again."},
                            {"frame_count", frames.size()}};
        co_return ToolRegistry::toJSON(error);
    }
    const Json error = errorOnly("No analyzer frames in beat range " + shortestFloatText(beatStart) + "-" +
                                 shortestFloatText(beatEnd) + " for track '" + track +
                                 "'. Play that section or provide a captured range.");
    co_return ToolRegistry::toJSON(error);
}

// Checks that Live can use the plugin, obtains the id-to-name mapping and applies it to the store.
// Its arguments are ignored.
QCoro::Task<std::string> syncTrackNames(std::shared_ptr<const ToolContext> context, Json) {
    const AnalyzerChecks::MelkoVST3Availability availability =
        co_await AnalyzerChecks::melkoVST3AvailabilityInAbleton(context->client);
    // Only a definite "unavailable" stops the sync; other outcomes of the check let it go on.
    if (availability == AnalyzerChecks::MelkoVST3Availability::unavailable)
        co_return ToolRegistry::toJSON(AnalyzerChecks::melkoVST3UnavailableResult());
    const InstanceMapping found = co_await obtainInstanceMapping(context, true);
    // This failure is returned as plain text, not as a JSON object.
    if (found.liveFailure) co_return "Failed to get instance mapping: " + *found.liveFailure;
    Json mapping = Json::object();
    for (const auto& [id, name] : found.mapping) mapping[id] = name;
    Json result = {{"mapping", mapping}, {"instance_count", found.mapping.size()}};
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    // Without a store, or with nothing to map, the reply still carries the mapping and its count
    // but has neither "remapped_tracks" nor "source".
    if (store && !found.mapping.empty()) {
        result["remapped_tracks"] = applyInstanceMapping(*store, found.mapping);
        result["source"] = "parameter_scan_or_setwright";
    }
    co_return ToolRegistry::toJSON(result);
}

}  // namespace melko
