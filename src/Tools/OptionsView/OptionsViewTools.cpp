// The options tools: five global settings of the Live Set, each read with
// get_<tool> and changed with set_<tool>, which carries the one value.

#include <array>
#include <optional>

#include <QtGlobal>

#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The kind decides three things that have to agree: the schema type in schemaType, the reader in
// readValue and the refusal text in option. A new kind needs a branch in each.
enum class ValueKind { integer, number, boolean };

// The name serves both as the tool's name and as the tail of its two commands: draw_mode sends
// get_draw_mode and set_draw_mode.
struct OptionTool {
    const char* name;
    const char* description;
    const char* parameter;  // "value" or "enabled"
    ValueKind kind;
    const char* parameterDescription;
};

// Draw Mode's key: Command on macOS, Control here.
#ifdef Q_OS_MACOS
constexpr const char* drawModeDescription = "Get or set Draw Mode (pencil tool, Cmd+B).";
#else
constexpr const char* drawModeDescription = "Get or set Draw Mode (pencil tool, Ctrl+B).";
#endif

// The registered handlers keep references to these entries, so the table must live as long as the
// program, which namespace scope ensures. A new row becomes a new tool without further code, but
// the array size has to grow with it.
constexpr std::array<OptionTool, 5> optionTools = {{
    {"clip_trigger_quantization", "Get or set clip trigger quantization (0=None, 4=1 Bar, 7=1/4, etc. 0-13).", "value",
     ValueKind::integer, "0-13 (4=1 Bar, 7=1/4, 0=None). Required for 'set'"},
    {"midi_recording_quantization", "Get or set MIDI recording quantization (0=None, 2=1/8, 5=1/16, etc. 0-8).",
     "value", ValueKind::integer, "0-8 (0=None, 2=1/8, 5=1/16). Required for 'set'"},
    {"exclusive_solo", "Get or set exclusive solo mode. When enabled, soloing one track unsolos others.", "enabled",
     ValueKind::boolean, "Required for 'set'"},
    {"groove_amount", "Get or set global groove amount (0.0=straight, 1.0=full swing).", "value", ValueKind::number,
     "0.0-1.0. Required for 'set'"},
    {"draw_mode", drawModeDescription, "enabled", ValueKind::boolean, "Required for 'set'"},
}};

// With no default case, compilers can warn about a kind that was forgotten; the last return only
// serves a value outside the enum.
const char* schemaType(ValueKind kind) {
    switch (kind) {
    case ValueKind::integer: return "integer";
    case ValueKind::number: return "number";
    case ValueKind::boolean: return "boolean";
    }
    return "string";
}

// The value as its reader takes it, or none when absent or unreadable.
std::optional<Json> readValue(const Json& args, const OptionTool& tool) {
    // Each test asks whether a value was read, not whether it is true or nonzero, so false and 0
    // are returned as valid values.
    switch (tool.kind) {
    case ValueKind::integer:
        if (auto v = ToolRegistry::optionalInt(args, tool.parameter)) return Json(*v);
        break;
    case ValueKind::number:
        if (auto v = ToolRegistry::optionalDouble(args, tool.parameter)) return Json(*v);
        break;
    case ValueKind::boolean:
        if (auto v = ToolRegistry::optionalBool(args, tool.parameter)) return Json(*v);
        break;
    }
    return std::nullopt;
}

// The tool is taken by reference because it lives in the static table, while context and args are
// taken by value so that they survive the suspension at the send.
QCoro::Task<std::string> option(const OptionTool& tool, std::shared_ptr<const ToolContext> context, Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    const std::string name = tool.name;
    // A "get" ignores any value sent along, and an action other than the two is rejected before
    // the value is read.
    if (action == "get") co_return co_await ToolRegistry::sendAndFormat(context->client, "get_" + name);
    if (action != "set") throw ToolError::invalidParameter("action", "must be 'get' or 'set'");
    const std::optional<Json> value = readValue(args, tool);
    // The dereference of value below relies on refuseRequired not returning.
    if (!value)
        ToolRegistry::refuseRequired(args, tool.parameter,
                                     tool.kind == ValueKind::integer  ? "must be an integer"
                                     : tool.kind == ValueKind::number ? "must be a number"
                                                                      : "must be true or false");
    Json params = Json::object();
    // The key differs by tool: switching on exclusive_solo sends {"enabled": true}, while
    // groove_amount at half sends {"value": 0.5}.
    params[tool.parameter] = *value;
    co_return co_await ToolRegistry::sendAndFormat(context->client, "set_" + name, std::move(params));
}

}  // namespace

void registerOptionsViewTools(ToolRegistry& registry, const ToolContext&) {
    // The loop variable must stay a reference. The handler captures it by reference, and a copy
    // made for each round would be gone by the time the tool is called.
    for (const OptionTool& tool : optionTools) {
        registry.registerTool(
            {tool.name,
             tool.description,
             "options",
             {{"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
              {tool.parameter, schemaType(tool.kind), tool.parameterDescription, false, std::nullopt}},
             registry.handler([&tool](std::shared_ptr<const ToolContext> context, Json args) {
                 // The lambda is not a coroutine itself; it only returns the task from option, so
                 // a suspended call does not depend on the lambda's captures. The value is
                 // optional in the schema because "get" needs none, and option demands it for
                 // "set".
                 return option(tool, std::move(context), std::move(args));
             })});
    }
}

}  // namespace melko
