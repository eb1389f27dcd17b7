// The meta tools: get_version alone.

#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

QCoro::Task<std::string> versionText(std::string version) {
    co_return version;
}

void registerVersionTool(ToolRegistry& registry, const ToolContext& context) {
    // The version is taken now; the tool answers it as bare text, not JSON.
    registry.registerTool({"get_version", "Get Melko server version.", "core", {}, [version = context.version](Json) {
                               return versionText(version);
                           }});
}

}  // namespace

void registerMetaTools(ToolRegistry& registry, const ToolContext& context) {
    registerVersionTool(registry, context);
}

}  // namespace melko
