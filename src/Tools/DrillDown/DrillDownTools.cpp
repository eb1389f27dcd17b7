// get_issue_details: a cached cross-track analysis read back issue by issue, by
// band or from one track's side. Reads the cache only.

#include "Analyzer/ResultCache.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// A value of another type counts as not given, so a numeric "band" means no filter rather than an
// error.
std::optional<std::string> textArg(const Json& args, const char* name) {
    const Json* value = ToolRegistry::arg(args, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A name without a reference adds neither key, so readers must expect entries that carry no type
// and index.
void addRef(Json& entry, const std::map<std::string, TrackRef>& refs, const std::string& name, const char* typeKey,
            const char* indexKey) {
    auto ref = refs.find(name);
    if (ref == refs.end()) return;
    entry[typeKey] = ref->second.trackType;
    entry[indexKey] = ref->second.trackIndex;
}

Json trackEntry(const TrackEnergy& track, const std::map<std::string, TrackRef>& refs) {
    Json entry = Json::object();
    entry["track_name"] = track.trackName;
    entry["energy_db"] = static_cast<double>(track.energyDB);
    addRef(entry, refs, track.trackName, "track_type", "track_index");
    return entry;
}

// Holds the fields both views share; the caller adds the track lists, which differ between them.
Json issueBase(const TrackCollisionIssue& issue) {
    Json entry = Json::object();
    entry["band"] = issue.band;
    entry["freq_low"] = issue.freqRange.first;
    entry["freq_high"] = issue.freqRange.second;
    entry["overlap_ratio"] = static_cast<double>(issue.overlapRatio);
    entry["severity"] = issue.severity;
    entry["suggestion"] = issue.suggestion;
    return entry;
}

// The context and the arguments are taken by value because a coroutine can outlive its caller's
// references. An unknown or expired id is answered with a JSON error object that tells the reader
// which tool to run again, not with an exception.
QCoro::Task<std::string> getIssueDetails(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<ResultCache> cache = context->analyzer.resultCache;
    if (!cache) co_return kAnalyzerNotInitializedText;
    const std::string id = ToolRegistry::requireString(args, "analysis_id");
    const std::optional<std::string> band = textArg(args, "band");
    const std::optional<std::string> trackName = textArg(args, "track_name");

    const std::optional<CrossTrackCollision> analysis = cache->get(id);
    if (!analysis) {
        Json error = Json::object();
        error["error"] = "Analysis '" + id + "' not found or expired. Run get_mix_issues again.";
        co_return ToolRegistry::toJSON(error);
    }
    // The references are stored beside the analysis under the same id and serve to tell apart
    // tracks by type and index.
    const std::map<std::string, TrackRef> refs = cache->getDisambiguation(id);

    Json issues = Json::array();
    Json result = Json::object();
    result["analysis_id"] = id;
    // A track name takes precedence: when both filters are given, `band` is not applied.
    if (trackName) {
        for (const TrackCollisionIssue& issue : analysis->issues) {
            // For an issue between Kick and Bass, asking for "Bass" puts Bass's energy in
            // your_energy_db and Kick into competing_tracks. Names are compared exactly. If
            // several entries carry the asked name, the first gives the energy and the others
            // appear on neither side.
            const TrackEnergy* mine = nullptr;
            Json competing = Json::array();
            for (const TrackEnergy& track : issue.tracks) {
                if (track.trackName != *trackName) competing.push_back(trackEntry(track, refs));
                else if (!mine) mine = &track;
            }
            // The track takes no part in this issue, so the competitors gathered so far are
            // discarded with it.
            if (!mine) continue;
            Json entry = issueBase(issue);
            entry["your_energy_db"] = static_cast<double>(mine->energyDB);
            entry["competing_tracks"] = std::move(competing);
            addRef(entry, refs, *trackName, "your_track_type", "your_track_index");
            issues.push_back(std::move(entry));
        }
        result["track_name"] = *trackName;
        addRef(result, refs, *trackName, "track_type", "track_index");
    } else {
        for (const TrackCollisionIssue& issue : analysis->issues) {
            // The band must equal the stored name exactly; one that matches nothing gives an empty
            // list and a count of 0, not an error.
            if (band && issue.band != *band) continue;
            Json entry = issueBase(issue);
            Json tracks = Json::array();
            for (const TrackEnergy& track : issue.tracks) tracks.push_back(trackEntry(track, refs));
            entry["tracks"] = std::move(tracks);
            issues.push_back(std::move(entry));
        }
        // Only this view reports the beat range of the analysis; the track view names the track
        // instead.
        result["beat_start"] = static_cast<double>(analysis->beatStart);
        result["beat_end"] = static_cast<double>(analysis->beatEnd);
    }
    // The count has to be taken before the next line moves the array away.
    result["issue_count"] = issues.size();
    result["issues"] = std::move(issues);
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

// The argument names listed here must stay the same as those getIssueDetails reads, since they are
// tied together only by their text.
void registerDrillDownTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool(
        {"get_issue_details",
         "Drill into a cached mix analysis. Omit filters for all issues. Pass band to focus one "
         "frequency band, or track_name for a track-centric view (your energy vs competing tracks). "
         "analysis_id is internal.",
         "audio",
         {{"analysis_id", "string", "From get_mix_issues (internal)", true, std::nullopt},
          {"band", "string", "Filter to one band. Omit for all", false, std::nullopt},
          {"track_name", "string", "Track-centric view: only this track's collisions, framed as you-vs-competitors",
           false, std::nullopt}},
         registry.handler(getIssueDetails)});
}

}  // namespace melko
