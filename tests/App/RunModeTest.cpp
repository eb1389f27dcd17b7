#include <gtest/gtest.h>

#include "App/RunMode.h"

using namespace melko;

TEST(RunMode, DispatchOrderAndExactFlags) {
    struct Case {
        QStringList args;
        RunMode expected;
    };
    const QString program = "/Applications/Melko.app/Contents/MacOS/Melko";
    const Case cases[] = {
        {{program}, RunMode::windowed},
        {{program, "--mcp"}, RunMode::mcpServer},
        {{program, "x", "--mcp", "y"}, RunMode::mcpServer},
        {{program, "--mcp", "--melko-automation-applescript-worker"}, RunMode::appleScriptWorker},
        {{program, "--test-enable-all", "--melko-automation-applescript-worker"}, RunMode::appleScriptWorker},
        {{program, "--test-enable-all", "--test-enable-vst3"}, RunMode::automationVst3},
        {{program, "--test-enable-vst3", "--test-enable-all"}, RunMode::automationVst3},
        {{program, "--test-enable-all"}, RunMode::automationAll},
        {{program, "--mcp", "--test-enable-vst3"}, RunMode::automationVst3},
        {{program, "--MCP"}, RunMode::windowed},
        {{program, "-mcp"}, RunMode::windowed},
        {{program, "--mcp=1"}, RunMode::windowed},
        {{program, "--eject-installer-volume", "/Volumes/Melko"}, RunMode::windowed},
    };
    for (const auto& c : cases) EXPECT_EQ(pickRunMode(c.args), c.expected) << c.args.join(' ').toStdString();
}

TEST(RunMode, ProgramPathIsAnArgumentLikeAnyOther) {
    // The list includes the program path; a program named like a flag still counts.
    EXPECT_EQ(pickRunMode({"--mcp"}), RunMode::mcpServer);
}
