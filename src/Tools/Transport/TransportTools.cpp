// The transport tools: tempo, playback (also on Logic), recording, metronome, loop
// brace, song position, the return to the arrangement, and playing a bar range for
// the analyzer to capture.

#include <chrono>
#include <cmath>
#include <iterator>

#include "Platform/AbletonTransport.h"
#include "Support/Async.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/FaderConversion.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "Tools/Transport/ActionTools.h"
#include "Tools/Transport/TransportStatus.h"

namespace melko {

// Screens the value here and leaves the parsing to optionalDouble, by wrapping it as the lone
// argument "v" of a made-up call. The first-character test lets "-3.5" and ".5" through and stops
// "true", "nan" and text with a leading space. A null pointer, which is how a missing reply key
// arrives, gives none.
std::optional<double> anyAsDouble(const Json* value) {
    if (!value || value->is_boolean()) return std::nullopt;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        // The argument reader's number text, without its "true"/"false" words.
        if (text.empty() || !(text[0] == '+' || text[0] == '-' || text[0] == '.' || (text[0] >= '0' && text[0] <= '9')))
            return std::nullopt;
    } else if (!value->is_number()) {
        return std::nullopt;
    }
    return ToolRegistry::optionalDouble(Json{{"v", *value}}, "v");
}

// Works like anyAsDouble but hands over to optionalInt, and its first-character test has no '.':
// the text ".5" gives none here although it passes there. A JSON float is let through, so the
// conversion to a whole number is left to optionalInt.
std::optional<std::int64_t> anyAsInt(const Json* value) {
    if (!value || value->is_boolean()) return std::nullopt;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (text.empty() || !(text[0] == '+' || text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
            return std::nullopt;
    } else if (!value->is_number()) {
        return std::nullopt;
    }
    return ToolRegistry::optionalInt(Json{{"v", *value}}, "v");
}

// Splits the time into whole bars, whole beats and quarters of a beat, then counts each from 1. In
// 4/4, 13.75 beats has 3 full bars before it and 1.75 beats into the bar, so beat 2 and the fourth
// sixteenth: "4.2.4". Missing input gives "1.1.1" with signature "4/4".
Json transportPosition(std::optional<double> songTime, std::optional<std::int64_t> numerator,
                       std::optional<std::int64_t> denominator) {
    // Beyond 2^53 beats no bar count is exact; such a time is as unusable as NaN.
    constexpr double farthest = 9007199254740992.0;
    // The cap also protects the bar cast below: n is at least 1, so the bar count is never larger
    // in size than the time itself and fits 64 bits. Casting a double outside that range would be
    // undefined.
    const double t = songTime && std::isfinite(*songTime) && std::fabs(*songTime) <= farthest ? *songTime : 0.0;
    const std::int64_t n = numerator && *numerator >= 1 ? *numerator : 4;
    const std::int64_t d = denominator && *denominator >= 1 ? *denominator : 4;
    // Floor, not truncation, so that a time before zero still counts forward inside its bar: -1 in
    // 4/4 gives -1 bars and 3 beats into the bar, shown as "0.4.1".
    const double barsBefore = std::floor(t / static_cast<double>(n));
    const double inBar = t - static_cast<double>(n) * barsBefore;
    const double beat = std::floor(inBar);
    const auto bar = static_cast<std::int64_t>(barsBefore) + 1;
    const auto beatInBar = static_cast<std::int64_t>(beat) + 1;
    // The fraction of the beat is at least 0 and below 1, so this stays within 1 to 4.
    const auto sixteenth = static_cast<std::int64_t>(std::floor((inBar - beat) * 4)) + 1;
    return Json{
        {"bar", bar},
        {"beat_in_bar", beatInBar},
        {"sixteenth", sixteenth},
        {"position_display", std::to_string(bar) + "." + std::to_string(beatInBar) + "." + std::to_string(sixteenth)},
        {"signature", std::to_string(n) + "/" + std::to_string(d)}};
}

// Reads the state, works out the position from three of its fields and merges that into the same
// object before normalising. A failed send throws out of the await, so no position is made up for
// it.
QCoro::Task<std::string> enrichedTransportStatus(std::shared_ptr<AbletonTransport> client) {
    const Json params{{"action", "get"}};
    Json status = co_await client->sendCommand("transport", params);
    // The lookups and writes below need an object. Any other reply becomes an empty one, and the
    // answer then holds just the default position.
    if (!status.is_object()) status = Json::object();
    auto field = [&status](const char* key) -> const Json* {
        auto it = status.find(key);
        return it == status.end() ? nullptr : &*it;
    };
    // Finished before the loop below writes to status, because field hands out pointers into that
    // object. The copies made here no longer depend on it.
    const Json position =
        transportPosition(anyAsDouble(field("current_song_time")), anyAsInt(field("signature_numerator")),
                          anyAsInt(field("signature_denominator")));
    // Keys of the same name already in the reply are overwritten; the rest of the reply stays.
    for (auto it = position.begin(); it != position.end(); ++it) status[it.key()] = it.value();
    co_return ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(status, "transport"));
}

