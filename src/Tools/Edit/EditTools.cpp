// The edit tools: undo and redo, clip activation, quantising, splitting, freezing,
// and the manual steps for the edits Live's remote interface cannot make.

#include <string_view>

#include <QtGlobal>

#include "Platform/AbletonTransport.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

using Use = ToolRegistry::TrackUse;

// The keys each text names: on macOS a Mac's and Windows' keys, as Live's manual
// gives them; here Control, where a Mac has Command (and Ctrl+Y redoes).
#ifdef Q_OS_MACOS
#define MELKO_CONSOLIDATE_KEYS "Cmd+J (Mac) or Ctrl+J (Windows)"
// Macros rather than constants, because the compiler joins them with the string literals on either
// side in the texts below. Both branches must define the same three names.
#define MELKO_DUPLICATE_KEYS "Cmd+D (Mac) or Ctrl+D (Windows)"
#define MELKO_DELETE_KEYS "Cmd+Shift+Delete (Mac) or Ctrl+Shift+Delete (Windows)"
// Used whole as a tool description, with nothing to join, so a plain constant is enough.
constexpr const char* undoDescription = "Undo last action (Cmd+Z).";
constexpr const char* redoDescription = "Redo last undone action (Cmd+Shift+Z).";
#else
#define MELKO_CONSOLIDATE_KEYS "Ctrl+J"
#define MELKO_DUPLICATE_KEYS "Ctrl+D"
#define MELKO_DELETE_KEYS "Ctrl+Shift+Delete"
constexpr const char* undoDescription = "Undo last action (Ctrl+Z).";
constexpr const char* redoDescription = "Redo last undone action (Ctrl+Y).";
#endif

// Fixed bytes, "status" before "message": never rebuilt from a dictionary.
constexpr std::string_view consolidateText =
    R"({"status":"partial","message":"Consolidation is not directly available via the Ableton API. Set the loop brace with set_loop to the desired range, then press )" MELKO_CONSOLIDATE_KEYS
    R"( in Ableton to consolidate."})";
// The key text lands inside a JSON string without any escaping, so a quote or backslash in one of
// the key macros would break the answer.
constexpr std::string_view duplicateTimeText =
    R"({"status":"partial","message":"duplicate_time is not directly available in the Ableton API. To duplicate a time range: 1) Set the loop brace with set_loop, 2) Use )" MELKO_DUPLICATE_KEYS
    R"( in Arrangement View. Alternatively, use duplicate_clip_to_arrangement for individual clips."})";
constexpr std::string_view deleteTimeText =
    R"({"status":"partial","message":"delete_time is not directly available in the Ableton API. To delete a time range: 1) Select the range in Arrangement View, 2) Use )" MELKO_DELETE_KEYS
    R"(. You can use set_loop to define the range first."})";

#undef MELKO_CONSOLIDATE_KEYS
#undef MELKO_DUPLICATE_KEYS
#undef MELKO_DELETE_KEYS

// Takes the argument object only because handlers share this signature; it is left unnamed and
// unread.
QCoro::Task<std::string> undo(std::shared_ptr<const ToolContext> context, Json) {
    co_return co_await ToolRegistry::sendAndFormat(context->client, "undo");
}

QCoro::Task<std::string> redo(std::shared_ptr<const ToolContext> context, Json) {
    co_return co_await ToolRegistry::sendAndFormat(context->client, "redo");
}

// Reads and checks its arguments before the single command is sent, so a refused action never
// reaches Live.
QCoro::Task<std::string> clipActive(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, Use::change);
    const std::int64_t clipIndex = ToolRegistry::requireIndex(args, "clip_index", "clip", Use::change);
    // Left out, the clip index refers to a Session slot, as the schema's default says.
    const bool arrangement = ToolRegistry::optionalBool(args, "is_arrangement").value_or(false);
    if (action != "activate" && action != "deactivate")
        throw ToolError::invalidParameter("action", "must be 'activate' or 'deactivate'");
    // Relies on the check above: whatever is not "activate" is taken as "deactivate", so without
    // it a misspelt action would deactivate the clip.
    const std::string command = action == "activate" ? "activate_clip" : "deactivate_clip";
    // Starts from the track fields the resolver produced and adds the clip's own, as the two tools
    // below do.
    Json params = track.params();
    params["clip_index"] = clipIndex;
    params["is_arrangement"] = arrangement;
    co_return co_await ToolRegistry::sendAndFormat(context->client, command, params);
}

// Fills in the defaults itself and sends every field each time, so the command does not depend on
// which arguments the caller left out.
QCoro::Task<std::string> quantizeClip(std::shared_ptr<const ToolContext> context, Json args) {
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, Use::change);
    Json params = track.params();
    params["clip_index"] = ToolRegistry::requireIndex(args, "clip_index", "clip", Use::change);
    // This default and the strength's repeat those named in the schema texts in registerEditTools;
    // change both places together.
    params["quantize_amount"] = ToolRegistry::optionalInt(args, "quantize_amount").value_or(9);
    params["strength"] = ToolRegistry::optionalDouble(args, "strength").value_or(1.0);
    params["is_arrangement"] = ToolRegistry::optionalBool(args, "is_arrangement").value_or(false);
    co_return co_await ToolRegistry::sendAndFormat(context->client, "quantize_clip", params);
}

