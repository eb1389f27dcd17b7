// get_melko_plugin_info, load_melko_to_track, setup_melko: putting the analyzer
// plug-in on Live's tracks, with recovery from a connection that drops midway.

#include <algorithm>
#include <array>
#include <optional>

#include <QString>

#include "Networking/LinkError.h"
#include "Platform/AbletonTransport.h"
#include "Platform/PlatformPaths.h"
#include "Support/ErrorText.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/Audio/AudioHandlers.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Puts the plug-in on the tracks, returns and master of a Live session by sending commands through
// an AbletonTransport and reports the results as JSON. setupMelko runs setupPass, which reads the
// session, turns it into SetupTarget values and hands each one without the plug-in to loadTarget.
// A load that fails is folded into a LoadOutcome, so one bad track does not stop the rest, while a
// drop during the pass's own queries is thrown back to setupMelko, which waits and starts the pass
// again. Whether an error counts as a drop is decided in isDroppedConnection for both levels of
// recovery.
enum class TargetGroup { track, returnTrack, master };

// The pair trackType and trackIndex identifies a target, both in the load command and when the
// session is read again. trackIndex counts from 0 within its own group, so the first track and the
// first return both have 0.
struct SetupTarget {
    TargetGroup group;
    std::string trackType;
    std::int64_t trackIndex = 0;
    std::string trackName;
    bool hasMelko = false;

    // Starts the entry in its not-loaded state; setupPass overwrites the flags afterwards. The
    // master has no index in the report, although its target carries 0.
    Json resultEntry() const {
        Json entry = {{"track_name", trackName}, {"has_melko", hasMelko}, {"loaded", false}, {"configured", false}};
        if (group != TargetGroup::master) entry["track_index"] = trackIndex;
        return entry;
    }
};

// loaded feeds the newly_loaded count and verified decides whether a track is reported as
// configured. loadError is set only when a command threw, so a reply that merely says loaded is
// false leaves it empty.
struct LoadOutcome {
    bool loaded = false;
    bool verified = false;
    std::optional<std::string> loadError;
    bool recovered = false;
};

// Accepts the loose forms a flag may arrive in: 1 and " Yes " are true, while 0, "on", null,
// arrays and a missing value are false.
bool boolValue(const Json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>()).trimmed().toLower();
        return text == "true" || text == "yes" || text == "1";
    }
    return false;
}

bool boolField(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return boolValue(it == object.end() ? nullptr : &*it);
}

// Takes the first non-empty name. The fallbacks passed in count from 1, so the entry at index 0 is
// called "Track 1" when it has no name.
std::string trackName(const Json& entry, const std::string& fallback) {
    for (const char* key : {"track_name", "name"})
        if (const std::string* text = jsonStringField(entry, key); text && !text->empty()) return *text;
    return fallback;
}

// Lists tracks, then returns, then the master. Indices are positions in the session arrays, so the
// arrays must not be filtered or sorted before this step, or load commands would go to the wrong
// track.
std::vector<SetupTarget> setupTargets(const Json& session) {
    std::vector<SetupTarget> targets;
    if (const Json* tracks = jsonObjectArray(session, "tracks"))
        for (std::size_t i = 0; i < tracks->size(); ++i)
            targets.push_back({TargetGroup::track, "track", static_cast<std::int64_t>(i),
                               trackName((*tracks)[i], "Track " + std::to_string(i + 1)),
                               boolField((*tracks)[i], "has_melko")});
    if (const Json* returns = jsonObjectArray(session, "return_tracks"))
        for (std::size_t i = 0; i < returns->size(); ++i)
            targets.push_back({TargetGroup::returnTrack, "return", static_cast<std::int64_t>(i),
                               trackName((*returns)[i], "Return " + std::to_string(i + 1)),
                               boolField((*returns)[i], "has_melko")});
    const Json* master = nullptr;
    if (session.is_object()) {
        // "master_track" wins over "master". A value that is not an object is passed over, and
        // with neither key present the list has no master target.
        for (const char* key : {"master_track", "master"}) {
            auto it = session.find(key);
            if (it != session.end() && it->is_object()) {
                master = &*it;
                break;
            }
        }
    }
    if (master)
        targets.push_back(
            {TargetGroup::master, "master", 0, trackName(*master, "Master"), boolField(*master, "has_melko")});
    return targets;
}

