// fix_collision: the bell cut that get_mix_issues proposes for a collision. In Live
// every non-priority track of the cached issue gets a bell on its EQ Eight (loaded
// where it has none); in Logic one named track gets it on a neutral Channel EQ band.

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Analyzer/ResultCache.h"
#include "Platform/AbletonTransport.h"
#include "Platform/BrowserCache.h"
#include "Support/ErrorText.h"
#include "Support/NumberText.h"
#include "Tools/Audio/AudioHandlers.h"
#include "Tools/EQ8/EQ8Tools.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/Resonance/ChannelEQBands.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Goes into the action field of a track whose name in Live no longer matches the analysed one. It
// counts as skipped, and nothing is written to that track.
const char* const movedAction = "skipped (track moved or renamed since the analysis \u2014 run get_mix_issues again)";
// What EQ Eight can cut and how narrow or wide its bands go.
constexpr double eq8MinGain = -15.0;
// Together with the maximum below this bounds q_value for Live: 0.05 becomes 0.1 and 30 becomes
// 18.
constexpr double eq8MinQ = 0.1;
constexpr double eq8MaxQ = 18.0;

// Puts the separator before every part but the first, so one part stands alone and an empty list
// gives empty text.
std::string commaJoined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

// Reads the names from the same map that the lookups use, so the list in a refusal cannot differ
// from what is accepted.
std::string validBandsText() {
    std::vector<std::string> keys;
    for (const auto& [band, centre] : bandCenterFrequencies()) keys.push_back(band);
    return commaJoined(keys);  // the map keeps them sorted
}

// For display only: 400 gives "400Hz" and 2000 gives "2kHz". No decimals are shown, so the results
// also carry the exact number as center_frequency_hz.
std::string centreText(double hertz) {
    return hertz >= 1000 ? fixed(hertz / 1000, 0) + "kHz" : fixed(hertz, 0) + "Hz";
}

// Used by both the Live and the Logic path, so the two refuse a boost in the same words.
std::string cutRefusal(double cut) {
    return "cut_db must be a cut: 0 dB or below (got " + fixed(cut, 1) + ")";
}

// One entry of the "changes" list. Cut, skipped and failed tracks share this shape; track_index is
// left out when the track has no known address.
Json record(const std::string& name, std::optional<std::int64_t> index, const std::string& action) {
    Json r = Json::object();
    r["track"] = name;
    if (index) r["track_index"] = *index;
    r["action"] = action;
    return r;
}

// Model-facing track numbers; text, lists and numbers no integer can hold are left out.
std::set<std::int64_t> priorityIndexes(const Json& args) {
    std::set<std::int64_t> out;
    auto list = args.find("priority_tracks");
    // A missing or wrongly typed list means that no track is protected, not that the call fails.
    if (list == args.end() || !list->is_array()) return out;
    for (const Json& element : *list) {
        // Booleans count as 1 and 0. They need a branch of their own, because the JSON library
        // does not class them as numbers.
        if (element.is_boolean()) out.insert(element.get<bool>() ? 1 : 0);
        else if (element.is_number_integer()) {
            if (auto n = jsonToInt(element)) out.insert(*n);
        } else if (element.is_number_float()) {
            // Fractions are cut toward zero, so 2.9 protects track 2.
            if (auto n = doubleToInt(std::trunc(element.get<double>()))) out.insert(*n);
        }
    }
    return out;
}

// The entry of a "get_all_track_devices" reply at a track's address, when it is an object.
const Json* entryAt(const Json& reply, const TrackRef& ref) {
    // The pointer returned points into the reply, so the reply has to outlive it. Null stands for
    // "nothing usable at this address", which the caller treats as a moved track.
    if (!reply.is_object()) return nullptr;
    if (ref.trackType == "master") {
        // The master is a single object rather than a list, so the track's index plays no part.
        auto master = reply.find("master");
        return master != reply.end() && master->is_object() ? &*master : nullptr;
    }
    auto list = reply.find(ref.trackType == "return" ? "return_tracks" : "tracks");
    if (list == reply.end() || !list->is_array() || ref.trackIndex < 1 ||
        ref.trackIndex > static_cast<std::int64_t>(list->size()))
        return nullptr;
    // The index is 1-based and has been checked at both ends: with 8 tracks, 1 to 8 pass and map
    // to elements 0 to 7.
    const Json& entry = (*list)[static_cast<std::size_t>(ref.trackIndex - 1)];
    return entry.is_object() ? &entry : nullptr;
}

