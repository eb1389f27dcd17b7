// Melko's entry point: one look at the command line picks exactly one run mode.

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QStringList>

#include "App/RunMode.h"
#include "MCP/McpProcessMode.h"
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

}  // namespace

int main(int argc, char** argv) {
    const melko::RunMode mode = melko::pickRunMode(processArguments(argc, argv));
    switch (mode) {
    case melko::RunMode::appleScriptWorker:
    case melko::RunMode::automationVst3:
    case melko::RunMode::automationAll:
    case melko::RunMode::windowed: return notAvailable(mode);
    case melko::RunMode::mcpServer: return melko::runMcpProcessMode(argc, argv);
    }
    return 1;
}
