#pragma once
// Tools whose one "action" argument picks the command they send: a table row per
// tool, one handler for all. The transport family's get-or-set tools use it, and
// the arrangement family's overdub switch.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/Json.h"
#include "Tools/ToolDef.h"

namespace melko {

class ToolRegistry;

// What one action sends: the command and its parameters (none: no dictionary at all).
using ActionRequest = std::pair<std::string, std::optional<Json>>;

struct ToolAction {
    std::string action;  // compared exactly
    // Reads the values the action needs from the call's arguments; throws
    // ToolError::missingParameter for a missing one.
    std::function<ActionRequest(const Json& args)> request;
};

struct ActionTool {
    std::string name;
    std::string description;
    std::string category;
    std::vector<ToolParam> parameters;
    std::vector<ToolAction> actions;
    std::string invalidAction;  // e.g. "must be 'get' or 'set'"
};

// Registers each row: "action" is required text; an action not in the row fails with
// ToolError::invalidParameter("action", invalidAction); the request goes through
// sendAndFormat on the context's Ableton transport.
void registerActionTools(ToolRegistry& registry, std::vector<ActionTool> tools);

// The value readers for "set": the argument, or ToolError::missingParameter(name).
bool requiredBool(const Json& args, const char* name);
double requiredDouble(const Json& args, const char* name);

}  // namespace melko