// Matches on type and index, not on name. A target that is no longer listed gives false, which
// makes loadTarget send the load again.
bool targetHasMelko(const SetupTarget& target, const Json& session) {
    for (const SetupTarget& t : setupTargets(session))
        if (t.trackType == target.trackType && t.trackIndex == target.trackIndex) return t.hasMelko;
    return false;
}

// Phrases must stay in lower case, because the error text is lowered before the search.
const std::array<const char*, 8> droppedConnectionPhrases = {
    "connection reset",  "connection was reset",       "forcibly closed",          "recv failure",
    "connection closed", "lost connection to ableton", "not connected to ableton", "broken pipe"};

// Needs a non-null exception. A LinkError counts by its type alone; anything else falls through to
// the text search, where "Connection reset by peer" matches "connection reset".
bool isDroppedConnection(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LinkError&) {
        return true;
    } catch (...) {
    }
    const std::string text = QString::fromStdString(errorText(error)).toLower().toStdString();
    return std::any_of(droppedConnectionPhrases.begin(), droppedConnectionPhrases.end(),
                       [&](const char* phrase) { return text.find(phrase) != std::string::npos; });
}

LoadOutcome outcomeFrom(const Json& reply, const SetupTarget& target, bool recovered) {
    const bool verified = boolField(reply, "verified");
    const bool loaded = boolField(reply, "loaded");
    const bool already = boolField(reply, "already_present");
    LoadOutcome outcome;
    // The target was listed without the plug-in, so a verified "already present" reply means it
    // arrived after that listing, for example from a load whose reply was lost. With loaded false,
    // verified true and already_present true this yields true, and the track is not counted as
    // missing.
    outcome.loaded = loaded || (!target.hasMelko && verified && already);
    outcome.verified = verified;
    outcome.recovered = recovered;
    return outcome;
}

// Swallows a failed wait, so callers can't tell from it whether the link is back.
QCoro::Task<void> waitForReconnect(std::shared_ptr<AbletonTransport> client) {
    try {
        co_await client->waitForReconnect(30);
    } catch (...) {
        // The next command finds out whether the connection came back.
    }
}

