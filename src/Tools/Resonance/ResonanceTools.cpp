// fix_resonance, which cuts a track's most prominent resonant peak with one
// measured bell (EQ Eight in Live, a neutral Channel EQ band in Logic) and listens
// again; and the Logic Channel EQ tools probe_channel_eq, get_channel_eq and
// set_channel_eq_band.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Platform/AbletonTransport.h"
#include "Platform/BrowserCache.h"
#include "Support/Async.h"
#include "Support/Clock.h"
#include "Support/JsonEscaped.h"
#include "Support/NumberText.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/Audio/AudioHandlers.h"
#include "Tools/EQ8/EQ8Tools.h"
#include "Tools/MixIssues/InstanceIdSync.h"
#include "Tools/MixIssues/MixToolHelpers.h"
#include "Tools/MixIssues/TrackContext.h"
#include "Tools/Resonance/ChannelEQBands.h"
#include "Tools/ToolFailure.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

constexpr int binsPerFrame = 128;
constexpr auto reReadInterval = std::chrono::milliseconds(150);
constexpr int reReads = 4;
const char* const noSpectrumText = R"({"error": "No spectrum data. Run setup_melko and play audio first."})";
const char* const noChannelEQText = "No Channel EQ on this track. Add one and retry.";
const char* const noNeutralBandText =
    "No neutral Channel EQ band is available. Read the current EQ settings and ask which band to revise.";

// One spectrum to look for peaks in, and when it arrived.
struct Measured {
    std::vector<float> bins;
    int sampleRate = 44100;
    std::chrono::system_clock::time_point arrived;
};

std::optional<Measured> dawSpectrum(const ToolContext& context, DAW daw) {
    const std::shared_ptr<SpectrumBuffer> buffer = context.analyzer.spectrumBuffer;
    if (!buffer) return std::nullopt;
    auto snapshot = buffer->get(daw);
    if (!snapshot) return std::nullopt;
    return Measured{std::move(snapshot->bins), snapshot->sampleRate, snapshot->timestamp};
}

// The newest frame Live's analyzer on the named track sent.
std::optional<Measured> trackSpectrum(const ToolContext& context, const std::string& name) {
    const std::shared_ptr<TimeSeriesStore> store = context.analyzer.timeSeriesStore;
    if (!store) return std::nullopt;
    const auto range = store->getBeatRange(name, DAW::ableton);
    if (!range) return std::nullopt;
    std::vector<SpectrumFrame> frames = store->getFramesInRange(name, DAW::ableton, range->minBeat, range->maxBeat);
    if (frames.empty()) return std::nullopt;
    auto newest = frames.begin();
    for (auto it = frames.begin(); it != frames.end(); ++it)
        if (it->wallTS >= newest->wallTS) newest = it;  // the later of equal times wins
    const int rate = framesSampleRate({*newest});
    return Measured{std::move(newest->bins), rate, newest->wallTS};
}

// The name the track that the remote address points at has in the analyzer's store.
QCoro::Task<std::optional<std::string>> liveTrackName(std::shared_ptr<AbletonTransport> client,
                                                      ToolRegistry::ResolvedTrack track) {
    // The master's analyzer files its frames as "Master", as the mix analysis reads them.
    if (track.trackType == "master") co_return std::string("Master");
    std::set<std::string> noTracks;  // a local: GCC mishandles a braced temporary in co_await
    const std::optional<TrackContextResult> session = co_await buildTrackContext(client, std::move(noTracks));
    if (!session) co_return std::nullopt;
    const TrackRef wanted{track.trackType, track.trackIndex + 1};
    for (const auto& [name, ref] : session->trackDisambiguation)
        if (ref == wanted) co_return name;
    co_return std::nullopt;
}

Json errorJson(const std::string& message) {
    Json error = Json::object();
    error["error"] = message;
    return error;
}

Json peakJson(const ResonantPeak& peak) {
    Json out = Json::object();
    out["frequency_hz"] = static_cast<double>(peak.freqHz);
    out["prominence_db"] = static_cast<double>(peak.prominenceDB);
    out["q"] = static_cast<double>(peak.qEstimate);
    return out;
}

std::string replyTextOr(const Json& reply, const char* key, const char* fallback) {
    const std::string* text = jsonStringField(reply, key);
    return text ? *text : std::string(fallback);
}

