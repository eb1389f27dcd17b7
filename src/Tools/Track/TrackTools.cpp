// The track tools: reading, creating, deleting, renaming and selecting tracks, their
// mixer state (volume, pan, mute, solo, arm) and inserting silence.

#include <cmath>
#include <limits>

#include "Platform/AbletonTransport.h"
#include "Support/Json.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/FaderConversion.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

using Use = ToolRegistry::TrackUse;

const char* const dawDescription = R"(Which DAW to control: "ableton" (default) or "logic".)";

// Listed by the tools whose handler picks its transport with controlClient. The choices offered
// here and the text compared there have to stay in step.
ToolParam dawParam() {
    return {"daw", "string", dawDescription, false, std::vector<std::string>{"ableton", "logic"}};
}

// Picks one of three commands: the list of return tracks, the master track, or a single track by
// its resolved parameters. In each case the reply skips normalizeToolResult and gets its volume
// fields from enrichVolume before it is rendered.
QCoro::Task<std::string> trackInfo(std::shared_ptr<const ToolContext> context, Json args) {
    const Json* type = ToolRegistry::arg(args, "track_type");
    // Tested before the target is resolved, because a return type with no index asks for the whole
    // list and not for one track.
    if (type && type->is_string() && type->get<std::string>() == "return" &&
        !ToolRegistry::optionalInt(args, "track_index")) {
        Json reply = co_await context->client->sendCommand("get_return_tracks_info");
        auto list = reply.is_object() ? reply.find("return_tracks") : reply.end();
        if (reply.is_object() && list != reply.end() && list->is_array()) {
            // The entries are taken by reference, so the enrichment lands in the reply that is
            // rendered below. A reply without a return_tracks array is passed on as it came.
            for (Json& entry : *list) ToolRegistry::enrichVolume(entry);
        }
        co_return ToolRegistry::toJSON(reply);
    }
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args);
    Json reply;
    // The master has a command of its own that takes no parameters; the other types are told apart
    // by the parameters of the resolved track.
    if (track.trackType == "master") {
        reply = co_await context->client->sendCommand("get_master_track_info");
    } else {
        reply = co_await context->client->sendCommand("get_track_info", track.params());
    }
    ToolRegistry::enrichVolume(reply);
    co_return ToolRegistry::toJSON(reply);
}

// The model's 1-based insert position: none, 0 and -1 append. A position given that
// reads as none is refused: appending instead would put the track where it was not asked.
std::int64_t insertPosition(const Json& args) {
    const std::optional<std::int64_t> index =
        ToolRegistry::givenInt(args, "index", Use::change, "must be a position from 1 (-1 for the end)");
    if (!index || *index == -1 || *index == 0) return -1;
    // The DAW counts from 0, so 1 becomes 0 and 3 becomes 2. The smallest 64-bit value is caught
    // first because subtracting 1 from it would overflow, which is undefined for signed integers.
    return *index == std::numeric_limits<std::int64_t>::min() ? -1 : *index - 1;
}