namespace {

// Two routes. Logic gets a single command on the client picked from the arguments, and its reply
// is returned as it is after normalising. Otherwise the command goes to the context's own client,
// where reading the state, and starting playback, end in enrichedTransportStatus. The action word
// is not checked against a list here: one that neither route names is forwarded unchanged.
QCoro::Task<std::string> transport(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    // Resolved ahead of the branch, so an exception from controlClient ends the call before any
    // command is sent, whichever route it would have taken.
    const std::shared_ptr<AbletonTransport> chosen = ToolRegistry::controlClient(*context, args);
    auto daw = args.find("daw");
    // Only the exact text "logic" enters this branch. A missing "daw", or a value that isn't text,
    // carries on to the Ableton route.
    if (daw != args.end() && daw->is_string() && daw->get_ref<const std::string&>() == "logic") {
        // Folds five words into three for this route: "status" is sent as "get" and "continue" as
        // "play", while "get", "play" and "stop" keep their names.
        const std::string mapped = action == "status" ? "get" : action == "continue" ? "play" : action;
        const Json params{{"action", mapped}};
        const Json reply = co_await chosen->sendCommand("transport", params);
        co_return ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(reply, "transport"));
    }
    if (action == "status" || action == "get") co_return co_await enrichedTransportStatus(context->client);
    const Json params{{"action", action}};
    // "stop" leaves here with the script's own reply, without the pause and second read that
    // follow a start.
    if (action != "play" && action != "continue")
        co_return co_await ToolRegistry::sendAndFormat(context->client, "transport", params);
    // The reply is dropped because the answer is the state read afterwards. If this send throws,
    // neither the pause nor the read happens.
    co_await context->client->sendCommand("transport", params);
    // Give Live a moment to start before reading where it is.
    co_await sleepFor(std::chrono::milliseconds(150));
    co_return co_await enrichedTransportStatus(context->client);
}

// A missing time is refused by requiredDouble before the command is built. The number is passed on
// in beats, with no conversion from bars.
QCoro::Task<std::string> setSongTime(std::shared_ptr<const ToolContext> context, Json args) {
    const double time = requiredDouble(args, "time");
    const Json params{{"time", time}};
    co_return co_await ToolRegistry::sendAndFormat(context->client, "set_song_time", params);
}

// The arguments are ignored; the command goes out by name alone.
QCoro::Task<std::string> backToArrangement(std::shared_ptr<const ToolContext> context, Json) {
    co_return co_await ToolRegistry::sendAndFormat(context->client, "back_to_arrangement");
}

// The first beat of a 1-based bar in 4/4, or none when it leaves 64 bits.
std::optional<std::int64_t> barBeat(std::int64_t bar, std::int64_t offset) {
    // The offset picks which edge of the bar is meant: bar 5 with -1 gives beat 16, where it
    // starts, and with 0 gives beat 20, where the next bar starts.
    std::int64_t shifted = 0;
    std::int64_t beat = 0;
    // The checked built-ins report a result that doesn't fit, where plain signed arithmetic would
    // overflow with undefined behaviour. The multiplication runs only if the addition fitted.
    if (__builtin_add_overflow(bar, offset, &shifted) || __builtin_mul_overflow(shifted, 4, &beat)) return std::nullopt;
    return beat;
}