// Logic has no master strip behind track 0: a missing or zero number would write the
// first track's Channel EQ. A write names its track, as the collision fix asks.
void requireLogicTrack(const Json& args, const std::string& tool, const std::string& what) {
    requireChannelEQTrackType(args);
    const std::optional<std::int64_t> index = ToolRegistry::optionalInt(args, "track_index");
    if (!index || *index < 1)
        throw ToolError::invalidParameter("track_index",
                                          "Logic " + tool + " needs track_index (1-based) \u2014 " + what);
}

// The remote track: missing or 0 is the first; a negative number is refused rather
// than read as the first track.
Json trackIndexParams(const Json& args) {
    requireChannelEQTrackType(args);
    Json params = Json::object();
    params["track_index"] = ToolRegistry::resolveTrackType(args, ToolRegistry::TrackUse::changeWithDefault).trackIndex;
    return params;
}

// The transport's reply as the tool's text; a value that JSON cannot carry is a
// failure, never a result that reads as a success.
std::string replyText(const Json& reply) {
    if (!ToolRegistry::isResultJSON(reply))
        throw ToolFailure("the Logic control surface gave a value that cannot be read");
    return ToolRegistry::toJSON(reply);
}

// The move's values as a "set_channel_eq_band" command carries them.
Json servoTargets(const EQMove& move) {
    Json values = Json::object();
    values["freq_hz"] = static_cast<double>(move.frequency);
    values["gain_db"] = static_cast<double>(move.gain);
    values["q"] = static_cast<double>(move.q);
    return values;
}

// How the cut was applied: the band written, whether EQ Eight was loaded and, on
// Logic, the servo's answer; or the answer that ends the call instead.
struct Applied {
    Json band;
    bool eq8Loaded = false;
    std::optional<Json> servo;
    std::optional<std::string> answer;
};

QCoro::Task<Applied> applyOnLogic(std::shared_ptr<AbletonTransport> logic, std::int64_t trackIndex, EQMove move,
                                  ResonantPeak peak) {
    Json read = Json::object();
    read["track_index"] = trackIndex;
    const Json settings = co_await logic->sendCommand("get_channel_eq", read);
    Applied applied;
    if (jsonIsTrue(settings, "needs_manual_insert")) {
        Json answer = Json::object();
        answer["status"] = "needs_manual_insert";
        answer["message"] = replyTextOr(settings, "message", noChannelEQText);
        applied.answer = ToolRegistry::toJSON(answer);
        co_return applied;
    }
    const std::optional<std::string> band = availableChannelEQBand("parametric_1", settings);
    if (!band) {
        applied.answer = ToolRegistry::toJSON(errorJson(noNeutralBandText));
        co_return applied;
    }
    Json write = servoTargets(move);
    write["track_index"] = trackIndex;
    write["band"] = *band;
    Json reply = co_await logic->sendCommand("set_channel_eq_band", write);
    if (jsonIsTrue(reply, "needs_manual_insert")) {
        Json answer = Json::object();
        answer["status"] = "needs_manual_insert";
        answer["message"] = replyTextOr(reply, "message", noChannelEQText);
        answer["detected_peak"] = peakJson(peak);
        if (auto lcd = reply.find("debug_lcd"); lcd != reply.end()) answer["debug_lcd"] = *lcd;
        applied.answer = ToolRegistry::toJSON(answer);
        co_return applied;
    }
    applied.band = *band;
    applied.servo = std::move(reply);
    co_return applied;
}