// Audio and return tracks take one command and return its formatted reply. A MIDI track takes a
// second step: the index of the new track is read from the reply and used to see that the track
// has an instrument to play.
QCoro::Task<std::string> createTrack(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string type = ToolRegistry::requireString(args, "type");
    if (type == "audio") {
        const Json params{{"index", insertPosition(args)}};
        co_return co_await ToolRegistry::sendAndFormat(context->client, "create_audio_track", params);
    }
    // Sent without parameters, so an index given with a return track is not even read.
    if (type == "return") co_return co_await ToolRegistry::sendAndFormat(context->client, "insert_return_track");
    // With audio and return handled above, only midi may pass. The refusal comes before any
    // command is sent, so a wrong type leaves the session unchanged.
    if (type != "midi") throw ToolError::invalidParameter("type", "must be 'midi', 'audio', or 'return'");

    const Json params{{"index", insertPosition(args)}};
    // Sent directly and not through sendAndFormat, which returns finished text: the reply itself
    // is needed to find the new track's index.
    const Json reply = co_await context->client->sendCommand("create_midi_track", params);
    std::optional<std::int64_t> created;
    if (reply.is_object()) {
        // The keys are tried in this order and the first usable integer wins. A key that is
        // missing or holds something else moves the search on to the next one.
        for (const char* key : {"index", "track_index"}) {
            auto it = reply.find(key);
            if (it == reply.end() || !it->is_number_integer()) continue;
            // The JSON library keeps large positive numbers as unsigned. One above the signed
            // maximum would turn negative in the conversion below and point at a wrong track, so
            // it counts as no index.
            if (it->is_number_unsigned() &&
                it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                continue;
            created = it->get<std::int64_t>();
            break;
        }
    }
    const Json normalized = ToolRegistry::normalizeToolResult(reply, "create_midi_track");
    // Falls back to the raw reply when normalising yields no object, so there is still an object
    // to merge the instrument fields into.
    Json result = normalized.is_object() ? normalized : reply;
    // Without an index the instrument step has no track to work on. The track has been requested
    // by now, so the reply is returned and no error is raised.
    if (!created) co_return ToolRegistry::toJSON(result);
    // The index goes on as the DAW gave it, with no shift by 1, unlike the numbers that come from
    // the model.
    const Json instrument = co_await AnalyzerChecks::ensurePlayableMidiTrack(*context, "track", *created);
    if (result.is_object()) {
        // Fields of the instrument step are added beside those of the creation, and replace them
        // where a key is the same.
        for (auto it = instrument.begin(); it != instrument.end(); ++it) result[it.key()] = it.value();
    }
    co_return ToolRegistry::toJSON(result);
}

// One element of "track_indexes": integers, truncated floats and decimal texts within
// 64 bits; anything else (Booleans, "true") is skipped. A number past 64 bits is
// refused: skipped, a list of one would fall back to "track_index".
std::optional<std::int64_t> listedIndex(const Json& element, const std::string& key) {
    if (ToolRegistry::integerOutOfRange(element))
        throw ToolRegistry::outOfRangeError(key, ToolRegistry::shownValue(element));
    if (element.is_boolean()) return std::nullopt;
    if (element.is_string()) {
        const std::string& text = element.get_ref<const std::string&>();
        // Looks at the first character only: "", "true" and " 3" are skipped here, while "+3" and
        // "12" go on to optionalInt, which reads the rest.
        if (text.empty() || !(text[0] == '+' || text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
            return std::nullopt;
    }
    // Wrapped in an object with one key, since optionalInt reads a named argument; list elements
    // thereby follow the same reading as single arguments.
    return ToolRegistry::optionalInt(Json{{"n", element}}, "n");
}

// Collects the track numbers from a list or a single argument, checks them, and sends them in one
// command. Nothing is sent until the last number has passed, so one refused number means that no
// track is deleted.
QCoro::Task<std::string> deleteTrack(std::shared_ptr<const ToolContext> context, Json args) {
    // Stands when track_type is absent, empty or not text. Other text replaces it and goes to the
    // DAW unchanged, except "master", which is refused.
    std::string type = "track";
    if (const Json* given = ToolRegistry::arg(args, "track_type"); given && given->is_string()) {
        const std::string& text = given->get_ref<const std::string&>();
        if (text == "master") throw ToolError::invalidParameter("track_type", "the master track cannot be deleted");
        if (!text.empty()) type = text;
    }
    auto list = args.find("track_indexes");
    // The second spelling is looked up only when the first key is absent. A track_indexes that is
    // present but null or empty still hides track_indices. The iterator also supplies the key name
    // for the error messages below.
    if (list == args.end()) list = args.find("track_indices");
    std::vector<std::int64_t> indexes;
    if (list != args.end() && list->is_array()) {
        for (const Json& element : *list) {
            if (auto n = listedIndex(element, list.key())) indexes.push_back(*n);
        }
    }
    // The single number counts only when the list gave nothing: with [2, 5] and track_index 7,
    // tracks 2 and 5 are sent and 7 is not read.
    if (indexes.empty()) {
        const std::optional<std::int64_t> single =
            ToolRegistry::givenInt(args, "track_index", Use::change, "must be a track number from 1");
        if (!single) {
            // Either key names the tracks: a schema's "required" cannot say so, and the
            // refusal names both. One given without a track number in it is no absence.
            if (list != args.end())
                throw ToolError::invalidParameter(
                    list.key(), "must list track numbers from 1, got " + ToolRegistry::shownValue(*list));
            throw ToolError::missingParameter("track_indexes (or track_index, for one track)");
        }
        indexes.push_back(*single);
    }
    Json converted = Json::array();
    for (const std::int64_t n : indexes) {
        // This must be tested before the conversion, which turns both 0 and 1 into 0: a request
        // for the master would otherwise delete the first track. For return tracks 0 is let
        // through and means the first one, as 1 does.
        if (type != "return" && n == 0)
            throw ToolError::invalidParameter("track_indexes", "0 is the master track, which cannot be deleted");
        // Read as the first track, a mistaken negative number would delete it.
        if (n < 0)
            throw ToolError::invalidParameter("track_indexes", "track numbers start at 1, got " + std::to_string(n));
        // Order and duplicates are kept, so [5, 2, 2] goes out as [4, 1, 1].
        converted.push_back(n <= 1 ? 0 : n - 1);
    }
    const Json params{{"track_type", type}, {"track_indexes", converted}};
    co_return co_await ToolRegistry::sendAndFormat(context->client, "delete_track", params);
}

// The target is resolved first, so a call with both a bad track and a missing name is refused for
// the track. The name is then added to the fields that identify the track.
QCoro::Task<std::string> setTrackName(std::shared_ptr<const ToolContext> context, Json args) {
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, Use::change);
    const std::string name = ToolRegistry::requireString(args, "name");
    Json params = track.params();
    params["name"] = name;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "set_track_name", params);
}

QCoro::Task<std::string> selectTrack(std::shared_ptr<const ToolContext> context, Json args) {
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, Use::change);
    // Held in a local because controlClient may return a wrapper made for this call alone, which
    // this variable then keeps alive until the reply has arrived.
    const std::shared_ptr<AbletonTransport> transport = ToolRegistry::controlClient(*context, args);
    const Json reply = co_await transport->sendCommand("select_track", track.params());
    co_return ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(reply, "select_track"));
}

