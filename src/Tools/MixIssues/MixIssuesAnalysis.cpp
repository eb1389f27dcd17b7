/*
 * Builds the JSON report on tracks that collide in frequency over a beat range, with one path for
 * Live and one for Logic. The Live path reads the stored frames, has Live play and capture the
 * range once if the beat data is too poor, removes muted tracks, compares the rest and drops
 * issues that group processing already settles. It then rewrites suggestions by what the EQ and
 * dynamics devices of the groups do. Frames, mutes, groups and devices are joined by track name,
 * so instance ids must be resolved before frames are gathered. The Logic path uses only what the
 * store holds and returns text.
 */
#include "Tools/MixIssues/MixIssuesAnalysis.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "Analyzer/CrossTrackCollision.h"
#include "Analyzer/ResultCache.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Platform/AbletonTransport.h"
#include "Support/ErrorText.h"
#include "Support/NumberText.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/MixIssues/GroupEQCrossReference.h"
#include "Tools/MixIssues/InstanceIdSync.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/MixIssues/TrackContext.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Together with the sample rate this fixes the width of a spectrum bin: at 48000 Hz it is 48000 /
// 2048, about 23.4 Hz. The Live and Logic paths both pass it on.
constexpr int analysisFFTSize = 2048;

Json errorObject(const std::string& message) {
    return {{"error", message}, {"do_not_substitute", AnalyzerChecks::noAnalysisInstruction}};
}

std::string plural(std::int64_t n) {
    return n == 1 ? "" : "s";
}

// The frames of the covered tracks in the range, read once each.
struct Gathered {
    std::vector<std::string> covered;
    // Tracks with at least one frame in the range, "Master" and muted ones included, so it can be
    // longer than `frames`.
    std::vector<std::string> inRange;
    std::map<std::string, std::vector<SpectrumFrame>> frames;
    // Lacks a track for which averageSpectrum gave nothing, even if `frames` has it.
    std::map<std::string, std::vector<float>> averages;
    // Left at its default by gather; the caller must set it before clockPasses reads it.
    BeatValidityStats stats;
};

// Sorts the store's Live tracks into covered, in range and comparable. Names in `uncovered` are
// left out from the start, so they appear in no later count or comparison. The result is built
// afresh on each call, which lets the caller gather again after a capture.
Gathered gather(const TimeSeriesStore& store, float start, float end, const std::set<std::string>& uncovered) {
    Gathered g;
    for (std::string& name : store.listTracks(DAW::ableton))
        if (!uncovered.count(name)) g.covered.push_back(std::move(name));
    for (const std::string& name : g.covered) {
        std::vector<SpectrumFrame> frames = store.getFramesInRange(name, DAW::ableton, start, end);
        if (frames.empty()) continue;
        g.inRange.push_back(name);
        // The master carries the sum of the other tracks and would collide with each of them, so
        // it counts as having data but is not compared.
        if (name == "Master") continue;
        // The average has to be taken before the next line moves the frames away.
        if (auto average = averageSpectrum(frames)) g.averages[name] = std::move(*average);
        g.frames[name] = std::move(frames);
    }
    return g;
}

// Decides whether the stored frames will do without a capture: some track has data, at least 2
// frames are valid, and stale runs make up less than half of valid plus stale. With 10 valid, 9
// stale runs give 9/19 = 0.47 and pass, while 10 give 0.5 and fail. The floor of 1 avoids dividing
// by zero when both counts are 0.
bool clockPasses(const Gathered& g) {
    const auto valid = g.stats.validFrameCountInRange;
    const auto stale = g.stats.staleBeatRunsInRange;
    const double d = static_cast<double>(std::max<std::int64_t>(valid + stale, 1));
    return !g.inRange.empty() && valid >= 2 && static_cast<double>(stale) / d < 0.5;
}