QCoro::Task<Applied> applyOnLive(std::shared_ptr<AbletonTransport> client, ToolRegistry::ResolvedTrack track,
                                 EQMove move) {
    Json address = Json::object();
    address["track_type"] = track.trackType;
    address["track_index"] = track.trackIndex;
    Applied applied;
    const Json listed = co_await client->sendCommand("get_track_devices", address);
    const Json devices = listed.is_object() ? listed.value("devices", Json::array()) : Json::array();
    std::optional<std::int64_t> eq8 = findEQ8DeviceIndex(devices);
    if (!eq8) {
        const std::shared_ptr<BrowserCache> cache = client->browserCache();
        const std::optional<BrowserCache::BrowserItem> item = co_await cache->getAudioEffect(std::string("EQ Eight"));
        if (!item) {
            applied.answer = R"({"error": "No EQ Eight on the track and none found in the browser."})";
            co_return applied;
        }
        Json load = address;
        load["item_uri"] = item->uri;
        const Json loaded = co_await client->sendCommand("load_device_to_track", load);
        if (!jsonIsTrue(loaded, "loaded")) {
            applied.answer =
                "{\"error\": \"Failed to load EQ Eight: " + jsonEscaped(replyTextOr(loaded, "error", "unknown error")) +
                "\"}";
            co_return applied;
        }
        const Json again = co_await client->sendCommand("get_track_devices", address);
        eq8 = findEQ8DeviceIndex(again.is_object() ? again.value("devices", Json::array()) : Json::array());
        if (!eq8) {
            applied.answer = R"({"error": "Loaded EQ Eight but couldn't locate it on the track."})";
            co_return applied;
        }
        applied.eq8Loaded = true;
    }
    const std::int64_t band =
        co_await applyEQ8Move(client, track.trackType, track.trackIndex, *eq8, move, std::nullopt);
    applied.band = band;
    co_return applied;
}

// The largest prominence left near the cut frequency over the usable re-reads;
// none when no re-read had signal.
std::optional<float> remainingProminence(const std::vector<Measured>& reads, const ResonantPeak& worst) {
    std::optional<float> after;
    for (const Measured& read : reads) {
        if (read.bins.empty() || *std::max_element(read.bins.begin(), read.bins.end()) < -80.0f) continue;
        const std::vector<ResonantPeak> peaks =
            detectResonantPeaks(read.bins, read.sampleRate, AnalyzerStores::fftSize, binsPerFrame, 0.0f);
        float prominence = 0;
        float nearest = std::numeric_limits<float>::infinity();
        for (const ResonantPeak& p : peaks) {
            const float distance = std::fabs(p.freqHz - worst.freqHz);
            if (distance < nearest) {
                nearest = distance;
                prominence = p.prominenceDB;
            }
        }
        after = std::max(after.value_or(prominence), prominence);
    }
    return after;
}