QCoro::Task<std::string> insertSilence(std::shared_ptr<const ToolContext> context, Json args) {
    const std::optional<double> position = ToolRegistry::optionalDouble(args, "position");
    // The dereferences further down rely on refuseRequired leaving by an exception. If it
    // returned, an empty optional would be read.
    if (!position) ToolRegistry::refuseRequired(args, "position", "must be a position in beats");
    const std::optional<double> duration = ToolRegistry::optionalDouble(args, "duration");
    if (!duration) ToolRegistry::refuseRequired(args, "duration", "must be a length in beats");
    const Json params{{"position", *position}, {"duration", *duration}};
    co_return co_await ToolRegistry::sendAndFormat(context->client, "insert_silence", params);
}

// ----- the mixer-state tools: one table, one handler -----

// How a mixer tool sends its command and renders the reply.
enum class MixerRoute {
    volume,     // chosen transport; the raw reply through enrichVolume, not normalised
    formatted,  // the registry's transport through sendAndFormat
    chosen,     // chosen transport; normalised with the command's name
    arm,        // get formatted; set normalised and checked against the request
};

// One row describes one tool for both of its users: registerTrackTools takes the name, description
// and parameters, and mixerState takes the rest to build and send the command.
struct MixerTool {
    const char* name;
    const char* description;
    const char* getCommand;
    const char* setCommand;
    // On the volume route the dB value goes out under this key, next to the fader value under
    // "volume".
    const char* valueKey;  // the argument read for "set" and the key it is sent under
    // Must be true for a row on the arm route, because mixerState fills the requested arm state
    // only while reading a Boolean.
    bool boolean;          // read with optionalBool, else optionalDouble
    MixerRoute route;
    // True lets the daw argument choose the transport; false keeps to the context's client. Rows
    // with true also list dawParam(), so that the model is told of the choice.
    bool hasDaw;
    // Only describes the arguments to the model. mixerState reads the value by valueKey, so a
    // parameter renamed here must be renamed there too.
    std::vector<ToolParam> parameters;
};

