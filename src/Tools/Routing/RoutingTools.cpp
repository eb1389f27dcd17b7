// The routing tools: send levels in dB, input and output routing by the names
// Live shows, and a device's sidechain source. When Live's remote interface cannot
// reach a sidechain, the script answers "accessibility_required" and the source is
// read or chosen in Live's window instead (SidechainScript).

#include <algorithm>
#include <limits>

#include "Platform/AbletonTransport.h"
#include "Platform/ScriptRunner.h"
#include "Tools/FaderConversion.h"
#include "Tools/Routing/SidechainScript.h"
#include "Tools/ToolFailure.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

using TrackUse = ToolRegistry::TrackUse;

const char* const actionError = "must be 'get' or 'set'";

// The part shared by the three tools. readRequest fills it without judging the action, so each
// handler must test valid() before it sends a command.
struct Request {
    std::string action;
    ToolRegistry::ResolvedTrack track;

    // The command's parameters so far: the action and the track.
    Json params() const {
        // Builds a new object on each call, to which the handler adds its own fields.
        return {{"action", action}, {"track_type", track.trackType}, {"track_index", track.trackIndex}};
    }
    bool valid() const { return action == "get" || action == "set"; }
};

// Reads the action and the track; a "set" must name its track.
Request readRequest(const Json& args) {
    std::string action = ToolRegistry::requireString(args, "action");
    // Anything but the exact word "set" counts as a read here, a misspelled action included; the
    // handler's valid() test then refuses it. This is worked out before action is moved from.
    const TrackUse use = action == "set" ? TrackUse::change : TrackUse::read;
    return {std::move(action), ToolRegistry::resolveTrackType(args, use)};
}

// The model counts sends from 1, the script from 0.
std::int64_t zeroBasedSend(std::int64_t index) {
    // Send 1 becomes 0 and send 2 becomes 1. The smallest integer is passed through as it is,
    // because subtracting from it would overflow.
    return index > std::numeric_limits<std::int64_t>::min() ? index - 1 : index;
}

// A send the script numbered from 0, in the model's numbering, as set takes it.
// A send number as the model counts, from 1.
void oneBased(Json& index) {
    // The inverse of zeroBasedSend: 0 becomes 1. A value that does not read as an integer stays
    // unchanged, and so does the largest integer, which has no successor.
    if (const auto n = jsonToInt(index); n && *n < std::numeric_limits<std::int64_t>::max()) index = *n + 1;
}

// The script's own number wins over the place in the list. Only an entry without one is numbered
// by position, so the third entry, at position 2, becomes send 3.
void numberSend(Json& send, std::size_t position) {
    auto index = send.find("send_index");
    if (index == send.end()) send["send_index"] = position + 1;
    else oneBased(*index);
}

// The reply's own level, and each send's when "sends" is a list of objects; every
// send named by the number the model sets it with.
void addSendLevels(Json& reply) {
    ToolRegistry::enrichSendLevel(reply);
    if (!reply.is_object()) return;
    // Covers a reply that carries a send number at its top level, outside any list.
    if (auto index = reply.find("send_index"); index != reply.end()) oneBased(*index);
    auto sends = reply.find("sends");
    if (sends == reply.end() || !sends->is_array()) return;
    // One entry that is not an object leaves the whole list untouched, so numberSend, which looks
    // up and writes a key, is given objects only.
    if (!std::all_of(sends->begin(), sends->end(), [](const Json& send) { return send.is_object(); })) return;
    std::size_t position = 0;
    for (Json& send : *sends) {
        ToolRegistry::enrichSendLevel(send);
        numberSend(send, position++);
    }
}

