#include "App/RunMode.h"

namespace melko {

std::optional<AutomationMode> automationMode(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--test-enable-vst3"))) return AutomationMode::vst3;
    if (arguments.contains(QStringLiteral("--test-enable-all"))) return AutomationMode::all;
    return std::nullopt;
}

RunMode pickRunMode(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--melko-automation-applescript-worker"))) return RunMode::appleScriptWorker;
    if (auto mode = automationMode(arguments))
        return *mode == AutomationMode::vst3 ? RunMode::automationVst3 : RunMode::automationAll;
    if (arguments.contains(QStringLiteral("--mcp"))) return RunMode::mcpServer;
    return RunMode::windowed;
}

const char* runModeName(RunMode mode) {
    switch (mode) {
    case RunMode::appleScriptWorker: return "The AppleScript worker";
    case RunMode::automationVst3: return "The headless setup automation (vst3)";
    case RunMode::automationAll: return "The headless setup automation (all)";
    case RunMode::mcpServer: return "The MCP server";
    case RunMode::windowed: return "The windowed application";
    }
    return "This mode";
}

}  // namespace melko