// The remote commands count from 0 where the model counts from 1: track 3 is sent as 2. The master
// has no number to shift and is sent as 0.
std::int64_t remoteIndex(const TrackRef& ref) {
    return ref.trackType == "master" ? 0 : ref.trackIndex - 1;
}

// Outcome of one track: the record goes into the reply, and the flag decides whether it counts as
// modified or skipped.
struct Cut {
    Json record;
    bool modified = false;
};

// Built outside co_return: GCC mishandles a braced temporary there.
Cut makeCut(Json record, bool modified) {
    Cut cut;
    cut.record = std::move(record);
    cut.modified = modified;
    return cut;
}

// One track's bell; throws only what the browser cache or a remote command throws.
QCoro::Task<Cut> applyEQ8BellCut(std::shared_ptr<AbletonTransport> client, std::string trackName, TrackRef ref,
                                 std::optional<std::int64_t> existingEQ8Index, double centre, double cut, double q) {
    // Commands get this 0-based number, while the records keep ref.trackIndex, the number the
    // model knows.
    const std::int64_t remote = remoteIndex(ref);
    Json address = Json::object();
    address["track_type"] = ref.trackType;
    address["track_index"] = remote;
    std::optional<std::int64_t> device = existingEQ8Index;
    // Fixed now, because device is filled in below and could no longer tell a loaded EQ from one
    // that was there before. The note at the end depends on it.
    const bool loading = !device;
    if (loading) {
        const std::shared_ptr<BrowserCache> cache = client->browserCache();
        const std::optional<BrowserCache::BrowserItem> item = co_await cache->getAudioEffect(std::string("EQ Eight"));
        if (!item) co_return makeCut(record(trackName, ref.trackIndex, "error: EQ Eight not found in browser"), false);
        Json load = address;
        load["item_uri"] = item->uri;
        const Json loaded = co_await client->sendCommand("load_device_to_track", load);
        // Anything but a true "loaded" is a failure, including a reply without the field. The
        // reply's own error text is passed on if it has one.
        if (!jsonIsTrue(loaded, "loaded")) {
            const std::string* why = jsonStringField(loaded, "error");
            const std::string reason = why ? *why : std::string("unknown error");
            Json failed = record(trackName, ref.trackIndex, "error: failed to load EQ Eight (" + reason + ")");
            co_return makeCut(std::move(failed), false);
        }
        // The new device's position is not taken from the load reply; the track's devices are
        // listed again and searched. A reply that is not an object is treated as an empty list and
        // ends in the error below.
        const Json listed = co_await client->sendCommand("get_track_devices", address);
        device = findEQ8DeviceIndex(listed.is_object() ? listed.value("devices", Json::array()) : Json::array());
        if (!device)
            co_return makeCut(record(trackName, ref.trackIndex, "error: loaded EQ Eight but couldn't locate it"),
                              false);
    }
    const EQMove move{static_cast<float>(centre), static_cast<float>(cut), static_cast<float>(q), "bell"};
    // The exception is kept and turned into a record after the handler. A failed move thus becomes
    // this track's own result instead of ending the whole call.
    std::exception_ptr failure;
    std::int64_t band = 0;
    try {
        // No band is asked for in the last argument; the one that was used comes back and is named
        // in the record.
        band = co_await applyEQ8Move(client, ref.trackType, remote, *device, move, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return makeCut(record(trackName, ref.trackIndex, "error: " + errorText(failure)), false);
    // With a cut of -3, a centre of 400 and Q 1.4 on band 2 this reads "cut -3.0dB at 400Hz
    // (Q=1.4), band 2".
    std::string action = "cut " + fixed(cut, 1) + "dB at " + centreText(centre) + " (Q=" + fixed(q, 1) + "), band " +
                         std::to_string(static_cast<long long>(band));
    if (loading) action += " [EQ8 loaded]";
    co_return makeCut(record(trackName, ref.trackIndex, action), true);
}

// Each limit belongs to the band above it: 249 gives parametric_1, 250 gives parametric_2. The
// result is only a preference, since the band written must also be neutral on the track.
std::string defaultParametricBand(double hertz) {
    if (hertz < 250) return "parametric_1";
    if (hertz < 1200) return "parametric_2";
    if (hertz < 5000) return "parametric_3";
    return "parametric_4";
}

// Checks every argument, reads the track's Channel EQ, picks a neutral band and writes one bell.
// The order matters: nothing is sent to Logic until the arguments have passed, and nothing is
// written until the read has shown a free band.
QCoro::Task<std::string> executeLogicFixCollision(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string band = ToolRegistry::requireString(args, "band");
    // Shared by all refusals below. It gains track_index and band once the arguments have passed,
    // so later errors carry more context than early ones.
    Json failure = Json::object();
    failure["daw"] = "logic";
    auto centreIt = bandCenterFrequencies().find(band);
    if (centreIt == bandCenterFrequencies().end()) {
        failure["error"] = "Unknown band '" + band + "'. Valid: " + validBandsText();
        co_return ToolRegistry::toJSON(failure);
    }
    const double centre = centreIt->second;
    // A master or return track would be cut on the first track's strip.
    std::optional<std::string> notRegular;
    // The refusal is caught so that it goes out in this path's JSON form, with "daw" beside the
    // error.
    try {
        requireChannelEQTrackType(args);
    } catch (const ToolError& refusal) {
        notRegular = refusal.what();
    }
    if (notRegular) {
        failure["error"] = *notRegular;
        co_return ToolRegistry::toJSON(failure);
    }
    const std::optional<std::int64_t> trackIndex = ToolRegistry::optionalInt(args, "track_index");
    // Zero and negative numbers are refused along with a missing one, because the tool's numbering
    // starts at 1.
    if (!trackIndex || *trackIndex < 1) {
        failure["error"] = "Logic fix_collision needs track_index (1-based) \u2014 the track to cut. get_mix_issues "
                           "names the colliding tracks; pick the non-priority one.";
        co_return ToolRegistry::toJSON(failure);
    }
    // The resolver's index is what the commands receive. Replies use trackIndex, the number the
    // caller gave.
    const std::int64_t commandIndex = ToolRegistry::resolveTrackType(args).trackIndex;
    // Every argument is read before the surface is touched: a value given that reads
    // as none is refused, not replaced by its default.
    double cut = -3.0;
    // Starting value, used only if q_value is left out. The same holds for the cut above and the
    // preferred band below.
    double q = 1.4;
    std::string preferred = defaultParametricBand(centre);
    std::optional<std::string> refused;
    try {
        cut = ToolRegistry::givenDouble(args, "cut_db", "must be a cut in dB").value_or(cut);
        q = ToolRegistry::givenDouble(args, "q_value", "must be a Q value").value_or(q);
        // The band is checked only when one was given; otherwise the choice made from the centre
        // frequency stands.
        if (ToolRegistry::arg(args, "parametric_band")) preferred = requireParametricBand(args, "parametric_band");
    } catch (const ToolError& refusal) {
        refused = refusal.what();
    }
    if (refused) {
        failure["error"] = *refused;
        co_return ToolRegistry::toJSON(failure);
    }
    // Zero passes; only a boost is refused. The EQ Eight limits are not applied on this path: the
    // value goes to the servo as given, and the reply tells what was reached.
    if (cut > 0) {
        failure["error"] = cutRefusal(cut);
        co_return ToolRegistry::toJSON(failure);
    }

    std::shared_ptr<AbletonTransport> logic;
    try {
        // Getting the transport can itself fail. That is reported like a refused argument, before
        // any command is sent.
        logic = ToolRegistry::controlClient(*context, args);
    } catch (const std::exception& error) {
        failure["error"] = error.what();
        co_return ToolRegistry::toJSON(failure);
    }
    failure["track_index"] = *trackIndex;
    failure["band"] = band;
    // Serves both the read and the write. It works on a copy, so the shared failure object stays
    // without this error text.
    auto servoFailure = [&](const std::exception_ptr& error) {
        Json out = failure;
        out["error"] = "Channel-EQ servo write failed: " + errorText(error) +
                       ". Ensure a Channel EQ is inserted on Logic track " +
                       std::to_string(static_cast<long long>(*trackIndex)) + ".";
        return ToolRegistry::toJSON(out);
    };

    Json read = Json::object();
    read["track_index"] = commandIndex;
    Json settings;
    std::exception_ptr error;
    try {
        // Read first, because the reply tells whether the track has a Channel EQ and which of its
        // bands are still neutral.
        settings = co_await logic->sendCommand("get_channel_eq", read);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return servoFailure(error);
    // A normal reply can also mean failure: with this flag set there is no EQ to write to, so the
    // call ends with the reply's message or a default one.
    if (jsonIsTrue(settings, "needs_manual_insert")) {
        const std::string* message = jsonStringField(settings, "message");
        failure["error"] = message ? *message : std::string("No Channel EQ on this track. Add one and retry.");
        co_return ToolRegistry::toJSON(failure);
    }
    // May return a band other than the preferred one. If none is neutral the call stops, so that
    // settings already made on the track are not overwritten.
    const std::optional<std::string> chosen = availableChannelEQBand(preferred, settings);
    if (!chosen) {
        failure["error"] =
            "No neutral Channel EQ band is available. Read the current EQ settings and ask which band to revise.";
        co_return ToolRegistry::toJSON(failure);
    }
    // Besides being the payload, this is the target that reachedValues compares the servo's reply
    // with, so it must keep the values that were sent.
    Json write = Json::object();
    write["track_index"] = commandIndex;
    write["band"] = *chosen;
    write["freq_hz"] = centre;
    write["gain_db"] = cut;
    write["q"] = q;
    Json servo;
    try {
        servo = co_await logic->sendCommand("set_channel_eq_band", write);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return servoFailure(error);
    // The Channel EQ the read found was gone when the write came.
    if (jsonIsTrue(servo, "needs_manual_insert")) {
        const std::string* message = jsonStringField(servo, "message");
        failure["error"] = message ? *message : std::string("No Channel EQ on this track. Add one and retry.");
        co_return ToolRegistry::toJSON(failure);
    }

    Json result = Json::object();
    result["daw"] = "logic";
    result["track_index"] = *trackIndex;
    result["band"] = band;
    result["parametric_band"] = *chosen;
    result["center_frequency_hz"] = centre;
    result["center_frequency"] = centreText(centre);
    // The value asked for, as opposed to the achieved one, which is found in servo_result.
    result["requested_cut_db"] = cut;
    result["q_value"] = q;
    // A value the servo did not converge on is not set: said as the band tool says it.
    const std::vector<Reached> reached = reachedValues(servo, write);
    // The reply is moved into the result here, so the comparison above has to come first.
    result["servo_result"] = std::move(servo);
    // A cut that fell short is not reported as an error: the full result is returned with a
    // "not_reached" status and a message, so the caller sees what the servo did reach.
    if (!allReached(reached)) {
        result["status"] = "not_reached";
        result["message"] = notReachedMessage(reached, *chosen, "The cut");
        co_return ToolRegistry::toJSON(result);
    }
    result["note"] = "Applied a Channel-EQ bell cut via the MCU servo; servo_result reports the honest achieved "
                     "values. Needs a Channel EQ already on the track (AX auto-insert not yet wired). Call once per "
                     "track you want to cut.";
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

// Logic calls go to their own path. For Live it takes the cached analysis, gathers the tracks that
// collide in the band, reads the devices of all tracks once and then cuts track by track. Failures
// before that loop end the call with nothing changed; inside it they affect one track only.
QCoro::Task<std::string> handleFixCollision(std::shared_ptr<const ToolContext> context, Json args) {
    if (audioToolDAW(args) == DAW::logic) {
        // args can be moved because this branch returns and nothing below sees them.
        std::string logicResult = co_await executeLogicFixCollision(context, std::move(args));
        co_return logicResult;
    }
    const std::shared_ptr<ResultCache> cache = context->analyzer.resultCache;
    if (!cache) co_return kAnalyzerNotInitializedText;
    // Not required (Logic has no analysis): without one, the analysis made last.
    std::optional<std::string> analysisId;
    // An id that is given must be readable text. It is not silently replaced by the latest
    // analysis, which could lead to cuts on other tracks than the caller meant.
    if (ToolRegistry::arg(args, "analysis_id")) analysisId = ToolRegistry::requireString(args, "analysis_id");
    const std::string band = ToolRegistry::requireString(args, "band");
    double cut = ToolRegistry::optionalDouble(args, "cut_db").value_or(-3.0);
    double q = ToolRegistry::optionalDouble(args, "q_value").value_or(1.4);
    // Has to come before the limits are applied, because those only bound the cut from below: a
    // value of +3 would pass them unchanged and become a boost.
    if (cut > 0) {
        Json refusal = Json::object();
        refusal["error"] = cutRefusal(cut);
        co_return ToolRegistry::toJSON(refusal);
    }
    // What EQ Eight can take; the result reports what is written.
    cut = std::max(cut, eq8MinGain);
    // Out-of-range values are adjusted rather than refused. The changed numbers are used for the
    // write and in the reply.
    q = std::clamp(q, eq8MinQ, eq8MaxQ);
    const std::set<std::int64_t> priority = priorityIndexes(args);

    Json failure = Json::object();
    auto centreIt = bandCenterFrequencies().find(band);
    if (centreIt == bandCenterFrequencies().end()) {
        failure["error"] = "Unknown band '" + band + "'. Valid: " + validBandsText();
        co_return ToolRegistry::toJSON(failure);
    }
    const double centre = centreIt->second;
    // Only a call without an id falls back to the latest analysis. With none in the cache either,
    // there is nothing to take tracks from.
    if (!analysisId) analysisId = cache->latestId();
    if (!analysisId) {
        failure["error"] = "No mix analysis to fix from. Run get_mix_issues first.";
        co_return ToolRegistry::toJSON(failure);
    }
    // An id can be well formed and still have no entry in the cache, so this is checked apart from
    // the missing id.
    const std::optional<CrossTrackCollision> analysis = cache->get(*analysisId);
    if (!analysis) {
        failure["error"] = "Analysis '" + *analysisId + "' not found or expired. Run get_mix_issues again.";
        co_return ToolRegistry::toJSON(failure);
    }
    // Leads from a track name in the analysis to the track's type and number. Names without an
    // entry cannot be addressed and are skipped below.
    const std::map<std::string, TrackRef> refs = cache->getDisambiguation(*analysisId);

    std::vector<std::string> names;
    std::set<std::string> bandsWithIssues;
    bool any = false;
    // One pass gathers two things: the tracks that collide in the wanted band, and all bands with
    // issues, which the refusal below offers as alternatives. A track found in several issues of
    // the band is kept once, so it gets one bell and not a stack of them.
    for (const TrackCollisionIssue& issue : analysis->issues) {
        bandsWithIssues.insert(issue.band);
        if (issue.band != band) continue;
        any = true;
        for (const TrackEnergy& track : issue.tracks)
            if (std::find(names.begin(), names.end(), track.trackName) == names.end()) names.push_back(track.trackName);
    }
    if (!any) {
        failure["error"] = "No collisions in '" + band + "' band. Bands with issues: " +
                           commaJoined(std::vector<std::string>(bandsWithIssues.begin(), bandsWithIssues.end()));
        co_return ToolRegistry::toJSON(failure);
    }
    // A name without a reference has no number to compare and so never counts as a priority track.
    auto isPriority = [&](const std::string& name) {
        auto ref = refs.find(name);
        return ref != refs.end() && priority.count(ref->second.trackIndex) > 0;
    };

    const std::shared_ptr<AbletonTransport> client = context->client;
    Json devices;
    std::exception_ptr queryError;
    try {
        // One reply serves all tracks: it is used to check that each is still in place and to find
        // its EQ Eight. It is taken right before the cuts, so it reflects the present set and not
        // the time of the analysis.
        devices = co_await client->sendCommand("get_all_track_devices");
    } catch (...) {
        queryError = std::current_exception();
    }
    // Without the device lists no track can be verified, so the call ends before any cut.
    if (queryError) {
        failure["error"] = "Failed to query track devices: " + errorText(queryError);
        co_return ToolRegistry::toJSON(failure);
    }

    Json changes = Json::array();
    int modified = 0;
    int skipped = 0;
    // Protected tracks are recorded in a pass of their own and so come first in "changes". The
    // at() cannot fail, because isPriority is true only for names that have a reference.
    for (const std::string& name : names) {
        if (!isPriority(name)) continue;
        changes.push_back(record(name, refs.at(name).trackIndex, "skipped (priority)"));
        ++skipped;
    }
    for (const std::string& name : names) {
        if (isPriority(name)) continue;
        auto ref = refs.find(name);
        if (ref == refs.end()) {
            changes.push_back(record(name, std::nullopt, "skipped (no track reference)"));
            ++skipped;
            continue;
        }
        // A track that moved since the analysis must not be cut where it used to be.
        const Json* entry = entryAt(devices, ref->second);
        // The names must match exactly. A missing entry or name is treated like a different one,
        // so in doubt the track is left alone.
        const std::string* current = entry ? jsonStringField(*entry, "track_name") : nullptr;
        if (!current || *current != name) {
            changes.push_back(record(name, ref->second.trackIndex, movedAction));
            ++skipped;
            continue;
        }
        // Empty when the track has no EQ Eight, which tells applyEQ8BellCut to load one.
        const std::optional<std::int64_t> eq8 = findEQ8DeviceIndex(entry->value("devices", Json::array()));
        std::exception_ptr error;
        Cut done;
        // Catches what the load or its lookups throw, so a failure on one track is recorded and
        // the remaining tracks still get their turn.
        try {
            done = co_await applyEQ8BellCut(client, name, ref->second, eq8, centre, cut, q);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) done = Cut{record(name, ref->second.trackIndex, "error: " + errorText(error)), false};
        // Errors count as skipped too, so the two counters add up to the number of names. With
        // four tracks, one protected, one failed and two cut, both are 2.
        if (done.modified) ++modified;
        else ++skipped;
        changes.push_back(std::move(done.record));
    }

    Json result = Json::object();
    result["band"] = band;
    result["center_frequency_hz"] = centre;
    result["center_frequency"] = centreText(centre);
    // The limited value, not the one asked for: a request of -20 is written and reported as -15.
    result["cut_db"] = cut;
    result["q_value"] = q;
    result["tracks_modified"] = modified;
    result["tracks_skipped"] = skipped;
    // Repeats the numbers read from the arguments, sorted and without duplicates, including those
    // of tracks that take no part in this collision.
    result["priority_tracks_kept"] = std::vector<std::int64_t>(priority.begin(), priority.end());
    result["changes"] = std::move(changes);
    co_return ToolRegistry::toJSON(result);
}

}  // namespace melko
