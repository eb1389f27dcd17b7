// The arrangement tools: the overdub switch, a track's arrangement clips, duplicating
// a time range, and the start or end of an arrangement clip.

#include "Platform/AbletonTransport.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "Tools/Transport/ActionTools.h"

namespace melko {

namespace {

using Use = ToolRegistry::TrackUse;

// Resolves the track first, so a track argument the resolver refuses ends the call before anything
// reaches Live. The command's payload is exactly what the resolved track's params() yields, and no
// other argument is passed on.
QCoro::Task<std::string> arrangementClips(std::shared_ptr<const ToolContext> context, Json args) {
    const Json params = ToolRegistry::resolveTrackType(args).params();
    co_return co_await ToolRegistry::sendAndFormat(context->client, "get_arrangement_clips", params);
}

QCoro::Task<std::string> duplicateSection(std::shared_ptr<const ToolContext> context, Json args) {
    Json params = Json::object();
    // The argument names double as the command's keys. All three are read before the send, in this
    // order, so a refusal of one leaves the arrangement untouched.
    for (const char* key : {"source_start", "source_end", "dest_start"}) params[key] = requiredDouble(args, key);
    co_return co_await ToolRegistry::sendAndFormat(context->client, "duplicate_arrangement_time_range", params);
}

QCoro::Task<std::string> clipTiming(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    // The same use is given to the track resolver and to the clip index check. Any action but
    // "set" counts as a read at this point, including an unknown one, which is refused further
    // down.
    const Use use = action == "set" ? Use::change : Use::read;
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, use);
    Json params = track.params();
    // Both actions build on this object: the track's address plus the clip's index.
    params["clip_index"] = ToolRegistry::requireIndex(args, "clip_index", "clip", use);
    if (action == "get") {
        params["action"] = "get";
        // A get returns before property and value are read, so a caller may leave both out.
        co_return co_await ToolRegistry::sendAndFormat(context->client, "clip_timing", params);
    }
    // Only "set" may pass this point. The check follows the track and clip checks, so a bad track
    // is reported before a bad action.
    if (action != "set") throw ToolError::invalidParameter("action", "must be 'get' or 'set'");
    const std::string property = ToolRegistry::requireString(args, "property");
    const double value = requiredDouble(args, "value");
    // The list of names must stay closed: the text becomes a payload key below, and the choice of
    // command treats whatever is not start_time as end_time.
    if (property != "start_time" && property != "end_time")
        throw ToolError::invalidParameter("property", "must be 'start_time' or 'end_time'");
    params[property] = value;
    // One command per property. With property "end_time" and value 64, set_clip_end_time is sent
    // with end_time 64 beside the track and clip.
    const std::string command = property == "start_time" ? "set_clip_start_time" : "set_clip_end_time";
    co_return co_await ToolRegistry::sendAndFormat(context->client, command, params);
}

ActionTool overdubTool() {
    return {"arrangement_overdub",
            "Get or set arrangement overdub mode.",
            "arrangement",
            {{"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
             {"overdub", "boolean", "Required for 'set'"}},
            {{"get",
              [](const Json&) {
                  // A get carries no parameters, hence the empty optional.
                  return ActionRequest{"get_arrangement_overdub", std::nullopt};
              }},
             {"set",
              [](const Json& args) {
                  // The flag is demanded only when this function runs, which is why the schema
                  // above leaves overdub optional and just says it is needed for 'set'.
                  return ActionRequest{"set_arrangement_overdub", Json{{"overdub", requiredBool(args, "overdub")}}};
              }}},
            "must be 'get' or 'set'"};
}

}  // namespace

void registerArrangementTools(ToolRegistry& registry, const ToolContext&) {
    std::vector<ActionTool> overdub;
    overdub.push_back(overdubTool());
    registerActionTools(registry, std::move(overdub));
    // The track resolver also reads "track_type" and sends the track it names.
    const std::vector<std::string> trackType{"track_type"};
    // The schema shows only track_index; the trailing list names the further argument that the
    // handler's resolver reads.
    registry.registerTool({"get_arrangement_clips",
                           "List arrangement clips on a track.",
                           "arrangement",
                           {{"track_index", "integer", "0=Master, 1+=tracks", true}},
                           registry.handler(arrangementClips),
                           trackType});
    // No trailing track_type here: the handler reads three beat positions and no track.
    registry.registerTool(
        {"duplicate_arrangement_section",
         "Duplicate a time range across all arrangement tracks. Copies every clip overlapping the source range to "
         "the destination position. In 4/4, bar N starts at beat (N-1)*4.",
         "arrangement",
         {{"source_start", "number", "Start of source section in beats (e.g. bar 17 in 4/4 = beat 64)", true},
          {"source_end", "number", "End of source section in beats (exclusive, e.g. end of bar 24 = beat 96)", true},
          {"dest_start", "number", "Destination start in beats where the copy is placed", true}},
         registry.handler(duplicateSection)});
    // The schema leaves property and value optional because a get has no use for them; clipTiming
    // demands them itself for a set.
    registry.registerTool({"clip_timing",
                           "Get or set arrangement clip timing (start_time, end_time) in beats.",
                           "arrangement",
                           {{"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
                            {"track_index", "integer", "0=Master, 1+=tracks", true},
                            {"clip_index", "integer", "0-based clip index", true},
                            {"property", "string", "'start_time' or 'end_time'. Required for 'set'", false,
                             std::vector<std::string>{"start_time", "end_time"}},
                            {"value", "number", "Position in beats. Required for 'set'"}},
                           registry.handler(clipTiming),
                           trackType});
}

}  // namespace melko
