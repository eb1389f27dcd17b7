/*
 * Serves one collision request, from raw JSON arguments to JSON text. A request naming Logic goes
 * straight to its own analysis; any other passes a chain of gates against Live, and a gate that
 * fails ends the call with a refusal as text. The order is beat range, cache reset for a changed
 * project, analyzer coverage, plug-in availability, bar conversion, analysis. The cache reset has
 * to precede the coverage step, because the fallback there reads the same time series store that
 * the reset may empty.
 */
#include "Tools/MixIssues/MixIssuesTool.h"

#include <cmath>
#include <optional>
#include <set>

#include "Analyzer/ResultCache.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Networking/AbletonError.h"
#include "Platform/AbletonTransport.h"
#include "Support/Log.h"
#include "Tools/ALS/ALSTools.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/AnalyzerChecks/AnalyzerProjectCacheScope.h"
#include "Tools/MixIssues/InstanceIdSync.h"
#include "Tools/MixIssues/MixIssuesAnalysis.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

std::string setupRefusal() {
    return AnalyzerChecks::analysisRefusal(
        "Some or all tracks in the current Ableton session are missing Melko analyzer devices. Use setup_melko to "
        "add them, then play through the section and run get_mix_issues again.",
        {{"action_required", "setup_melko"}});
}

// The call to make next is given twice, as prose and as the fields action_required and
// action_args, so load: true has to stay the same in both.
std::string injectRefusal(std::int64_t regularTracks) {
    return AnalyzerChecks::analysisRefusal(
        "Some or all tracks in the current Ableton session are missing Melko analyzer devices. Use inject_melko_als "
        "with load: true to save current changes, add analyzers to this " +
            std::to_string(regularTracks) + "-track project, and reopen it. Run get_mix_issues again afterward.",
        {{"action_required", "inject_melko_als"}, {"action_args", {{"load", true}}}});
}

// A number argument as a float; none when absent or unreadable.
std::optional<float> floatArg(const Json& args, const char* name) {
    const std::optional<double> value = ToolRegistry::optionalDouble(args, name);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

// An absent or non-text argument compares unequal to "logic" and so takes the Live path in
// getMixIssues.
std::string dawOf(const Json& args) {
    const Json* daw = ToolRegistry::arg(args, "daw");
    return daw && daw->is_string() ? daw->get<std::string>() : std::string();
}

std::string barRangeError(const char* which) {
    return AnalyzerChecks::analysisRefusal(std::string("Invalid bar range: ") + which +
                                           " lies beyond any song. Give bar numbers the song can reach.");
}

}  // namespace

QCoro::Task<void> clearAnalyzerCachesIfOpenProjectChanged(std::shared_ptr<const ToolContext> context) {
    std::optional<std::string> path;
    try {
        path = co_await ALSTools::currentALSPath(context->client);
    } catch (...) {
        co_return;
    }
    if (!context->analyzerProjectCacheScope) co_return;
    if (context->analyzerProjectCacheScope->prepareForOpenProject(
            DAW::ableton, path, context->analyzer.timeSeriesStore.get(), context->analyzer.resultCache.get()))
        qCInfo(lcAnalyzer, "Cleared analyzer caches after Ableton project path changed");
}