// Checks the plugin, reads the bars, runs the capture and adds a decibel reading to its reply. The
// availability check is awaited before the arguments are read, so with the plugin unavailable even
// a call without bars gets the blocked result.
QCoro::Task<std::string> playAndCapture(std::shared_ptr<const ToolContext> context, Json args) {
    const AnalyzerChecks::MelkoVST3Availability availability =
        co_await AnalyzerChecks::melkoVST3AvailabilityInAbleton(context->client);
    // Just this one value stops the call, and it does so with a normal JSON answer rather than an
    // exception. Any other availability value goes on to the capture.
    if (availability == AnalyzerChecks::MelkoVST3Availability::unavailable) {
        const Json blocked = AnalyzerChecks::melkoVST3UnavailableResult();
        co_return ToolRegistry::toJSON(blocked);
    }
    const std::int64_t barStart = ToolRegistry::requireInt(args, "bar_start");
    const std::int64_t barEnd = ToolRegistry::requireInt(args, "bar_end");
    // Start and end use different offsets because the end bar is inclusive. Bars 5 to 8 become
    // beats 16 to 32, four whole bars; a single bar, 5 to 5, becomes 16 to 20.
    const std::optional<std::int64_t> beatStart = barBeat(barStart, -1);
    if (!beatStart) throw ToolError::invalidParameter("bar_start", "the bar is out of range");
    const std::optional<std::int64_t> beatEnd = barBeat(barEnd, 0);
    if (!beatEnd) throw ToolError::invalidParameter("bar_end", "the bar is out of range");
    const Json params{{"beat_start", static_cast<double>(*beatStart)}, {"beat_end", static_cast<double>(*beatEnd)}};
    const Json reply = co_await context->client->sendCommand("play_and_capture", params);
    Json result = ToolRegistry::normalizeToolResult(reply, "play_and_capture");
    if (result.is_object()) {
        // The raw meter value stays in the result and the decibel key is added beside it. When the
        // meter is missing or faderToDb gives no value, the key is left out rather than set to a
        // placeholder.
        if (auto meter = ToolRegistry::optionalDouble(result, "master_peak_meter")) {
            // Rounds to one decimal by scaling: -6.27 becomes -62.7, then -63, then -6.3.
            if (auto db = faderToDb(*meter)) result["master_peak_db"] = std::round(*db * 10) / 10;
        }
    }
    co_return ToolRegistry::toJSON(result);
}

// The fixed true marks the argument as required, in line with the handlers, which read "action"
// through requireString.
ToolParam actionParam(const char* description, std::vector<std::string> values) {
    return {"action", "string", description, true, std::move(values)};
}

// Taking Json by value lets the table write parameters as nested braces, which the JSON library
// reads as an object when each inner pair starts with a text key.
ActionRequest send(const char* command, Json params) {
    return {command, std::move(params)};
}

// Builds the rows for registerActionTools. The lambdas capture nothing and run at call time on
// that call's arguments, before the send, so a missing value leaves the session untouched. Tempo
// has to stay the first row: registerTransportTools splits the list right after it.
std::vector<ActionTool> getSetTools() {
    const char* getOrSet = "'get' or 'set'";
    const char* mustGetOrSet = "must be 'get' or 'set'";
    return {
        {"tempo",
         "Get or set the session tempo (BPM).",
         "transport",
         {actionParam(getOrSet, {"get", "set"}), {"bpm", "number", "BPM value. Required for 'set'"}},
         {{"get",
           [](const Json&) {
               return send("tempo", {{"action", "get"}});
           }},
          {"set",
           [](const Json& args) {
               return send("tempo", {{"action", "set"}, {"bpm", requiredDouble(args, "bpm")}});
           }}},
         mustGetOrSet},
        {"recording",
         "Get or set recording state (arrangement or session).",
         "transport",
         {actionParam(getOrSet, {"get", "set"}),
          {"mode", "string", "'arrangement' (default) or 'session'. Required for 'set'", false,
           std::vector<std::string>{"arrangement", "session"}},
          {"enabled", "boolean", "Required for 'set'"}},
         {{"get",
           [](const Json&) {
               return send("recording", {{"action", "get"}});
           }},
          {"set",
           [](const Json& args) {
               const Json* given = ToolRegistry::arg(args, "mode");
               // A missing mode, or one that isn't text, falls back to "arrangement". Other text
               // is passed on as given, without a check against the two listed words.
               const std::string mode = given && given->is_string() ? given->get<std::string>() : "arrangement";
               // Unlike mode this has no default, so a "set" without it throws.
               const bool enabled = requiredBool(args, "enabled");
               return send("recording", {{"action", "set"}, {"mode", mode}, {"enabled", enabled}});
           }}},
         mustGetOrSet},
        {"metronome",
         "Control the metronome (click track). Supports get, toggle, and set.",
         "transport",
         {actionParam("'get', 'toggle', or 'set'", {"get", "toggle", "set"}),
          {"enabled", "boolean", "Required for 'set'"}},
         {{"get",
           [](const Json&) {
               return send("metronome", {{"action", "get"}});
           }},
          {"toggle",
           [](const Json&) {
               // Sent without a state; only "set" reads "enabled".
               return send("metronome", {{"action", "toggle"}});
           }},
          {"set",
           [](const Json& args) {
               return send("metronome", {{"action", "set"}, {"enabled", requiredBool(args, "enabled")}});
           }}},
         "must be 'get', 'toggle', or 'set'"},
        {"loop",
         "Get or configure the Arrangement loop brace. Positions in beats. All 'set' params optional (omit to keep "
         "current).",
         "transport",
         {actionParam(getOrSet, {"get", "set"}),
          {"enabled", "boolean", "Enable/disable looping (for 'set')"},
          {"start", "number", "Loop start in beats (for 'set')"},
          {"end", "number", "Loop end in beats (for 'set')"}},
         {{"get",
           [](const Json&) {
               return send("loop", {{"action", "get"}});
           }},
          {"set",
           [](const Json& args) {
               // Starts with the action alone and adds just the keys the call gave, which is how
               // an omitted one keeps its current value. A call with only "end" at 32 sends the
               // action and "end", with no "start" or "enabled".
               Json params{{"action", "set"}};
               if (auto enabled = ToolRegistry::optionalBool(args, "enabled")) params["enabled"] = *enabled;
               if (auto start = ToolRegistry::optionalDouble(args, "start")) params["start"] = *start;
               if (auto end = ToolRegistry::optionalDouble(args, "end")) params["end"] = *end;
               return send("loop", std::move(params));
           }}},
         mustGetOrSet},
    };
}

}  // namespace