// The client and the target are taken by value so that they live in the coroutine frame across
// each suspension. Errors from the commands come back inside the outcome instead of being thrown.
QCoro::Task<LoadOutcome> loadTarget(std::shared_ptr<AbletonTransport> client, SetupTarget target) {
    const Json params = {{"track_type", target.trackType}, {"track_index", target.trackIndex}};
    std::exception_ptr first;
    try {
        const Json reply = co_await client->sendCommand("load_melko_to_track", params);
        co_return outcomeFrom(reply, target, false);
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the exception is kept and recovery runs
        // after the block.
        first = std::current_exception();
    }
    // Errors other than a drop are not retried; their text becomes the load error.
    if (!isDroppedConnection(first)) {
        const LoadOutcome failed{false, false, errorText(first), false};
        co_return failed;
    }
    co_await waitForReconnect(client);
    Json session;
    std::optional<std::string> failure;
    try {
        session = co_await client->sendCommand("get_session_info");
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        const LoadOutcome failed{false, false, failure, true};
        co_return failed;
    }
    // The first command may have taken effect before the link dropped. Looking at a fresh session
    // first avoids sending a second load to a track that already has the plug-in.
    if (targetHasMelko(target, session)) {
        const LoadOutcome present{true, true, std::nullopt, true};
        co_return present;
    }
    try {
        const Json reply = co_await client->sendCommand("load_melko_to_track", params);
        co_return outcomeFrom(reply, target, true);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    const LoadOutcome failed{false, false, failure, true};
    co_return failed;
}

QCoro::Task<std::string> setupPass(std::shared_ptr<AbletonTransport> client, int attempt, bool recovered) {
    const Json session = co_await client->sendCommand("get_session_info");
    const AnalyzerChecks::MelkoVST3Availability availability =
        co_await AnalyzerChecks::melkoVST3AvailabilityInAbleton(client);
    // Stops before the first load. Only a definite "unavailable" ends the pass; other answers let
    // it go on.
    if (availability == AnalyzerChecks::MelkoVST3Availability::unavailable)
        co_return ToolRegistry::toJSON(AnalyzerChecks::melkoVST3UnavailableResult());

    Json tracks = Json::array();
    Json returns = Json::array();
    std::optional<Json> master;
    std::int64_t total = 0, already = 0, loaded = 0, verified = 0;
    for (const SetupTarget& target : setupTargets(session)) {
        ++total;
        Json entry = target.resultEntry();
        // A track that already has the plug-in gets no command. Its entry keeps loaded as false,
        // is marked configured and has no "verified" field.
        if (target.hasMelko) {
            ++already;
            entry["configured"] = true;
        } else {
            const LoadOutcome outcome = co_await loadTarget(client, target);
            loaded += outcome.loaded ? 1 : 0;
            verified += outcome.verified ? 1 : 0;
            entry["loaded"] = outcome.loaded;
            entry["verified"] = outcome.verified;
            entry["configured"] = outcome.verified;
            if (outcome.recovered) entry["recovered_after_connection_error"] = true;
            if (outcome.loadError) entry["load_error"] = *outcome.loadError;
        }
        switch (target.group) {
        case TargetGroup::track: tracks.push_back(std::move(entry)); break;
        case TargetGroup::returnTrack: returns.push_back(std::move(entry)); break;
        case TargetGroup::master: master = std::move(entry); break;
        }
    }
    // Each target adds to at most one of already and loaded, so 10 targets with 4 already and 5
    // loaded leave 1 missing. verified is counted apart and does not affect that figure.
    Json summary = {{"total_tracks", total},
                    {"already_had_melko", already},
                    {"newly_loaded", loaded},
                    {"verified", verified},
                    {"missing", std::max<std::int64_t>(total - already - loaded, 0)},
                    {"setup_attempts", attempt}};
    if (recovered) summary["recovered_after_connection_error"] = true;
    // Keeps the "master" field present when the session listed none. This placeholder is not part
    // of total_tracks.
    if (!master)
        master = Json{{"track_name", "Master"}, {"has_melko", false}, {"loaded", false}, {"configured", false}};
    Json result = {{"tracks", tracks}, {"return_tracks", returns}, {"master", *master}, {"summary", summary}};
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

// Answers from local paths and fixed text, without sending a command to Live.
QCoro::Task<std::string> getMelkoPluginInfo(std::shared_ptr<const ToolContext>, Json) {
    // The folder the plug-in is installed to on this platform, as the Setup tab says.
    const std::string info =
        "VST3 plugin installed to " + PlatformPaths::current().systemVST3 + "/. Use setup_melko to load onto tracks.";
    const Json result = {{"type", "VST3"}, {"name", "Melko VST3"}, {"host_app", "Melko.app"}, {"info", info}};
    co_return ToolRegistry::toJSON(result);
}

// Sends the same command and parameters as loadTarget, but without its session check and second
// attempt.
QCoro::Task<std::string> loadMelkoToTrack(std::shared_ptr<const ToolContext> context, Json args) {
    // No track is the master, as the parameter says; a negative or unreadable number
    // is a mistake, never the first track.
    const ToolRegistry::ResolvedTrack track =
        ToolRegistry::resolveTrackType(args, ToolRegistry::TrackUse::changeWithDefault);
    const Json params = {{"track_type", track.trackType}, {"track_index", track.trackIndex}};
    co_return co_await ToolRegistry::sendAndFormat(context->client, "load_melko_to_track", params);
}

QCoro::Task<std::string> setupMelko(std::shared_ptr<const ToolContext> context, Json) {
    const std::shared_ptr<AbletonTransport> client = context->client;
    bool recovered = false;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        try {
            std::string text = co_await setupPass(client, attempt, recovered);
            co_return text;
        } catch (...) {
            error = std::current_exception();
        }
        // Allows three passes with a wait between them; the third failure, or an error that is not
        // a drop, goes to the caller. Both queries that can bring a drop here come before the
        // pass's first load, so repeating it does not repeat loads.
        if (attempt >= 3 || !isDroppedConnection(error)) std::rethrow_exception(error);
        co_await waitForReconnect(client);
        recovered = true;
    }
}

}  // namespace melko