QCoro::Task<std::string> fixResonance(std::shared_ptr<const ToolContext> context, Json args) {
    const DAW daw = audioToolDAW(args);
    if (auto refusal = AnalyzerChecks::analyzerNotReadyMessage(*context)) co_return *refusal;

    // Read with the infinities, so that "inf" is refused instead of taken as absent;
    // and a value given that reads as no number is refused, not taken as the default.
    const std::optional<double> minimumArg = ToolRegistry::optionalDoubleOrInfinity(args, "min_prominence_db");
    const float minimum = static_cast<float>(minimumArg.value_or(6.0));
    if (!minimumArg && ToolRegistry::arg(args, "min_prominence_db"))
        ToolRegistry::givenDouble(args, "min_prominence_db", "must be a finite number of dB");
    if (!std::isfinite(minimum))
        throw ToolError::invalidParameter("min_prominence_db", "must be a finite number of dB");
    if (daw == DAW::logic) requireLogicTrack(args, "fix_resonance", "the track to cut.");
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, ToolRegistry::TrackUse::change);

    // Live: the track's own frames, under its name once instance ids are filed.
    std::optional<std::string> trackName;
    std::optional<Measured> before;
    if (daw == DAW::logic) {
        before = dawSpectrum(*context, DAW::logic);
    } else {
        trackName = co_await liveTrackName(context->client, track);
        if (trackName) {
            co_await syncInstanceIDsIfNeeded(context, context->analyzer.timeSeriesStore);
            before = trackSpectrum(*context, *trackName);
        }
    }
    if (!before) co_return noSpectrumText;

    const std::vector<ResonantPeak> peaks =
        detectResonantPeaks(before->bins, before->sampleRate, AnalyzerStores::fftSize, binsPerFrame, minimum);
    if (peaks.empty()) {
        Json result = Json::object();
        result["status"] = "no resonance found";
        result["min_prominence_db"] = static_cast<double>(minimum);
        co_return ToolRegistry::toJSON(result);
    }
    const ResonantPeak worst = peaks.front();
    const EQMove move = eqMoveForPeak(worst, 1.0f);

    Applied applied;
    if (daw == DAW::logic) {
        const std::shared_ptr<AbletonTransport> logic = ToolRegistry::controlClient(*context, args);
        applied = co_await applyOnLogic(logic, track.trackIndex, move, worst);
    } else {
        applied = co_await applyOnLive(context->client, track, move);
    }
    if (applied.answer) co_return *applied.answer;
    const auto cutAt = Clock::current().wallNow();
    std::optional<std::vector<Reached>> reached;
    if (applied.servo) reached = reachedValues(*applied.servo, servoTargets(move));

    // Listening again: only what arrived after the cut can show it.
    std::vector<Measured> reads;
    for (int i = 0; i < reReads; ++i) {
        co_await sleepFor(reReadInterval);
        std::optional<Measured> read =
            daw == DAW::logic ? dawSpectrum(*context, DAW::logic) : trackSpectrum(*context, *trackName);
        if (read && (daw == DAW::logic || read->arrived >= cutAt)) reads.push_back(std::move(*read));
    }
    Json verification = Json::object();
    verification["before_prominence_db"] = static_cast<double>(worst.prominenceDB);
    if (const std::optional<float> after = remainingProminence(reads, worst)) {
        verification["after_prominence_db"] = static_cast<double>(*after);
        verification["resolved"] = resonanceResolved(worst.prominenceDB, *after);
    } else {
        verification["inconclusive"] = true;
        verification["note"] = "No signal captured on re-read \u2014 play audio and re-check.";
    }

    Json appliedMove = Json::object();
    appliedMove["frequency_hz"] = static_cast<double>(move.frequency);
    appliedMove["gain_db"] = static_cast<double>(move.gain);
    appliedMove["q"] = static_cast<double>(move.q);
    appliedMove["filter_type"] = "bell";
    appliedMove["band"] = applied.band;
    Json result = Json::object();
    bool made = true;
    if (reached) {
        // Logic's band is where the servo left it: the move made is what it read back,
        // the measured one is what was asked for. Without convergence the band's values
        // are not known, and no move is reported as made.
        result["requested_move"] = appliedMove;
        result["servo_result"] = *applied.servo;
        made = allReached(*reached);
        if (made) {
            appliedMove["frequency_hz"] = *(*reached)[0].achieved;
            appliedMove["gain_db"] = *(*reached)[1].achieved;
            appliedMove["q"] = *(*reached)[2].achieved;
        } else {
            result["message"] = notReachedMessage(*reached, applied.band.get<std::string>(), "The cut");
        }
    }
    result["status"] = made ? "applied" : "not_reached";
    result["detected_peak"] = peakJson(worst);
    if (made) result["applied_move"] = std::move(appliedMove);
    result["eq8_loaded"] = applied.eq8Loaded;
    result["verification"] = std::move(verification);
    co_return ToolRegistry::toJSON(result);
}

QCoro::Task<std::string> probeChannelEQ(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<AbletonTransport> transport = ToolRegistry::controlClient(*context, args);
    Json params = trackIndexParams(args);
    if (auto steps = args.find("steps"); steps != args.end()) {
        if (auto why = probeStepsError(*steps)) throw ToolError::invalidParameter("steps", *why);
        params["steps"] = *steps;
    }
    const Json reply = co_await transport->sendCommand("probe_channel_eq", params);
    co_return replyText(reply);
}

QCoro::Task<std::string> getChannelEQ(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<AbletonTransport> transport = ToolRegistry::controlClient(*context, args);
    const Json reply = co_await transport->sendCommand("get_channel_eq", trackIndexParams(args));
    co_return replyText(reply);
}

// The values a band can be set to, and what each must be.
constexpr std::pair<const char*, const char*> bandValues[] = {
    {"freq_hz", "must be a frequency in Hz"}, {"gain_db", "must be a gain in dB"}, {"q", "must be a Q value"}};