// Registers in a fixed order: tempo, transport, the other three rows, then the three single tools.
// The context parameter has no name because the handlers receive theirs with each call.
void registerTransportTools(ToolRegistry& registry, const ToolContext&) {
    std::vector<ActionTool> tools = getSetTools();  // tempo, recording, metronome, loop
    // Takes over every row but the first by moving it. The + 1 relies on the table having at least
    // one row.
    std::vector<ActionTool> afterTransport(std::make_move_iterator(tools.begin() + 1),
                                           std::make_move_iterator(tools.end()));
    // Drops the rows just moved from. Without this they would be registered along with tempo, with
    // unspecified contents.
    tools.resize(1);
    registerActionTools(registry, std::move(tools));
    registry.registerTool(
        {"transport",
         "Control and query playback. 'get' returns full state, 'status' returns playing/position, "
         "'play'/'stop'/'continue' control playback.",
         "transport",
         {actionParam("'get', 'status', 'play', 'stop', or 'continue'", {"get", "status", "play", "stop", "continue"}),
          {"daw", "string", R"(Which DAW to control: "ableton" (default) or "logic".)", false,
           std::vector<std::string>{"ableton", "logic"}}},
         registry.handler(transport)});
    // Held back until now so that these rows follow "transport" in the registry.
    registerActionTools(registry, std::move(afterTransport));
    registry.registerTool({"set_song_time",
                           "Jump playhead to beat position. Beat 0 = bar 1, beat 4 = bar 2 in 4/4.",
                           "transport",
                           {{"time", "number", "Position in beats to jump to", true}},
                           registry.handler(setSongTime)});
    registry.registerTool({"back_to_arrangement",
                           "Stop all session clips and return to the arrangement.",
                           "transport",
                           {},
                           registry.handler(backToArrangement)});
    registry.registerTool(
        {"play_and_capture",
         "Play through a bar range to capture audio analysis data after confirming Ableton can load the Melko VST3. "
         "Seeks to start position, plays until end position is reached, then stops. Use this before get_mix_issues "
         "when spectrum data hasn't been captured yet. Also reports the master track's peak output meter over the "
         "capture (master_peak_meter raw 0-1, master_peak_db approx dBFS) \u2014 compare captures with a device "
         "bypassed vs enabled to verify level moves such as limiter gain reduction.",
         "transport",
         {{"bar_start", "integer", "Start bar number (1-based, inclusive)", true},
          {"bar_end", "integer", "End bar number (1-based, inclusive)", true}},
         registry.handler(playAndCapture)});
}

}  // namespace melko
