// The view tools: Live's panels and the Arrangement/Session switch, the session's
// automation recording mode, and the fold state of group tracks. Each call is one
// remote-script command whose reply is passed on.

#include <array>
#include <string_view>
#include <utility>

#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Maps each target word to its command. The same words also stand in toggleView's refusal text and
// in the schema and description in registerViewTools, so a new entry has to be added there too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> toggleCommands = {{
    {"clip", "toggle_clip_view"},
    {"device", "toggle_device_view"},
    {"browser", "toggle_browser"},
    {"mixer", "toggle_mixer"},
    {"arrangement_session", "toggle_arrangement_session"},
}};

// Looks the target up by exact text and sends the paired command without parameters. It is a plain
// flip: the caller can't ask for shown or hidden.
QCoro::Task<std::string> toggleView(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string target = ToolRegistry::requireString(args, "target");
    for (const auto& [name, command] : toggleCommands) {
        if (target == name) co_return co_await ToolRegistry::sendAndFormat(context->client, std::string(command));
    }
    // Reached only when the loop has found no match, so nothing has been sent.
    throw ToolError::invalidParameter("target",
                                      "must be 'clip', 'device', 'browser', 'mixer', or 'arrangement_session'");
}

// Reading and writing are two separate commands here, so the action word itself is not sent.
// "enabled" is looked at only for "set"; a "get" that carries it ignores it.
QCoro::Task<std::string> automationMode(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    if (action == "get") co_return co_await ToolRegistry::sendAndFormat(context->client, "get_automation_mode");
    if (action != "set") throw ToolError::invalidParameter("action", "must be 'get' or 'set'");
    const std::optional<bool> enabled = ToolRegistry::optionalBool(args, "enabled");
    // This has to throw, since the next line dereferences the optional without another test.
    if (!enabled) ToolRegistry::refuseRequired(args, "enabled", "must be true or false");
    Json params = {{"enabled", *enabled}};
    co_return co_await ToolRegistry::sendAndFormat(context->client, "set_automation_mode", std::move(params));
}

// Checks the track before the action word: a call with both wrong is refused for its track. An
// unknown action still ends before any command is sent.
QCoro::Task<std::string> foldTrack(std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    // Called only for its exception when the index is missing. The index that is sent comes from
    // resolveTrackType.
    ToolRegistry::requireInt(args, "track_index");
    // Only "set" asks for the track as something to change; any other word, known or not, is
    // resolved as a read and sorted out below.
    const auto use = action == "set" ? ToolRegistry::TrackUse::change : ToolRegistry::TrackUse::read;
    const ToolRegistry::ResolvedTrack track = ToolRegistry::resolveTrackType(args, use);
    Json params = {{"track_index", track.trackIndex}, {"track_type", track.trackType}};
    // Leaves before "fold" is read, so a "get" never passes it on.
    if (action == "get") co_return co_await ToolRegistry::sendAndFormat(context->client, "get_fold_track", params);
    if (action != "set") throw ToolError::invalidParameter("action", "must be 'get' or 'set'");
    // Without "fold" the script toggles the group.
    if (const std::optional<bool> fold = ToolRegistry::optionalBool(args, "fold")) params["fold"] = *fold;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "fold_track", std::move(params));
}

}  // namespace

// Each tool's schema repeats what its handler enforces, such as "enabled" being listed as optional
// because only "set" needs it. A changed rule has to be edited in both places.
void registerViewTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool({"toggle_view",
                           "Toggle a UI panel's visibility, or switch between Arrangement and Session view. target: "
                           "'clip', 'device', 'browser', 'mixer', or 'arrangement_session'.",
                           "view",
                           {{"target", "string", "Which view to toggle", true,
                             std::vector<std::string>{"clip", "device", "browser", "mixer", "arrangement_session"}}},
                           registry.handler(toggleView)});
    registry.registerTool({"automation_mode",
                           "Get or set session automation recording mode.",
                           "view",
                           {{"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
                            {"enabled", "boolean", "Required for 'set'", false, std::nullopt}},
                           registry.handler(automationMode)});
    registry.registerTool(
        {"fold_track",
         "Get or set fold state of a group track (fold/unfold to show/hide children).",
         "view",
         {{"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
          {"track_index", "integer", "Track index (1-based for regular tracks)", true, std::nullopt},
          {"track_type", "string", "Track type", false, std::vector<std::string>{"track"}},
          {"fold", "boolean", "true=fold, false=unfold, omit=toggle. Only for 'set'", false, std::nullopt}},
         registry.handler(foldTrack)});
}

}  // namespace melko