// Sends one track_send command for either action. Numbers and levels are converted on the way out
// (send from 1 to 0-based, dB to fader value) and back again in the reply, so the model sees a
// single numbering throughout.
QCoro::Task<std::string> trackSend(std::shared_ptr<const ToolContext> context, Json args) {
    const Request request = readRequest(args);
    if (!request.valid()) throw ToolError::invalidParameter("action", actionError);
    Json params = request.params();
    if (request.action == "get") {
        // The send number is optional for a read and is left out of the command when not given.
        if (const auto send = ToolRegistry::optionalInt(args, "send_index"))
            params["send_index"] = zeroBasedSend(*send);
    } else {
        const char* mustBe = "sends are numbered from 1 (1=A, 2=B)";
        const auto send = ToolRegistry::givenInt(args, "send_index", TrackUse::change, mustBe);
        if (!send) throw ToolError::missingParameter("send_index");
        // Sent as -1, a 0 would reach the last send of a script that indexes its list.
        if (*send < 1) throw ToolError::invalidParameter("send_index", mustBe);
        // The level has to be present before dbToFader reads it, so the line below relies on
        // refuseRequired throwing when there is none.
        const auto level = ToolRegistry::optionalLevelDb(args, "level_db");
        if (!level) ToolRegistry::refuseRequired(args, "level_db", "must be a level in dB (-inf for silence)");
        params["send_index"] = zeroBasedSend(*send);
        // The command carries the fader value, not the dB figure the model gave.
        params["raw_value"] = dbToFader(*level);
    }
    Json reply = co_await context->client->sendCommand("track_send", std::move(params));
    // Must run just once per reply: a second pass would raise the send numbers again.
    addSendLevels(reply);
    co_return ToolRegistry::toJSON(reply);
}

// Passes the routing names on as given, without checking them against the options Live offers. The
// reply goes back without the renumbering that trackSend does.
QCoro::Task<std::string> trackRouting(std::shared_ptr<const ToolContext> context, Json args) {
    const Request request = readRequest(args);
    if (!request.valid()) throw ToolError::invalidParameter("action", actionError);
    Json params = request.params();
    // A read takes only the target, so a routing type or channel given along with "get" is not
    // sent.
    const std::vector<const char*> keys = request.action == "set"
                                              ? std::vector<const char*>{"target", "routing_type", "routing_channel"}
                                              : std::vector<const char*>{"target"};
    for (const char* key : keys) {
        // Copied only when it is text; otherwise the key is absent from the command.
        if (const Json* value = ToolRegistry::arg(args, key); value && value->is_string()) params[key] = *value;
    }
    co_return co_await ToolRegistry::sendAndFormat(context->client, "track_routing", std::move(params));
}

// Reads or chooses the source in Live's window. Failures are the tool's failure,
// with the error text the model reads.
QCoro::Task<std::string> sidechainThroughWindow(std::shared_ptr<ScriptRunner> runner, std::string action,
                                                std::string deviceName, std::optional<std::string> source, Json reply) {
    // sidechainRouting requires a source for every "set", so the part below this branch serves
    // "get".
    if (action == "set" && source) {
        const ScriptResult run = co_await runner->runAppleScript(SidechainScript::setScript(deviceName, *source));
        const std::string output = SidechainScript::outputText(run);
        // A run that succeeded is not enough: the script must also report "ok:" itself. Any other
        // output becomes part of the error text.
        if (!SidechainScript::succeeded(run) || !output.starts_with("ok:"))
            throw ToolFailure::spaced("Accessibility sidechain set failed: " + output);
        // Drops the three characters of "ok:", so "ok:Kick" is reported as "Kick". The name comes
        // from the script's answer, not from the request.
        reply["selected_input_routing"] = output.substr(3);
        // Replaces the "accessibility_required" that led here, so the model sees a finished result
        // and not a demand.
        reply["routing_method"] = "accessibility";
        co_return ToolRegistry::toJSON(reply);
    }
    const ScriptResult run = co_await runner->runAppleScript(SidechainScript::getScript(deviceName));
    const std::string output = SidechainScript::outputText(run);
    // A failed run is no source: say so instead of reporting the error as one.
    if (!SidechainScript::succeeded(run)) throw ToolFailure::spaced("Accessibility sidechain get failed: " + output);
    // Parsed only after the success test, as the output of a failed run is error text and would be
    // read as source names.
    const SidechainScript::Sources sources = SidechainScript::parseGetOutput(output);
    reply["selected_input_routing"] = sources.current;
    reply["available_input_routings"] = sources.available;
    reply["routing_method"] = "accessibility";
    co_return ToolRegistry::toJSON(reply);
}

