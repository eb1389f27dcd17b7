// The meta tools: get_version alone.

#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

QCoro::Task<std::string> versionText(std::string version) {
    co_return version;
}

}  // namespace

void ToolRegistry::registerMetaTools() {
    registerVersionTool();
}

void ToolRegistry::registerVersionTool() {
    // The version is taken now; the tool answers it as bare text, not JSON.
    registerTool({"get_version", "Get Melko server version.", "core", {}, [version = m_version](Json) {
                      return versionText(version);
                  }});
}

}  // namespace melko
