/*
 * Turns table rows into registered tools that share one coroutine. A call looks up its action in
 * the row, lets that entry build the command and parameters from the arguments, and sends the
 * result on the context's client. An unknown action or a missing value throws before anything is
 * sent.
 */
#include "Tools/Transport/ActionTools.h"

#include <memory>

#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

QCoro::Task<std::string> runAction(std::shared_ptr<const ActionTool> tool, std::shared_ptr<const ToolContext> context,
                                   Json args) {
    const std::string action = ToolRegistry::requireString(args, "action");
    const ToolAction* chosen = nullptr;
    for (const ToolAction& candidate : tool->actions) {
        // There is no break, so if a row held the same action twice the later entry would win.
        if (candidate.action == action) chosen = &candidate;
    }
    if (!chosen) throw ToolError::invalidParameter("action", tool->invalidAction);
    ActionRequest request = chosen->request(args);
    co_return co_await ToolRegistry::sendAndFormat(context->client, std::move(request.first),
                                                   std::move(request.second));
}

}  // namespace

void registerActionTools(ToolRegistry& registry, std::vector<ActionTool> tools) {
    for (ActionTool& row : tools) {
        // The row moves into shared ownership because the handler outlives this loop, and a
        // running call keeps its own reference across the await.
        auto tool = std::make_shared<const ActionTool>(std::move(row));
        registry.registerTool({tool->name, tool->description, tool->category, tool->parameters,
                               registry.handler([tool](std::shared_ptr<const ToolContext> context, Json args) {
                                   return runAction(tool, std::move(context), std::move(args));
                               })});
    }
}

bool requiredBool(const Json& args, const char* name) {
    if (auto value = ToolRegistry::optionalBool(args, name)) return *value;
    ToolRegistry::refuseRequired(args, name, "must be true or false");
}

double requiredDouble(const Json& args, const char* name) {
    if (auto value = ToolRegistry::optionalDouble(args, name)) return *value;
    ToolRegistry::refuseRequired(args, name, "must be a number");
}

}  // namespace melko