// Tries the remote command first and turns to Live's window only when the reply asks for it. The
// script's reply is then carried along and completed, so its other fields still reach the model.
QCoro::Task<std::string> sidechainRouting(std::shared_ptr<const ToolContext> context, Json args) {
    const Request request = readRequest(args);
    const TrackUse use = request.action == "set" ? TrackUse::change : TrackUse::read;
    const std::int64_t device = ToolRegistry::requireIndex(args, "device_index", "device", use);
    if (!request.valid()) throw ToolError::invalidParameter("action", actionError);
    Json params = request.params();
    // Sent unchanged: devices count from 0 for the model too, unlike sends.
    params["device_index"] = device;
    std::optional<std::string> source;
    if (request.action == "set") {
        // Kept in its own variable as well as in params, because params is moved into the command
        // and the window path may need the source afterwards.
        source = ToolRegistry::requireString(args, "source");
        params["source"] = *source;
        if (const Json* channel = ToolRegistry::arg(args, "channel"); channel && channel->is_string())
            params["channel"] = *channel;
    }
    Json reply = co_await context->client->sendCommand("sidechain_routing", std::move(params));
    // For a reply that is not an object both iterators are just end(); the is_object() test in
    // throughWindow stops them from being read.
    const auto method = reply.is_object() ? reply.find("routing_method") : reply.end();
    const auto name = reply.is_object() ? reply.find("device_name") : reply.end();
    // The window scripts are built from the device name, so without a text name the reply is
    // returned as it came.
    const bool throughWindow = reply.is_object() && method != reply.end() && *method == "accessibility_required" &&
                               name != reply.end() && name->is_string();
    if (!throughWindow) co_return ToolRegistry::toJSON(reply);
    // A runner supplied by the context takes precedence; the platform's own is made only when
    // there is none.
    std::shared_ptr<ScriptRunner> runner = context->scriptRunner ? context->scriptRunner : makePlatformScriptRunner();
    if (!runner->available())
        throw ToolFailure::spaced("This device's sidechain source is reached only through Live's window, which "
                                  "Melko does not drive on this platform: read or set it in Live's device view.");
    // Copied out before the next statement moves reply away, since name points into it.
    std::string deviceName = name->get<std::string>();
    // The coroutine takes its arguments by value and so owns them while it is suspended waiting
    // for the script.
    co_return co_await sidechainThroughWindow(std::move(runner), request.action, std::move(deviceName),
                                              std::move(source), std::move(reply));
}

}  // namespace

// The action and track parameters are defined once and copied into all three tools, which fits
// readRequest reading them the same way for each.
void registerRoutingTools(ToolRegistry& registry, const ToolContext&) {
    const ToolParam action{"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}};
    const ToolParam trackIndex{"track_index", "integer", "0=Master, 1+=tracks", false, std::nullopt};
    const ToolParam trackType{"track_type", "string", "'track' (default), 'master', or 'return'", false, std::nullopt};
    // send_index and level_db are declared optional because "get" does without them; trackSend
    // enforces both for "set".
    registry.registerTool(
        {"track_send",
         "Get or set send levels to return tracks. send_index is 1-based (1=A, 2=B).",
         "track",
         {action,
          trackIndex,
          trackType,
          {"send_index", "integer", "1-based (1=A, 2=B). Required for 'set', optional for 'get'", false, std::nullopt},
          {"level_db", "number", "Level in dB. Required for 'set'", false, std::nullopt}},
         registry.handler(trackSend)});
    registry.registerTool(
        {"track_routing",
         "Get or set track input/output routing by display name. Use 'get' first to see available options.",
         "track",
         {action,
          trackIndex,
          trackType,
          {"target", "string", "'input' (default) or 'output'", false, std::vector<std::string>{"input", "output"}},
          {"routing_type", "string", "Routing type display name (from 'get' response)", false, std::nullopt},
          {"routing_channel", "string", "Channel/sub-route display name (from 'get' response)", false, std::nullopt}},
         registry.handler(trackRouting)});
    // The source is likewise optional in the declaration and demanded by sidechainRouting for
    // "set".
    registry.registerTool(
        {"sidechain_routing",
         "Get or set sidechain input source on a device (e.g. Compressor, Glue Compressor). Use 'get' to see available "
         "sources, then 'set' with a source name to route sidechain input from another track.",
         "device",
         {action,
          {"device_index", "integer", "0-based device index", true, std::nullopt},
          trackIndex,
          trackType,
          {"source", "string", "Source track name from available list (e.g. 'Kick'). Required for 'set'", false,
           std::nullopt},
          {"channel", "string", "Input channel (e.g. 'Post FX', 'Pre FX'). Optional for 'set'", false, std::nullopt}},
         registry.handler(sidechainRouting)});
}

}  // namespace melko