// "addressing" that is not part of "not addressing".
bool saysAddressing(const std::string& verdict) {
    for (std::size_t at = verdict.find("addressing"); at != std::string::npos;
         at = verdict.find("addressing", at + 1)) {
        // A match at position 0 to 3 has no room for "not " before it. The search goes on after a
        // negated match because the verdicts of several groups are joined in one text, and a later
        // one may say "addressing" plainly.
        if (at < 4 || verdict.compare(at - 4, 4, "not ") != 0) return true;
    }
    return false;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A copy of a device list entry with its parameters reduced to name, value, min, max.
Json reducedParameters(const Json& parameters) {
    Json out = Json::array();
    for (const Json& p : parameters) {
        Json entry = Json::object();
        const std::string* name = jsonStringField(p, "name");
        entry["name"] = name ? *name : std::string();
        auto value = p.find("value");
        // A missing value becomes 0, whereas missing bounds are left out, so a reader can tell
        // that min or max was not given.
        entry["value"] = value != p.end() ? *value : Json(0);
        if (auto min = p.find("min"); min != p.end()) entry["min"] = *min;
        if (auto max = p.find("max"); max != p.end()) entry["max"] = *max;
        out.push_back(std::move(entry));
    }
    return out;
}

// Matches parts of the class name without regard to case, so "Eq8" and "GlueCompressor" both pass.
// A device without a text class name is not relevant.
bool isRelevantGroupDevice(const Json& device) {
    const std::string* className = jsonStringField(device, "class_name");
    if (!className) return false;
    std::string lower = *className;
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"eq", "compressor", "limiter", "gate", "glue", "dynamic", "multiband"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// A group's EQ and dynamics devices with their parameters; none when Live lists none.
QCoro::Task<std::optional<Json>> groupDevices(std::shared_ptr<AbletonTransport> client, std::int64_t index) {
    Json reply;
    try {
        Json params = {{"track_type", "track"}, {"track_index", index}};
        reply = co_await client->sendCommand("get_track_devices", params);
    } catch (...) {
        co_return std::nullopt;
    }
    const Json* devices = jsonObjectArray(reply, "devices");
    if (!devices) co_return std::nullopt;
    Json kept = Json::array();
    for (const Json& device : *devices)
        if (isRelevantGroupDevice(device)) kept.push_back(device);
    // An empty list is reported as nothing at all, so that a group without such devices gets no
    // verdict.
    if (kept.empty()) co_return std::nullopt;
    for (Json& device : kept) {
        auto deviceIndex = device.find("index");
        // The device stays in the list without parameters. It is still reported under its group
        // and passed to the verdict, but gets no summary line. The same holds when reading its
        // parameters fails below.
        if (deviceIndex == device.end() || !deviceIndex->is_number_integer()) continue;
        Json parameters;
        try {
            Json params = {{"track_type", "track"}, {"track_index", index}, {"device_index", *deviceIndex}};
            parameters = co_await client->sendCommand("get_device_parameters", params);
        } catch (...) {
            continue;
        }
        if (const Json* list = jsonObjectArray(parameters, "parameters"))
            device["parameters"] = reducedParameters(*list);
    }
    co_return kept;
}

// The EQ Eight of every track that "get_all_track_devices" lists with one.
QCoro::Task<std::map<std::string, std::int64_t>> eq8Map(std::shared_ptr<AbletonTransport> client) {
    std::map<std::string, std::int64_t> out;
    Json reply;
    try {
        reply = co_await client->sendCommand("get_all_track_devices");
    } catch (...) {
        // A failed command gives an empty map, and the report then says has_eq8 false for each
        // track instead of failing.
        co_return out;
    }
    // These pointers lead into `reply`, which must stay unchanged until the last loop is done.
    std::vector<const Json*> entries;
    for (const char* key : {"tracks", "return_tracks"})
        if (const Json* list = jsonObjectArray(reply, key))
            for (const Json& entry : *list) entries.push_back(&entry);
    if (reply.is_object())
        if (auto master = reply.find("master"); master != reply.end() && master->is_object())
            entries.push_back(&*master);
    for (const Json* entry : entries) {
        const std::string* name = jsonStringField(*entry, "track_name");
        if (!name) continue;
        const Json* devices = jsonObjectArray(*entry, "devices");
        // Names are the only key, so of two tracks with the same name the later one with an EQ
        // Eight wins. The master comes last.
        if (auto index = findEQ8DeviceIndex(devices ? *devices : Json::array())) out[*name] = *index;
    }
    co_return out;
}

}  // namespace

// The rules are tried in order and the first match wins. The order matters because the text can
// hold verdicts of several groups, and because phrases overlap: "fully filtering the" contains
// "filtering the", so rule 2 would claim it if tested first. Rule 1 marks an issue resolved, 2
// calls it partly addressed, 3 warns of a boost, and 4 leaves the suggestion alone.
int groupVerdictRule(const std::string& verdict) {
    if (contains(verdict, "fully filtering") || contains(verdict, "covers this range")) return 1;
    if (saysAddressing(verdict) || contains(verdict, "partially covers") || contains(verdict, "filtering the"))
        return 2;
    if (contains(verdict, "BOOSTING") || contains(verdict, "making this collision worse")) return 3;
    return 4;
}

// Shared pointers and the name set are taken by value so that the coroutine frame owns them across
// its awaits; the names are needed again after a capture. A bad range, missing data or a failed
// capture comes back as a JSON object, while a poor clock still yields a full result with no
// issues in it.
QCoro::Task<Json> executeMixIssuesAnalysis(std::shared_ptr<const ToolContext> context,
                                           std::shared_ptr<TimeSeriesStore> store, std::shared_ptr<ResultCache> cache,
                                           float beatStart, float beatEnd, float threshold,
                                           std::set<std::string> uncoveredTrackNames) {
    if (auto invalid = beatRangeError(beatStart, beatEnd)) co_return *invalid;
    const std::shared_ptr<AbletonTransport> client = context->client;

    float start = beatStart;
    float end = beatEnd;
    // Both ends at 0 stand for everything captured so far. A range such as 0 to 16 is taken as
    // given.
    if (start == 0.0f && end == 0.0f) {
        const std::optional<BeatRange> global = store->getGlobalBeatRange(DAW::ableton);
        if (!global)
            co_return errorObject(
                "No spectrum data captured yet and no bar/beat range specified. Provide bar_start/bar_end so the "
                "section can be auto-captured.");
        start = global->minBeat;
        end = global->maxBeat;
    }

    // Must come before gather: frames still filed under a numeric id would match neither the
    // uncovered names nor the mutes, groups and devices looked up later.
    co_await syncInstanceIDsIfNeeded(context, store);
    const BeatValidityStats firstStats = store->getBeatValidityStats(DAW::ableton, start, end);
    Gathered g = gather(*store, start, end, uncoveredTrackNames);
    g.stats = firstStats;

    bool autoCaptured = false;
    if (!clockPasses(g)) {
        // Cleared before the replay so that old stale runs do not count against the new capture.
        // For example, 30 old runs beside 25 valid frames would give 30/55 = 0.55 and keep the
        // clock low.
        store->clearStaleRunsInRange(start, end);
        std::optional<std::string> failure;
        Json reply;
        try {
            Json params = {{"beat_start", static_cast<double>(start)}, {"beat_end", static_cast<double>(end)}};
            reply = co_await client->sendCommand("play_and_capture", params);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (failure)
            co_return errorObject("Auto-capture failed: " + *failure +
                                  ". Ensure Melko analyzers are loaded (run setup_melko) and Ableton is connected.");
        const std::string* status = jsonStringField(reply, "status");
        // A timeout arrives as an ordinary reply with this status and not as an exception, so it
        // needs its own check.
        if (status && *status == "timed_out")
            co_return errorObject("Auto-capture timed out playing beats " + truncatedBeatText(start) + "-" +
                                  truncatedBeatText(end) +
                                  ". Check that Ableton is responsive and the beat range is reachable.");
        // The capture can have brought in frames under numeric ids again, so the names are synced
        // once more before the second read.
        co_await syncInstanceIDsIfNeeded(context, store);
        g = gather(*store, start, end, uncoveredTrackNames);
        // gather returned a new object with default stats, so they are read again here. There is
        // no second capture: if the clock is still poor, the checks below withhold the issues.
        g.stats = store->getBeatValidityStats(DAW::ableton, start, end);
        autoCaptured = true;
    }

    const std::set<std::string> inRangeSet(g.inRange.begin(), g.inRange.end());
    const std::optional<TrackContextResult> trackContext = co_await buildTrackContext(client, inRangeSet);
    const TrackContextResult noContext;
    const TrackContextResult& tc = trackContext ? *trackContext : noContext;
    for (const std::string& muted : tc.mutedTrackNames) {
        // Removed from both maps, so a muted track neither collides nor supplies a group spectrum.
        // `inRange` keeps its name for the count of ignored channels.
        g.frames.erase(muted);
        g.averages.erase(muted);
    }
    // Read again because a capture may have widened the range known at the start.
    const std::optional<BeatRange> global = store->getGlobalBeatRange(DAW::ableton);
    // Bands sit at the rate the analyzers measured at, as in the spectrum tools.
    const int sampleRate = framesSampleRate(g.frames);
    const CrossTrackCollision analysis =
        analyzeCrossTrackCollision(g.frames, start, end, threshold, sampleRate, analysisFFTSize);
    const std::map<std::string, std::int64_t> eq8 = co_await eq8Map(client);

    std::map<std::string, std::vector<float>> groupSpectrums;
    for (const auto& [group, children] : tc.groupHierarchy)
        if (auto spectrum = g.averages.find(group); spectrum != g.averages.end())
            groupSpectrums[group] = spectrum->second;
    const std::vector<TrackCollisionIssue> filtered = filterCollisionsByGroupProcessing(
        analysis.issues, tc.groupHierarchy, groupSpectrums, threshold, sampleRate, analysisFFTSize);

    const std::int64_t valid = g.stats.validFrameCountInRange;
    const std::int64_t stale = g.stats.staleBeatRunsInRange;
    const double d = static_cast<double>(std::max<std::int64_t>(valid + stale, 1));
    const double staleRatio = static_cast<double>(stale) / d;
    // The same limits as in clockPasses, except that `inRange` is not looked at. Change both
    // together, or a range could pass the first check and be withheld here without a capture.
    const bool clockLow = valid < 2 || staleRatio >= 0.5;
    const std::vector<TrackCollisionIssue> reported = clockLow ? std::vector<TrackCollisionIssue>{} : filtered;

    // The cached analysis holds what this result reports, so later tools never act
    // on an issue that was withheld here.
    CrossTrackCollision cached = analysis;
    cached.issues = reported;
    const std::string analysisId = cache->store(cached, tc.trackDisambiguation);

    std::map<std::string, std::string> parentOf;
    // A child name that occurs under two groups keeps the group visited last.
    for (const auto& [group, children] : tc.groupHierarchy)
        for (const std::string& child : children) parentOf[child] = group;
    auto isGroup = [&](const std::string& name) { return tc.groupHierarchy.count(name) > 0; };

    std::set<std::string> groupsToInspect;
    for (const TrackCollisionIssue& issue : filtered) {
        for (const TrackEnergy& track : issue.tracks) {
            // A track leads to its parent group and, if it is a group itself, to its own devices
            // as well, so a nested group brings in both levels.
            if (auto parent = parentOf.find(track.trackName); parent != parentOf.end())
                groupsToInspect.insert(parent->second);
            if (isGroup(track.trackName)) groupsToInspect.insert(track.trackName);
        }
    }
    // Filled once per group before the issues are written, so several issues in one group do not
    // repeat the commands to Live.
    std::map<std::string, Json> devicesByGroup;
    for (const std::string& group : groupsToInspect) {
        auto index = tc.trackNameToIndex.find(group);
        // Live is asked by track index, so a group without a known index gets no devices and thus
        // no verdict.
        if (index == tc.trackNameToIndex.end()) continue;
        std::optional<Json> devices = co_await groupDevices(client, index->second);
        if (devices) devicesByGroup[group] = std::move(*devices);
    }

    Json issues = Json::array();
    for (const TrackCollisionIssue& issue : reported) {
        std::vector<std::string> names;
        Json tracks = Json::array();
        for (const TrackEnergy& track : issue.tracks) {
            names.push_back(track.trackName);
            Json object = {{"name", track.trackName}};
            // Type and index are added only for names the context can resolve; the other tracks
            // are listed by name and EQ Eight state.
            if (auto ref = tc.trackDisambiguation.find(track.trackName); ref != tc.trackDisambiguation.end()) {
                object["track_type"] = ref->second.trackType;
                object["track_index"] = ref->second.trackIndex;
            }
            auto eq = eq8.find(track.trackName);
            object["has_eq8"] = eq != eq8.end();
            if (eq != eq8.end()) object["eq8_device_index"] = eq->second;
            tracks.push_back(std::move(object));
        }
        Json object = {{"band", issue.band},
                       {"freq_range",
                        std::to_string(issue.freqRange.first) + "-" + std::to_string(issue.freqRange.second) + " Hz"},
                       {"tracks", tracks},
                       {"overlap_ratio", static_cast<double>(issue.overlapRatio)},
                       {"severity", issue.severity}};

        const std::set<std::string> distinct(names.begin(), names.end());
        // Looks for a group that collides with its own children. With Drums holding Kick and
        // Snare, an issue between Drums, Kick and Bass gets a note that names Kick. The first such
        // group in name order writes the note and ends the loop.
        for (const std::string& name : distinct) {
            auto children = tc.groupHierarchy.find(name);
            if (children == tc.groupHierarchy.end()) continue;
            std::vector<std::string> inIssue;
            // The group's own name is skipped, since a child may be called the same as its group.
            for (const std::string& child : children->second)
                if (child != name && distinct.count(child)) inIssue.push_back(child);
            if (inIssue.empty()) continue;
            std::sort(inIssue.begin(), inIssue.end());
            // Children with equal names would be listed twice; std::unique only removes
            // neighbours, hence the sort before it.
            inIssue.erase(std::unique(inIssue.begin(), inIssue.end()), inIssue.end());
            object["group_child_collision"] = true;
            object["note"] = "'" + name + "' is a group track that sums its children (" +
                             fmt::format("{}", fmt::join(inIssue, ", ")) +
                             "). This collision is expected \u2014 focus on collisions between independent tracks "
                             "instead.";
            break;
        }

        std::vector<std::string> groups;
        // Keeps the order in which the tracks lead to their groups and adds each group once, so
        // Kick and Snare in the same Drums group give one entry and one verdict.
        auto addGroup = [&](const std::string& group) {
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        };
        for (const std::string& name : names) {
            if (auto parent = parentOf.find(name); parent != parentOf.end()) addGroup(parent->second);
            if (isGroup(name)) addGroup(name);
        }
        Json groupDeviceObjects = Json::array();
        std::vector<std::string> summaries;
        std::vector<std::string> verdicts;
        for (const std::string& group : groups) {
            auto entry = devicesByGroup.find(group);
            if (entry == devicesByGroup.end()) continue;
            for (const Json& device : entry->second) {
                const std::string* name = jsonStringField(device, "name");
                const std::string* className = jsonStringField(device, "class_name");
                const bool active = jsonIsTrue(device, "is_active");
                groupDeviceObjects.push_back({{"name", name ? *name : std::string("unknown")},
                                              {"class_name", className ? *className : std::string("unknown")},
                                              {"is_active", active},
                                              {"group", group}});
                const Json* parameters = jsonObjectArray(device, "parameters");
                // Inactive devices are listed in "group_devices" but not summarized.
                if (active && parameters)
                    summaries.push_back(summarizeDeviceEQ(group + "/" + (name ? *name : std::string("unknown")),
                                                          className ? *className : std::string("unknown"),
                                                          *parameters));
            }
            // One verdict per group over its whole device list, inactive devices included.
            verdicts.push_back(
                crossReferenceGroupEQ(issue.freqRange.first, issue.freqRange.second, group, entry->second));
        }
        if (!groups.empty()) object["group_tracks"] = groups;
        if (!groupDeviceObjects.empty()) object["group_devices"] = groupDeviceObjects;
        if (!summaries.empty()) object["group_eq_summary"] = fmt::format("{}", fmt::join(summaries, " | "));
        std::string suggestion = issue.suggestion;
        if (!verdicts.empty()) {
            // The joined text is judged as a whole, so if one group covers the range, the issue
            // counts as resolved even when another group's verdict mentions a boost.
            const std::string verdict = fmt::format("{}", fmt::join(verdicts, ". "));
            object["group_eq_verdict"] = verdict;
            switch (groupVerdictRule(verdict)) {
            case 1:
                suggestion = "Already addressed by group processing: " + verdict;
                // The issue stays in the list and in "issue_count"; only its severity changes. The
                // cached analysis was stored earlier and keeps the original severity.
                object["severity"] = "resolved";
                break;
            case 2:
                suggestion = "Partially addressed by group processing (" + verdict +
                             "). Consider deepening the existing cut on the group track.";
                break;
            case 3:
                suggestion = "Group EQ is worsening this collision (" + verdict +
                             "). Reduce the boost or add a cut in this range on the group track.";
                break;
            // The suggestion from the collision analysis stands, and the verdict is still reported
            // beside it.
            default: break;
            }
        }
        object["suggestion"] = suggestion;
        issues.push_back(std::move(object));
    }

    // Both sizes are made signed before the subtraction. With a good clock, 7 issues found and 5
    // kept give 2, and the summary speaks of "2 within-group collisions".
    const auto removed = static_cast<std::int64_t>(analysis.issues.size()) - static_cast<std::int64_t>(reported.size());
    std::vector<std::string> mutedInRange;
    // Taken from `inRange` because the muted tracks are already gone from `frames`. A muted track
    // without data in the range is not counted.
    for (const std::string& name : g.inRange)
        if (tc.mutedTrackNames.count(name)) mutedInRange.push_back(name);
    std::sort(mutedInRange.begin(), mutedInRange.end());

    std::string summary;
    if (!clockLow) {
        summary = analysis.summary;
        if (removed >= 1)
            summary += " (" + std::to_string(removed) + " within-group collision" + plural(removed) +
                       " resolved by group processing)";
        if (!mutedInRange.empty()) {
            const auto count = static_cast<std::int64_t>(mutedInRange.size());
            summary += " (ignored " + std::to_string(count) + " muted channel" + plural(count) + ")";
        }
    } else if (valid >= 2) {
        // With 2 or more valid frames only the stale ratio can have made the clock low: 10 valid
        // and 15 stale give "0.60". The text can speak of a capture because poor stats on the
        // first read always lead to one.
        summary = "LOW CLOCK CONFIDENCE: auto-capture played through beats " + truncatedBeatText(start) + "-" +
                  truncatedBeatText(end) + " but stale ratio is still " + fixed(staleRatio, 2) +
                  ". Try playing a wider range in Ableton to warm up the analyzers, then re-run get_mix_issues.";
    } else {
        summary = "INSUFFICIENT DATA: Auto-capture played through beats " + truncatedBeatText(start) + "-" +
                  truncatedBeatText(end) + " but only " + std::to_string(valid) +
                  " valid frame(s) were collected. Ensure Melko analyzers are loaded on all tracks (run setup_melko) "
                  "and that audio is producing output in this range.";
    }

    std::vector<std::string> analysed;
    // The map's keys come sorted by name and hold neither "Master" nor muted tracks, so this list
    // can be shorter than "tracks_in_range".
    for (const auto& [name, frames] : g.frames) analysed.push_back(name);
    Json diagnostics = {{"total_tracks_known", g.covered.size()},
                        {"tracks_with_data_in_range", g.inRange.size()},
                        {"tracks_in_range", g.inRange},
                        {"tracks_analyzed", analysed},
                        {"muted_tracks_excluded", mutedInRange},
                        {"beat_validity",
                         {{"valid_frame_count_in_range", valid},
                          {"dropped_invalid_beat_frames_total", g.stats.droppedInvalidBeatFramesTotal},
                          {"stale_beat_runs_in_range", stale},
                          {"stale_beat_runs_total", g.stats.staleBeatRunsTotal},
                          {"stale_ratio_in_range", staleRatio},
                          {"clock_quality", clockLow ? "low" : "ok"}}}};
    if (global) {
        diagnostics["global_beat_min"] = static_cast<double>(global->minBeat);
        diagnostics["global_beat_max"] = static_cast<double>(global->maxBeat);
        diagnostics["global_frame_count"] = global->frameCount;
    }

    Json result = {{"analysis_id", analysisId},
                   {"beat_start", static_cast<double>(start)},
                   {"beat_end", static_cast<double>(end)},
                   {"threshold_db", static_cast<double>(threshold)},
                   {"issues", issues},
                   {"issue_count", issues.size()},
                   {"summary", summary},
                   {"diagnostics", diagnostics}};
    // The optional keys appear only when they apply, so a reader must test for their presence.
    if (autoCaptured) result["auto_captured"] = true;
    if (removed >= 1) result["group_filtered_count"] = removed;
    if (trackContext) result["track_context"] = trackContext->context;
    co_return result;
}

// Unlike the Live path this one neither captures nor caches, and it knows no mutes or groups, so
// the issues go out as the comparison found them. Refusals and results are both returned as text
// that names the DAW.
std::string executeLogicMixIssues(TimeSeriesStore& store, float beatStart, float beatEnd, float threshold) {
    const Json daw = {{"daw", "logic"}};
    const std::vector<std::string> tracks = store.listTracks(DAW::logic);
    if (tracks.empty())
        return AnalyzerChecks::analysisRefusal(
            "No Logic analyzer data. Insert the Melko plug-in on your tracks and play the section you want to "
            "analyze.",
            daw);
    float start = beatStart;
    float end = beatEnd;
    // The case of both ends at 0 is settled before the range check, which therefore sees only a
    // range the caller gave.
    if (start == 0.0f && end == 0.0f) {
        const std::optional<BeatRange> global = store.getGlobalBeatRange(DAW::logic);
        if (!global)
            return AnalyzerChecks::analysisRefusal(
                "No beat data captured. Loop the section in Logic and keep it playing, then retry.", daw);
        start = global->minBeat;
        end = global->maxBeat;
    } else if (auto invalid = beatRangeError(start, end)) {
        Json refusal = *invalid;
        refusal["daw"] = "logic";
        return ToolRegistry::toJSON(refusal);
    }
    std::map<std::string, std::vector<SpectrumFrame>> frames;
    for (const std::string& track : tracks) {
        std::vector<SpectrumFrame> inRange = store.getFramesInRange(track, DAW::logic, start, end);
        // Silent tracks are kept out of the map, so its size is the number of tracks with frames
        // in the range.
        if (!inRange.empty()) frames[track] = std::move(inRange);
    }
    // A collision needs two tracks. With fewer, the refusal carries the number found, 0 or 1, in
    // "tracks_with_data".
    if (frames.size() < 2) {
        Json extra = daw;
        extra["tracks_with_data"] = frames.size();
        return AnalyzerChecks::analysisRefusal(
            "Only " + std::to_string(frames.size()) + " track(s) had audio in beats " + truncatedBeatText(start) +
                "\u2013" + truncatedBeatText(end) +
                ". Collision analysis needs at least 2 tracks sounding \u2014 loop a fuller section and keep it "
                "playing.",
            extra);
    }
    const CrossTrackCollision analysis =
        analyzeCrossTrackCollision(frames, start, end, threshold, framesSampleRate(frames), analysisFFTSize);
    Json issues = Json::array();
    for (const TrackCollisionIssue& issue : analysis.issues) {
        Json names = Json::array();
        // Tracks are plain names here, not objects with type, index and EQ Eight state as in the
        // Live result.
        for (const TrackEnergy& track : issue.tracks) names.push_back(track.trackName);
        issues.push_back({{"band", issue.band},
                          {"freq_range", std::to_string(issue.freqRange.first) + "\u2013" +
                                             std::to_string(issue.freqRange.second) + " Hz"},
                          {"tracks", names},
                          {"overlap_ratio", static_cast<double>(issue.overlapRatio)},
                          {"severity", issue.severity},
                          {"suggestion", issue.suggestion}});
    }
    return ToolRegistry::toJSON(
        {{"daw", "logic"},
         {"beat_start", static_cast<double>(start)},
         {"beat_end", static_cast<double>(end)},
         {"track_count", frames.size()},
         {"issue_count", issues.size()},
         {"issues", issues},
         {"summary", analysis.summary},
         {"note", "Tracks are numeric Melko instance IDs \u2014 Logic doesn't expose track names to the plug-in. "
                  "Only tracks sounding in the beat range are compared."}});
}

}  // namespace melko