// Sends no is_arrangement field, unlike the two tools above; the schema describes clip_index as an
// arrangement clip.
QCoro::Task<std::string> splitClip(std::shared_ptr<const ToolContext> context, Json args) {
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, Use::change);
    Json params = track.params();
    params["clip_index"] = ToolRegistry::requireIndex(args, "clip_index", "clip", Use::change);
    const std::optional<double> splitTime = ToolRegistry::optionalDouble(args, "split_time");
    // Tests for presence, not for zero, so 0 is accepted as a time. The dereference below relies
    // on refuseRequired not returning.
    if (!splitTime) ToolRegistry::refuseRequired(args, "split_time", "must be a time in beats");
    params["split_time"] = *splitTime;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "split_clip", params);
}

// Sends a command and passes on the reply, although its description says "instructions"; the tools
// that answer with a fixed text go through `instructions` instead.
QCoro::Task<std::string> freezeTrack(std::shared_ptr<const ToolContext> context, Json args) {
    const Json params = ToolRegistry::resolveTrackType(args, Use::change).params();
    co_return co_await ToolRegistry::sendAndFormat(context->client, "freeze_track", params);
}

// A tool that only answers with its fixed steps: it needs neither Live nor the registry.
ToolHandler instructions(std::string_view text) {
    // Captures only a view, so the text must live as long as the handler; the constants above do.
    // The lambda is a coroutine, and its captures stay in the closure rather than in the coroutine
    // frame: a co_await placed before `text` is read would need the closure to outlive the
    // suspension.
    return [text](Json) -> QCoro::Task<std::string> { co_return std::string(text); };
}

// `required`: false for the instructions, which read no argument and answer the
// same without one; the schema says what the handler needs.
std::vector<ToolParam> trackIndexOnly(bool required = true) {
    // Freezing uses the default, as its handler resolves a track; the consolidate instructions
    // pass false.
    return {{"track_index", "integer", "0=Master, 1+=tracks", required}};
}

// Both callers pass false, since the duplicate and delete instructions answer without reading the
// range.
std::vector<ToolParam> timeRange(bool required) {
    return {{"start_time", "number", "Start of the time range in beats", required},
            {"end_time", "number", "End of the time range in beats", required}};
}

}  // namespace

// Ties each name and schema to its handler. Handlers that need the connection go through
// registry.handler, which supplies the context; the fixed texts are registered as they are.
void registerEditTools(ToolRegistry& registry, const ToolContext&) {
    // The track resolver also reads "track_type" and sends the track it names.
    const std::vector<std::string> trackType{"track_type"};
    // Undo and redo are in the "core" group and take no parameters, while the tools after them are
    // in "edit".
    registry.registerTool({"undo", undoDescription, "core", {}, registry.handler(undo)});
    registry.registerTool({"redo", redoDescription, "core", {}, registry.handler(redo)});
    registry.registerTool(
        {"clip_active",
         "Activate/deactivate (unmute/mute) a clip.",
         "edit",
         {{"action", "string", "'activate' or 'deactivate'", true, std::vector<std::string>{"activate", "deactivate"}},
          {"track_index", "integer", "0=Master, 1+=tracks", true},
          {"clip_index", "integer", "Clip slot (Session) or arrangement clip index", true},
          {"is_arrangement", "boolean", "true = Arrangement View clip, false = Session View (default: false)"}},
         registry.handler(clipActive),
         trackType});
    // Passes `trackType` last, as do the other tools whose handlers call resolveTrackType. A new
    // tool that resolves a track needs it as well.
    registry.registerTool({"quantize_clip",
                           "Quantize MIDI notes to grid.",
                           "edit",
                           {{"track_index", "integer", "0=Master, 1+=tracks", true},
                            {"clip_index", "integer", "Clip slot (Session) or arrangement clip index", true},
                            {"quantize_amount", "integer", "Grid value (default 9 = 1/8 note)"},
                            {"strength", "number", "Strength 0.0-1.0 (default 1.0)"},
                            {"is_arrangement", "boolean", "true = Arrangement clip (default: false)"}},
                           registry.handler(quantizeClip),
                           trackType});
    // All three arguments are required because the handler has no default for any of them.
    registry.registerTool({"split_clip",
                           "Split arrangement clip at a beat position.",
                           "edit",
                           {{"track_index", "integer", "0=Master, 1+=tracks", true},
                            {"clip_index", "integer", "Arrangement clip index (0=first clip)", true},
                            {"split_time", "number", "Beat position to split at", true}},
                           registry.handler(splitClip),
                           trackType});
    // Leaves out `trackType`, since its handler ignores the arguments and resolves no track.
    registry.registerTool({"consolidate_clips", "Consolidate clips (manual instructions).", "edit",
                           trackIndexOnly(false), instructions(consolidateText)});
    // Requires the track, unlike the instruction tools around it, because its handler resolves one
    // and sends it on.
    registry.registerTool({"freeze_track", "Freeze track to reduce CPU (instructions).", "edit", trackIndexOnly(),
                           registry.handler(freezeTrack), trackType});
    registry.registerTool({"duplicate_time", "Duplicate time range (instructions).", "edit", timeRange(false),
                           instructions(duplicateTimeText)});
    // Only answers with its steps and deletes nothing itself; the range in the schema has no
    // effect on the answer.
    registry.registerTool(
        {"delete_time", "Delete time range (instructions).", "edit", timeRange(false), instructions(deleteTimeText)});
}

}  // namespace melko