QCoro::Task<std::string> getMixIssues(std::shared_ptr<const ToolContext> context, Json args) {
    // Own copies of both pointers keep the store and the cache alive across the many suspensions
    // below.
    const std::shared_ptr<TimeSeriesStore> store = context->analyzer.timeSeriesStore;
    const std::shared_ptr<ResultCache> cache = context->analyzer.resultCache;
    if (!store || !cache) co_return kAnalyzerNotInitializedText;

    float beatStart = floatArg(args, "beat_start").value_or(0.0f);
    float beatEnd = floatArg(args, "beat_end").value_or(0.0f);
    float threshold = floatArg(args, "threshold_db").value_or(-80.0f);
    // NaN or infinity gets the same default as a missing threshold. Beat bounds are treated
    // differently: beatRangeError refuses them when they are not finite.
    if (!std::isfinite(threshold)) threshold = -80.0f;

    // Logic leaves before the Live client is touched; bar_start and bar_end are not read on this
    // path.
    if (dawOf(args) == "logic") co_return executeLogicMixIssues(*store, beatStart, beatEnd, threshold);

    const std::optional<std::int64_t> barStart = ToolRegistry::optionalInt(args, "bar_start");
    const std::optional<std::int64_t> barEnd = ToolRegistry::optionalInt(args, "bar_end");
    // A beat range that cannot be played is refused before anything reaches Live.
    if (!barStart && !barEnd)
        if (auto invalid = beatRangeError(beatStart, beatEnd)) co_return ToolRegistry::toJSON(*invalid);

    const std::shared_ptr<AbletonTransport> client = context->client;
    co_await clearAnalyzerCachesIfOpenProjectChanged(context);

    std::int64_t coveredCount = 0;
    std::vector<std::string> uncovered;
    std::optional<Json> devices;
    // The flag carries the outcome out of the catch block, since C++ does not allow co_await
    // inside a handler. The variable saved further down exists for the same reason.
    bool unknownCommand = false;
    try {
        devices = co_await client->sendCommand("get_all_track_devices");
    } catch (const AbletonError& error) {
        // Only an unknown command leads to the fallback; every other Ableton error leaves this
        // handler as an exception.
        if (error.code() != "UNKNOWN_COMMAND") throw;
        unknownCommand = true;
    }
    if (unknownCommand) {
        // Without a device list, readiness is judged by whether the store knows Live tracks after
        // the sync. The uncovered list then stays empty, so no coverage note is added at the end.
        co_await syncInstanceIDsIfNeeded(context, store);
        if (store->listTracks(DAW::ableton).empty()) co_return setupRefusal();
    } else {
        const AnalyzerChecks::AnalyzerCoverage coverage = AnalyzerChecks::analyzerPresence(*devices);
        if (coverage.coveredTrackCount == 0) {
            // With no track covered, 9 regular tracks lead to setup_melko, while 10 or more lead
            // to inject_melko_als, provided the path lookup below succeeds.
            if (coverage.regularTrackCount < 10) co_return setupRefusal();
            bool saved = true;
            try {
                // The path itself is dropped; only whether the lookup throws matters here.
                co_await ALSTools::currentALSPath(client);
            } catch (...) {
                saved = false;
            }
            if (!saved) co_return setupRefusal();
            co_return injectRefusal(coverage.regularTrackCount);
        }
        coveredCount = coverage.coveredTrackCount;
        uncovered = coverage.uncoveredTrackNames;
    }

    const AnalyzerChecks::MelkoVST3Availability availability =
        co_await AnalyzerChecks::melkoVST3AvailabilityInAbleton(client);
    if (availability == AnalyzerChecks::MelkoVST3Availability::unavailable) {
        Json blocked = AnalyzerChecks::melkoVST3UnavailableResult();
        // Reaching this point means a covered track or a stored Live track was found, hence the
        // extra flag.
        blocked["injected_devices_present"] = true;
        co_return ToolRegistry::toJSON(blocked);
    }

    if (barStart || barEnd) {
        const Json session = co_await client->sendCommand("get_session_info");
        // A bar bound replaces the beat bound on its own side only. At 4 beats per bar, bar_start
        // 5 with bar_end 8 gives beats 16 to 32, and bar_end 8 alone with no beat_start gives 0 to
        // 32.
        const float n = beatsPerBar(session);
        if (barStart) {
            const std::optional<float> beat = barStartBeat(*barStart, n);
            if (!beat) co_return barRangeError("bar_start");
            beatStart = *beat;
        }
        if (barEnd) {
            const std::optional<float> beat = barEndBeat(*barEnd, n);
            if (!beat) co_return barRangeError("bar_end");
            beatEnd = *beat;
        }
        // The earlier range check is skipped when a bar is given, so the converted bounds are
        // checked here.
        if (auto invalid = beatRangeError(beatStart, beatEnd)) co_return ToolRegistry::toJSON(*invalid);
    }

    const std::set<std::string> uncoveredSet(uncovered.begin(), uncovered.end());
    Json result = co_await executeMixIssuesAnalysis(context, store, cache, beatStart, beatEnd, threshold, uncoveredSet);
    // An error object carries no analysis_id and is passed on without coverage fields.
    if (!uncovered.empty() && result.contains("analysis_id")) {
        result["coverage"] = {
            {"tracks_analyzed", coveredCount}, {"tracks_skipped", uncovered.size()}, {"skipped_tracks", uncovered}};
        result["coverage_note"] =
            "Analyzer coverage is incomplete. When reporting these results, tell the user which tracks were NOT "
            "analyzed (skipped_tracks) \u2014 a collision involving an unanalyzed track cannot be detected. Do not "
            "present this as a full-project mix analysis.";
    }
    co_return ToolRegistry::toJSON(result);
}

}  // namespace melko