ToolParam actionParam() {
    return {"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}};
}

const std::vector<MixerTool>& mixerTools() {
    // Built on the first call and constant from then on, so the addresses of its rows stay valid
    // for the handlers that keep them.
    static const std::vector<MixerTool> table = {
        {"track_volume",
         "Get or set track volume in dB.",
         "get_track_volume",
         "set_track_volume",
         "volume_db",
         false,
         MixerRoute::volume,
         true,
         {actionParam(),
          {"volume_db", "number", "dB value (-inf to +6.0, 0=unity). Required for 'set'"},
          {"track_index", "integer", "0=Master, 1+=tracks"},
          {"track_type", "string", "'track' (default), 'master', or 'return'"},
          dawParam()}},
        {"track_panning",
         "Get or set track pan (-1.0 left, 0 center, 1.0 right).",
         "get_track_panning",
         "set_track_panning",
         "panning",
         false,
         MixerRoute::formatted,
         false,
         {actionParam(),
          {"panning", "number", "-1.0 (left) to 1.0 (right). Required for 'set'"},
          {"track_index", "integer", "0=Master, 1+=tracks"},
          {"track_type", "string", "'track' (default), 'master', or 'return'"}}},
        {"track_mute",
         "Get or set track mute state. Not for Master.",
         "get_track_mute",
         "set_track_mute",
         "mute",
         true,
         MixerRoute::chosen,
         true,
         {actionParam(),
          {"mute", "boolean", "Required for 'set'"},
          {"track_index", "integer", "1-based track number"},
          {"track_type", "string", "'track' (default) or 'return'"},
          dawParam()}},
        {"track_solo",
         "Get or set track solo state. Not for Master.",
         "get_track_solo",
         "set_track_solo",
         "solo",
         true,
         MixerRoute::chosen,
         true,
         {actionParam(),
          {"solo", "boolean", "Required for 'set'"},
          {"track_index", "integer", "1-based track number"},
          {"track_type", "string", "'track' (default) or 'return'"},
          dawParam()}},
        {"track_arm",
         "Get or set track arm state. Regular tracks only.",
         "get_track_arm",
         "set_track_arm",
         "arm",
         true,
         MixerRoute::arm,
         false,
         {actionParam(),
          {"arm", "boolean", "Required for 'set'"},
          {"track_index", "integer", "1-based track number"},
          {"track_type", "string", "Regular tracks only"}}},
    };
    return table;
}

// Reads the action, the target and the transport, adds the new value for a set, then sends and
// renders as the row's route says. The row is held by reference across the awaits and must outlive
// the task; context and args are taken by value and live in the coroutine frame.
QCoro::Task<std::string> mixerState(const MixerTool& tool, std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    // Runs before the action is checked, so an unknown action is resolved as a read and refused a
    // few lines below, before any command goes out.
    const ToolRegistry::ResolvedTrack track =
        ToolRegistry::resolveTrackType(args, action == "set" ? Use::change : Use::read);
    // For rows without the choice, a daw argument is not looked at.
    const std::shared_ptr<AbletonTransport> transport =
        tool.hasDaw ? ToolRegistry::controlClient(*context, args) : context->client;
    if (action != "get" && action != "set") throw ToolError::invalidParameter("action", "must be 'get' or 'set'");

    const bool set = action == "set";
    Json params = track.params();
    // Filled by a set on any Boolean row, but read only on the arm route.
    std::optional<bool> requestedArm;
    if (set) {
        if (tool.boolean) {
            const std::optional<bool> value = ToolRegistry::optionalBool(args, tool.valueKey);
            if (!value) ToolRegistry::refuseRequired(args, tool.valueKey, "must be true or false");
            params[tool.valueKey] = *value;
            requestedArm = *value;
        } else if (tool.route == MixerRoute::volume) {
            // Silence is -inf dB, which JSON has no number for: it comes as text and
            // goes on as text.
            const std::optional<double> value = ToolRegistry::optionalLevelDb(args, tool.valueKey);
            if (!value) ToolRegistry::refuseRequired(args, tool.valueKey, "must be a level in dB (-inf for silence)");
            // The level is sent in two forms. A request for -6 puts dbToFader(-6) under "volume"
            // and -6 itself under "volume_db".
            params["volume"] = dbToFader(*value);
            if (std::isinf(*value)) params[tool.valueKey] = "-inf";
            else params[tool.valueKey] = *value;
        } else {
            const std::optional<double> value = ToolRegistry::optionalDouble(args, tool.valueKey);
            if (!value) ToolRegistry::refuseRequired(args, tool.valueKey, "must be a number");
            params[tool.valueKey] = *value;
        }
    }
    // Kept as one string because the chosen and arm routes need the same name twice, to send the
    // command and to normalise its reply.
    const std::string command = set ? tool.setCommand : tool.getCommand;

    switch (tool.route) {
    case MixerRoute::volume: {
        Json reply = co_await transport->sendCommand(command, params);
        ToolRegistry::enrichVolume(reply);
        co_return ToolRegistry::toJSON(reply);
    }
    case MixerRoute::formatted: co_return co_await ToolRegistry::sendAndFormat(transport, command, params);
    case MixerRoute::chosen: {
        const Json reply = co_await transport->sendCommand(command, params);
        co_return ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(reply, command));
    }
    case MixerRoute::arm: {
        // A get has no requested state to compare with, so it takes the plain formatted path.
        if (!set) co_return co_await ToolRegistry::sendAndFormat(transport, command, params);
        const Json reply = co_await transport->sendCommand(command, params);
        const Json normalized = ToolRegistry::normalizeToolResult(reply, command);
        const Json result = normalized.is_object() ? normalized : reply;
        // The dereference holds because this point is reached only for a set, and the one row on
        // this route is Boolean, so the value was stored above.
        co_return ToolRegistry::toJSON(ToolRegistry::formatTrackArmResult(result, *requestedArm));
    }
    }
    // Each case above returns, so only a route value outside the enumerators could get here.
    // Running off the end of a coroutine that returns a value would be undefined.
    co_return "{}";
}

}  // namespace

