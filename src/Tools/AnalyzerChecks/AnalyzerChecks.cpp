// Whether tracks carry the analyzer, whether Live can load it, whether the
// analyzer has data, and whether a new MIDI track can sound.

#include <array>

#include <QString>

#include "Analyzer/SpectrumBuffer.h"
#include "Platform/AbletonTransport.h"
#include "Platform/BrowserCache.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/ToolRegistry.h"

namespace melko {

const char* const AnalyzerChecks::noAnalysisInstruction =
    "No spectrum analysis ran. Do NOT infer mix problems from track names, fader levels, device lists, or mute "
    "states. Tell the user analysis is unavailable and what to fix \u2014 do not produce a mix report.";

namespace {

// A value that isn't an object, a missing key and a value that isn't a string each give the
// fallback, so a reply of unexpected shape doesn't throw here.
std::string stringOr(const Json& object, const char* key, std::string fallback = {}) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// The array under `key` when every element is an object; else empty.
Json arrayOfObjects(const Json& object, const char* key) {
    // One element of another kind empties the whole result: [{"name": "A"}, 5] gives []. Callers
    // may therefore use find() on each element without checking it. The result is a copy, so
    // changes to it don't reach `object`.
    if (!object.is_object()) return Json::array();
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return Json::array();
    for (const Json& element : *it) {
        if (!element.is_object()) return Json::array();
    }
    return *it;
}

Json trackParams(const std::string& type, std::int64_t index) {
    return {{"track_type", type}, {"track_index", index}};
}

Json categoryParams(const std::string& category) {
    return Json{{"category", category}};
}

Json loadParams(const std::string& type, std::int64_t index, const std::string& uri) {
    return {{"track_type", type}, {"track_index", index}, {"item_uri", uri}};
}

const char* const noCandidateGuidance =
    "This MIDI track has no instrument, and Melko could not find a default playable instrument to load "
    "automatically.\nLoad an instrument before expecting the clip to make sound.";
const char* const noFallbackGuidance =
    "This MIDI track has no instrument, and Melko could not auto-load any of its default fallback "
    "instruments.\nLoad an instrument before expecting the clip to make sound.";

Json notReady(const char* guidance) {
    return {{"instrument_ready", false}, {"instrument_auto_loaded", false}, {"instrument_guidance", guidance}};
}

Json autoLoaded(const std::string& name) {
    return {{"instrument_ready", true}, {"instrument_auto_loaded", true}, {"instrument_name", name}};
}

// The ready report when the devices reply shows a device already; none otherwise.
std::optional<Json> existingInstrument(const Json& devices) {
    const Json list = arrayOfObjects(devices, "devices");
    // An integer "device_count" overrides the list. A count of 0 means no device even if one is
    // listed, and a count of 2 with no list means ready, but without an "instrument_name".
    bool hasDevice = !list.empty();
    if (devices.is_object()) {
        if (auto count = devices.find("device_count"); count != devices.end() && count->is_number_integer())
            hasDevice = count->get<std::int64_t>() >= 1;
    }
    if (!hasDevice) return std::nullopt;
    Json out = {{"instrument_ready", true}, {"instrument_auto_loaded", false}};
    if (!list.empty()) {
        if (auto name = list[0].find("name"); name != list[0].end() && name->is_string())
            out["instrument_name"] = *name;
    }
    return out;
}

const char* const noInstrumentText =
    "WARNING: This MIDI track has no instrument loaded \u2014 notes will be silent. Use load_instrument to add one "
    "before playback.";

Json lookupFailure() {
    // Reported when a request or the candidate lookup throws. It differs from notReady() in its
    // guidance: here the state of the track is unknown, there the search ran and loaded nothing.
    return {{"instrument_ready", false},
            {"instrument_auto_loaded", false},
            {"instrument_guidance",
             "Melko could not verify or auto-load an instrument for this MIDI track because the device lookup "
             "failed.\nLoad an instrument before expecting the clip to make sound."}};
}

// The default playable instruments of the transport's browser cache.
QCoro::Task<std::vector<BrowserCache::BrowserItem>> browserInstrumentCandidates(
    std::shared_ptr<AbletonTransport> client, int limit) {
    const std::shared_ptr<BrowserCache> cache = client->browserCache();
    // Being in a coroutine, the throw reaches the caller when the task is awaited;
    // ensurePlayable() turns it into lookupFailure().
    if (!cache) throw BrowserCache::CacheError::clientDeallocated();
    co_return co_await cache->getDefaultPlayableInstrumentCandidates(limit);
}

}  // namespace

// A true "is_melko" settles it; otherwise "melko" anywhere in the name or class name is enough, in
// upper or lower case. This is looser than isMelkoVST3BrowserItem(), which compares the whole
// name.
bool AnalyzerChecks::deviceIsMelkoAnalyzer(const Json& device) {
    if (jsonIsTrue(device, "is_melko")) return true;
    return lower(stringOr(device, "name")).find("melko") != std::string::npos ||
           lower(stringOr(device, "class_name")).find("melko") != std::string::npos;
}

bool AnalyzerChecks::trackEntryHasMelkoAnalyzer(const Json& track) {
    // Only a true flag decides here. When it is false or missing, the listed devices are still
    // searched.
    if (jsonIsTrue(track, "has_melko")) return true;
    for (const Json& device : arrayOfObjects(track, "devices")) {
        if (deviceIsMelkoAnalyzer(device)) return true;
    }
    return false;
}

// Covered and uncovered entries include returns and the master, but regularTrackCount counts
// "tracks" alone. With two regular tracks, one return and a master all covered, the result is 4
// covered and 2 regular, so the two numbers can't be subtracted to find what is missing.
AnalyzerChecks::AnalyzerCoverage AnalyzerChecks::analyzerPresence(const Json& reply) {
    AnalyzerCoverage coverage;
    std::vector<Json> entries;
    const Json tracks = arrayOfObjects(reply, "tracks");
    for (const Json& t : tracks) entries.push_back(t);
    for (const Json& t : arrayOfObjects(reply, "return_tracks")) entries.push_back(t);
    if (reply.is_object()) {
        if (auto master = reply.find("master"); master != reply.end() && master->is_object())
            entries.push_back(*master);
    }
    for (const Json& entry : entries) {
        if (trackEntryHasMelkoAnalyzer(entry)) {
            ++coverage.coveredTrackCount;
        } else {
            coverage.uncoveredTrackNames.push_back(stringOr(entry, "track_name", "(unnamed track)"));
        }
    }
    coverage.regularTrackCount = static_cast<std::int64_t>(tracks.size());
    return coverage;
}

// Works in two passes: the devices reply fills a map from keys such as "track:3" to whether the
// analyzer is there, then the session's tracks are looked up in it. A match overwrites "has_melko"
// with true or false; a track without a match keeps what it had.
void AnalyzerChecks::reconcileSessionAnalyzerPresence(Json& session, const Json& devices) {
    std::map<std::string, bool> presence;
    auto collect = [&](const char* key, const char* prefix) {
        for (const Json& entry : arrayOfObjects(devices, key)) {
            auto index = entry.find("track_index");
            // Without an integer index an entry can't be matched to a session track, so it is left
            // out rather than guessed from its position.
            if (index == entry.end() || !index->is_number_integer()) continue;
            presence[prefix + std::to_string(index->get<std::int64_t>())] = trackEntryHasMelkoAnalyzer(entry);
        }
    };
    // The prefixes keep a regular track and a return with the same index apart.
    collect("tracks", "track:");
    collect("return_tracks", "return:");
    if (devices.is_object()) {
        if (auto master = devices.find("master"); master != devices.end() && master->is_object())
            presence["master:0"] = trackEntryHasMelkoAnalyzer(*master);
    }
    if (!session.is_object()) return;
    auto mark = [&](const char* key, const char* prefix) {
        auto list = session.find(key);
        if (list == session.end() || !list->is_array()) return;
        // The same all-or-nothing rule as arrayOfObjects(), repeated here because that returns a
        // copy and the marks must land in `session` itself.
        for (const Json& element : *list) {
            if (!element.is_object()) return;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            Json& element = (*list)[i];
            auto index = element.find("track_index");
            // A session track without an integer index is matched by its position counted from 1:
            // the first element looks up "track:1".
            const std::int64_t n = index != element.end() && index->is_number_integer()
                                       ? index->get<std::int64_t>()
                                       : static_cast<std::int64_t>(i) + 1;
            if (auto found = presence.find(prefix + std::to_string(n)); found != presence.end())
                element["has_melko"] = found->second;
        }
    };
    mark("tracks", "track:");
    mark("return_tracks", "return:");
    // The two replies name the master differently: "master_track" in the session, "master" in the
    // devices reply.
    if (auto master = session.find("master_track"); master != session.end() && master->is_object()) {
        if (auto found = presence.find("master:0"); found != presence.end()) (*master)["has_melko"] = found->second;
    }
}

std::string AnalyzerChecks::analysisRefusal(const std::string& message, const Json& extra) {
    // Starting from `extra` and setting the two keys afterwards means `extra` can't replace the
    // error or the instruction. An `extra` that isn't an object is dropped.
    Json out = extra.is_object() ? extra : Json::object();
    out["error"] = message;
    out["do_not_substitute"] = noAnalysisInstruction;
    return ToolRegistry::toJSON(out);
}

std::optional<std::string> AnalyzerChecks::analyzerNotReadyMessage(const ToolContext& context) {
    // The local shared pointer keeps the buffer alive between the null test and hasData().
    const std::shared_ptr<SpectrumBuffer> spectrumBuffer = context.analyzer.spectrumBuffer;
    if (!spectrumBuffer) return analysisRefusal("Audio analyzer not initialized. Run setup_melko first.");
    if (!spectrumBuffer->hasData())
        return analysisRefusal(
            "No spectrum data yet. Make sure Melko plugins are loaded (setup_melko) and audio is playing.");
    return std::nullopt;
}

bool AnalyzerChecks::isMelkoVST3BrowserItem(const Json& item) {
    if (!item.is_object()) return false;
    // Only an explicit false rejects the item; a missing flag, or one that isn't a boolean, leaves
    // the decision to the name.
    if (auto loadable = item.find("is_loadable");
        loadable != item.end() && loadable->is_boolean() && !loadable->get<bool>())
        return false;
    std::string name = lower(stringOr(item, "name"));
    // Spaces are removed so that "Melko VST3" and "MelkoVST3" both compare as "melkovst3". A
    // longer name such as "Melko Synth" doesn't match.
    std::erase(name, ' ');
    return name == "melko" || name == "melkovst3";
}

// Answers available at the first match, and unavailable only after both categories gave a readable
// list without one. Everything else is unknown, so a failed lookup isn't mistaken for a missing
// plug-in.
QCoro::Task<AnalyzerChecks::MelkoVST3Availability> AnalyzerChecks::melkoVST3AvailabilityInAbleton(
    std::shared_ptr<AbletonTransport> client) {
    int listed = 0;
    static const std::array<std::string, 2> categories = {"plugins", "audio_effects"};
    for (const std::string& category : categories) {
        Json reply;
        try {
            reply = co_await client->sendCommand("get_category_all_items", categoryParams(category));
        } catch (...) {
            // A throw ends the check at once, whereas an error reply or a malformed list only
            // skips its category, and the next may still hold a match.
            co_return MelkoVST3Availability::unknown;
        }
        if (!reply.is_object() || reply.contains(std::string("error"))) continue;
        auto items = reply.find("items");
        if (items == reply.end() || !items->is_array()) continue;
        bool allObjects = true;
        for (const Json& item : *items) allObjects = allObjects && item.is_object();
        if (!allObjects) continue;
        // Counted after the shape tests, so an empty list counts as read. If "plugins" is read
        // without a match and "audio_effects" answers with an error, `listed` stays 1 and the
        // answer is unknown.
        ++listed;
        for (const Json& item : *items) {
            if (isMelkoVST3BrowserItem(item)) co_return MelkoVST3Availability::available;
        }
    }
    co_return listed == 2 ? MelkoVST3Availability::unavailable : MelkoVST3Availability::unknown;
}

Json AnalyzerChecks::melkoVST3UnavailableResult() {
    return {{"status", "blocked"},
            {"action_required", "enable_melko_vst3"},
            {"do_not_substitute", noAnalysisInstruction},
            {"error",
             "Ableton cannot currently load the Melko VST3, so injected analyzer devices cannot send audio data. In "
             "Melko, open Setup > VST3 Permissions and choose Enable VST3 in Ableton. Or do it manually in Live 12 "
             "Settings (Live 11 Preferences) > Plug-Ins: turn on Use VST3 Plug-In System Folders and click Rescan. If "
             "Melko still does not appear in Live's plug-in browser, quit and restart Ableton \u2014 Live only "
             "rescans plug-in folders at startup, so a freshly installed or updated Melko VST3 is invisible until it "
             "restarts. If it is still missing after a restart, reinstall or update Melko. After Melko appears, "
             "reopen the project and retry."}};
}

bool AnalyzerChecks::isMidiTrackInfo(const Json& info) {
    if (!info.is_object()) return false;
    // A boolean flag wins over the type text: false with type "midi" is not MIDI. The text is
    // consulted only without such a flag, ignoring case and outer blanks.
    if (auto midi = info.find("is_midi_track"); midi != info.end() && midi->is_boolean()) return midi->get<bool>();
    return QString::fromStdString(stringOr(info, "type")).trimmed().toLower() == QLatin1String("midi");
}

namespace {

// Takes its arguments by value because the coroutine may still be running after the caller's own
// variables are gone. Each step can end it: not a MIDI track, a device already there, no
// candidates, a candidate loaded, or a failure, which becomes a report and not an exception.
QCoro::Task<Json> ensurePlayable(std::shared_ptr<AbletonTransport> transport, InstrumentCandidates candidatesOf,
                                 std::string trackType, std::int64_t trackIndex) {
    if (trackType != "track") co_return Json::object();
    const Json p = trackParams(trackType, trackIndex);
    Json devices;
    try {
        const Json info = co_await transport->sendCommand("get_track_info", p);
        if (!AnalyzerChecks::isMidiTrackInfo(info)) co_return Json::object();
        devices = co_await transport->sendCommand("get_track_devices", p);
    } catch (...) {
        co_return lookupFailure();
    }
    // Has to come before any load, so that a track which already has a device is left as it is.
    if (std::optional<Json> ready = existingInstrument(devices)) co_return *ready;
    std::vector<BrowserCache::BrowserItem> candidates;
    try {
        // Asks for at most 6 candidates, which bounds the load commands sent below if the lookup
        // keeps to that limit.
        candidates = co_await candidatesOf(transport, 6);
    } catch (...) {
        co_return lookupFailure();
    }
    if (candidates.empty()) co_return notReady(noCandidateGuidance);
    // Candidates are tried in order until a reply says "loaded". If the first says false and the
    // second true, the second is reported and a third is never sent.
    for (const BrowserCache::BrowserItem& candidate : candidates) {
        Json loaded;
        try {
            loaded = co_await transport->sendCommand("load_device_to_track",
                                                     loadParams(trackType, trackIndex, candidate.uri));
        } catch (...) {
            // A throw ends the search instead of moving on, so no further load follows a command
            // whose outcome is unknown.
            co_return lookupFailure();
        }
        if (jsonIsTrue(loaded, "loaded")) co_return autoLoaded(candidate.name);
    }
    co_return notReady(noFallbackGuidance);
}

}  // namespace

// Not a coroutine itself: it copies what it needs from `context` before the task is returned, so
// the context need not outlive this call. A lookup set in the context takes the place of the
// browser cache.
QCoro::Task<Json> AnalyzerChecks::ensurePlayableMidiTrack(const ToolContext& context, std::string trackType,
                                                          std::int64_t trackIndex) {
    InstrumentCandidates candidates = context.defaultInstrumentCandidates;
    if (!candidates) candidates = browserInstrumentCandidates;
    return ensurePlayable(context.client, std::move(candidates), std::move(trackType), trackIndex);
}

QCoro::Task<std::optional<std::string>> AnalyzerChecks::noInstrumentWarning(std::shared_ptr<AbletonTransport> client,
                                                                            std::string trackType,
                                                                            std::int64_t trackIndex) {
    // Both names are accepted for a regular track, but the request below always sends "track".
    if (trackType != "track" && trackType != "regular") co_return std::nullopt;
    Json info;
    try {
        info = co_await client->sendCommand("get_track_info", trackParams("track", trackIndex));
    } catch (...) {
        // The warning is only advice, so a failed request gives none and the caller never sees the
        // exception.
        co_return std::nullopt;
    }
    // The devices come from the same reply as the track's kind, so one request is enough.
    if (isMidiTrackInfo(info) && arrayOfObjects(info, "devices").empty()) co_return std::string(noInstrumentText);
    co_return std::nullopt;
}

}  // namespace melko
