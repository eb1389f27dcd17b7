// Melko's entry point: one look at the command line picks exactly one run mode.

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "App/AbletonAutomationCLI.h"
#include "App/RunMode.h"
#include "MCP/McpProcessMode.h"
#include "Platform/Automation/AutomationAppleScriptWorker.h"
#include "Platform/Workspace.h"
#include "Support/Log.h"

namespace {

QStringList processArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int notAvailable(melko::RunMode mode) {
    std::fprintf(stderr, "%s is not available in this build\n", melko::runModeName(mode));
    return 1;
}

QCoro::Task<void> runAutomation(melko::AutomationMode mode, int* status) {
    *status = co_await melko::AbletonAutomationCLI::run(mode);
    QCoreApplication::exit(*status);
}

// The setup automation without screens, on an event loop of its own.
int runHeadlessAutomation(int argc, char** argv, melko::AutomationMode mode) {
    QCoreApplication app(argc, argv);
    melko::installStderrLogHandler();
    melko::SystemWorkspace::noteActivated();
    int status = 1;
    QTimer::singleShot(0, &app, [mode, &status] { runAutomation(mode, &status); });
    app.exec();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const QStringList arguments = processArguments(argc, argv);
    const melko::RunMode mode = melko::pickRunMode(arguments);
    switch (mode) {
    case melko::RunMode::appleScriptWorker: return melko::AutomationAppleScriptWorker::runFromStandardInput();
    case melko::RunMode::automationVst3: return runHeadlessAutomation(argc, argv, melko::AutomationMode::vst3);
    case melko::RunMode::automationAll: return runHeadlessAutomation(argc, argv, melko::AutomationMode::all);
    case melko::RunMode::windowed: return notAvailable(mode);
    case melko::RunMode::mcpServer: return melko::runMcpProcessMode(argc, argv);
    }
    return 1;
}