// The context parameter stays unnamed because nothing is read from it at registration; each
// handler is handed a context when it is called.
void registerTrackTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool(
        {"get_track_info",
         "Get track details: name, volume_db, pan, devices. track_index 0 (or track_type 'master') "
         "= Master. track_type 'return' with no track_index lists all return tracks.",
         "track",
         {{"track_index", "integer", "0=Master, 1+=tracks. Omit with track_type 'return' to list all returns."},
          {"track_type", "string", "'track' (default), 'master', or 'return'"}},
         registry.handler(trackInfo)});
    // The index is read for midi and audio only, which is why its description says that return
    // tracks ignore it.
    registry.registerTool(
        {"create_track",
         "Create a new MIDI, audio, or return track. Melko will try to auto-load a default "
         "playable instrument on new MIDI tracks.",
         "track",
         {{"type", "string", "Track type to create: 'midi', 'audio', or 'return'", true,
           std::vector<std::string>{"midi", "audio", "return"}},
          {"index", "integer", "Position to insert at (1=first, -1=end). Omit to append. Ignored for return tracks."}},
         registry.handler(createTrack)});
    // Neither index parameter is marked as required, since one of the two is enough; deleteTrack
    // itself refuses a call that has neither.
    registry.registerTool(
        {"delete_track",
         "Delete tracks (channels). Pass every track you want gone in track_indexes in one call \u2014 the indexes "
         "are resolved together, so deleting several at once can't hit the wrong track. Master cannot be deleted. "
         "Deleting a group track also deletes the tracks inside it.",
         "track",
         {{"track_indexes", "array", "1-based indexes of the tracks to delete, e.g. [2, 5, 6]", false, std::nullopt,
           Json{{"type", "integer"}}},
          {"track_index", "integer", "1-based index of a single track to delete. Ignored when track_indexes is given."},
          {"track_type", "string", "'track' (default) or 'return'", false,
           std::vector<std::string>{"track", "return"}}},
         registry.handler(deleteTrack),
         // Read where "track_indexes" is absent.
         {"track_indices"}});
    registry.registerTool({"set_track_name",
                           "Rename a track.",
                           "track",
                           {{"track_index", "integer", "0=Master, 1+=tracks", true},
                            {"name", "string", "New name for the track", true},
                            {"track_type", "string", "'track' (default), 'master', or 'return'"}},
                           registry.handler(setTrackName)});
    registry.registerTool({"select_track",
                           "Select a track in the DAW.",
                           "track",
                           {{"track_index", "integer", "0=Master, 1+=tracks", true},
                            {"track_type", "string", "'track' (default), 'master', or 'return'"},
                            dawParam()},
                           registry.handler(selectTrack)});
    // A new row in the table becomes a tool without further code here, as long as its route is one
    // that mixerState handles.
    for (const MixerTool& tool : mixerTools()) {
        const MixerTool* row = &tool;  // the table is static: rows outlive every handler
        // The lambda is no coroutine itself: it reads the captured pointer at once and returns the
        // task of mixerState, so nothing depends on the capture after the first suspension.
        registry.registerTool({tool.name, tool.description, "track", tool.parameters,
                               registry.handler([row](std::shared_ptr<const ToolContext> context, Json args) {
                                   return mixerState(*row, std::move(context), std::move(args));
                               })});
    }
    // Filed under "arrangement", unlike the tools above, because it works on a stretch of time and
    // takes no track.
    registry.registerTool({"insert_silence",
                           "Insert silence at a position (in beats).",
                           "arrangement",
                           {{"position", "number", "Position in beats where silence should be inserted", true},
                            {"duration", "number", "Duration of silence in beats (e.g. 4.0 = one bar in 4/4)", true}},
                           registry.handler(insertSilence)});
}

}  // namespace melko