QCoro::Task<std::string> setChannelEQBand(std::shared_ptr<const ToolContext> context, Json args) {
    const std::shared_ptr<AbletonTransport> transport = ToolRegistry::controlClient(*context, args);
    const bool onLogic = audioToolDAW(args) == DAW::logic;
    if (onLogic) requireLogicTrack(args, "set_channel_eq_band", "the track whose Channel EQ band to set.");
    // Every argument is read before the surface is touched: a refusal sends nothing.
    Json params = trackIndexParams(args);
    params["band"] = requireParametricBand(args, "band");
    for (const auto& [key, mustBe] : bandValues)
        if (auto value = ToolRegistry::givenDouble(args, key, mustBe)) params[key] = *value;
    const Json read = co_await transport->sendCommand("get_channel_eq", trackIndexParams(args));
    if (jsonIsTrue(read, "needs_manual_insert")) co_return replyText(read);
    Json reply = co_await transport->sendCommand("set_channel_eq_band", params);
    // A value the servo did not converge on is not set: the answer says so, with what
    // was wanted and what was read, as the resonance fix does.
    const std::vector<Reached> reached = reachedValues(reply, params);
    if (onLogic && reply.is_object() && !jsonIsTrue(reply, "needs_manual_insert") && !allReached(reached)) {
        const std::string* band = jsonStringField(params, "band");
        reply["status"] = "not_reached";
        reply["message"] = notReachedMessage(reached, band ? *band : std::string("the band"), "The setting");
    }
    co_return replyText(reply);
}

}  // namespace

void registerResonanceTools(ToolRegistry& registry, const ToolContext&) {
    const std::vector<std::string> daws = {"ableton", "logic"};
    registry.registerTool(
        {"fix_resonance",
         "Detect and cut the worst resonant peak on a track using a measured bell cut. Works in BOTH Ableton and "
         "Logic. Analyzes the live spectrum, chooses frequency/Q/gain from the measurement (not a preset), and applies "
         "it to an unused EQ band: Ableton's EQ Eight, or \u2014 with daw='logic' \u2014 the Logic Channel EQ driven "
         "over the MCU control surface. Ableton never overwrites an enabled EQ8 band automatically. For Logic, pass "
         "daw='logic'; the Melko analyzer must be on the track and audio playing so the spectrum is live.",
         "audio",
         {{"track_index", "integer", "1-based track number", true, std::nullopt},
          {"track_type", "string", "'track' (default) or 'return'", false, std::nullopt},
          {"min_prominence_db", "number", "Minimum peak height over the envelope to treat as a resonance (default 6)",
           false, std::nullopt},
          {"daw", "string", "'ableton' (default) or 'logic'.", false, daws}},
         registry.handler(fixResonance)});
    // "track_type" is read to refuse a master or return track, which Logic's surface cannot reach.
    const std::vector<std::string> regularTrackOnly{"track_type"};
    // Reading needs no track: without one the first is read.
    const std::vector<ToolParam> trackAndDAW = {
        {"track_index", "integer", "1-based track number (default: the first)", false, std::nullopt},
        {"daw", "string", "'logic'", false, daws}};
    registry.registerTool({"probe_channel_eq",
                           "Diagnostic: probe the Logic Channel EQ over the MCU surface, pressing candidate navigation "
                           "buttons and dumping the LCD after each, to map plugin-edit paging. Pass daw='logic' and "
                           "track_index.",
                           "audio",
                           trackAndDAW,
                           registry.handler(probeChannelEQ),
                           // The surface's own step list, for a diagnosis by hand.
                           {"track_type", "steps"}});
    registry.registerTool({"get_channel_eq",
                           "Read the Logic Channel EQ's four parametric bands (frequency/gain/Q) over the MCU control "
                           "surface. Pass daw='logic' and track_index.",
                           "audio", trackAndDAW, registry.handler(getChannelEQ), regularTrackOnly});
    registry.registerTool(
        {"set_channel_eq_band",
         "Set one Logic Channel EQ parametric band over the MCU control surface, servoing to the target and reporting "
         "the honest achieved value. Pass daw='logic', track_index, band ('parametric_1'\u2026'parametric_4'), and any "
         "of freq_hz/gain_db/q.",
         "audio",
         {{"track_index", "integer", "1-based track number", true, std::nullopt},
          {"band", "string", "parametric_1 \u2026 parametric_4", true, std::nullopt},
          {"freq_hz", "number", "target frequency in Hz", false, std::nullopt},
          {"gain_db", "number", "target gain in dB", false, std::nullopt},
          {"q", "number", "target Q", false, std::nullopt},
          {"daw", "string", "'logic'", false, daws}},
         registry.handler(setChannelEQBand),
         regularTrackOnly});
}

}  // namespace melko
