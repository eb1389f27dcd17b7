/*
 * Tables of command lines, each paired with the answer it must get, pin down two separate
 * functions: pickRunMode chooses a mode, and checkCommandLine decides whether to run, print help
 * or reject an option. Both take the full argument list, program path included, and must agree on
 * where the options end. They differ on misspelt flags: pickRunMode falls back to windowed for
 * "--MCP", while checkCommandLine reports it as unknown. A new flag therefore usually needs rows
 * in both tables.
 */
#include <gtest/gtest.h>

#include "App/RunMode.h"

using namespace melko;

TEST(RunMode, DispatchOrderAndExactFlags) {
    struct Case {
        QStringList args;
        RunMode expected;
    };
    const QString program = "/Applications/Melko.app/Contents/MacOS/Melko";
    // Rank decides between mode flags, not position: "--test-enable-vst3" wins over
    // "--test-enable-all" in either order, and the AppleScript worker wins over "--mcp" though it
    // comes last. In the last row "--" is the value of "--eject-installer-volume", so it does not
    // end the options and the "--mcp" after it still counts.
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
        // "--" ends the options: what follows is a Live Set, whatever it is named.
        {{program, "--", "--mcp"}, RunMode::windowed},
        {{program, "--", "--melko-automation-applescript-worker", "--test-enable-all"}, RunMode::windowed},
        {{program, "--mcp", "--", "--test-enable-vst3"}, RunMode::mcpServer},
        {{program, "--eject-installer-volume", "--", "--mcp"}, RunMode::mcpServer},
    };
    for (const auto& c : cases) EXPECT_EQ(pickRunMode(c.args), c.expected) << c.args.join(' ').toStdString();
}

TEST(RunMode, ProgramPathIsAnArgumentLikeAnyOther) {
    // The list includes the program path; a program named like a flag still counts.
    EXPECT_EQ(pickRunMode({"--mcp"}), RunMode::mcpServer);
}

// What the executable answers before it starts a mode: --help anywhere before the
// "--" that ends the options (not as the installer volume's value), and an option
// that is neither its own nor Qt's. Paths, and whatever follows that "--", are Live
// Sets; Qt's options (with their values) are Qt's.
TEST(RunMode, TheCommandLineItAnswers) {
    using Outcome = CommandLineCheck::Outcome;
    const QString program = "/Applications/Melko.app/Contents/MacOS/Melko";
    // Help wins over an unknown option even when it comes later, as in "--bogus --help"; among
    // several unknown options the first is reported, so "--verbose" and not "--later". An option
    // that takes a value consumes the next argument whatever it looks like: "-50+0+0" belongs to
    // "-qwindowgeometry", and "-display" swallows "--", which leaves "-x.als" to be read as an
    // option.
    const struct {
        QStringList args;
        Outcome outcome;
        // Empty, never null, when no option is to be reported, because it is compared with a
        // std::string below.
        const char* unknown;
    } cases[] = {
        {{program}, Outcome::run, ""},
        {{program, "--mcp"}, Outcome::run, ""},
        {{program, "--test-enable-vst3", "--test-enable-all"}, Outcome::run, ""},
        {{program, "--melko-automation-applescript-worker"}, Outcome::run, ""},
        {{program, "--eject-installer-volume", "/Volumes/Melko", "song.als", "../Other Set.als"}, Outcome::run, ""},
        {{program, "--eject-installer-volume", "--help"}, Outcome::run, ""},
        {{program, "-platform", "offscreen", "-display", ":3", "--platform", "xcb", "-style=fusion", "-reverse",
          "-qwindowgeometry", "-50+0+0", "-qmljsdebugger=port:1"},
         Outcome::run,
         ""},
        {{program, "--help"}, Outcome::help, ""},
        {{program, "song.als", "-h"}, Outcome::help, ""},
        {{program, "--mcp", "--bogus", "--help"}, Outcome::help, ""},
        {{program, "--bogus"}, Outcome::unknownOption, "--bogus"},
        {{program, "--MCP"}, Outcome::unknownOption, "--MCP"},
        {{program, "-mcp"}, Outcome::unknownOption, "-mcp"},
        {{program, "--mcp=1"}, Outcome::unknownOption, "--mcp=1"},
        {{program, "song.als", "-"}, Outcome::unknownOption, "-"},
        {{program, "--test-enable-all", "--verbose", "--later"}, Outcome::unknownOption, "--verbose"},
        {{program, "--", "-x.als"}, Outcome::run, ""},
        {{program, "song.als", "--", "--help", "-h", "--", "-"}, Outcome::run, ""},
        {{program, "--bogus", "--", "-x.als"}, Outcome::unknownOption, "--bogus"},
        {{program, "-h", "--", "-x.als"}, Outcome::help, ""},
        {{program, "--eject-installer-volume", "--", "--bogus"}, Outcome::unknownOption, "--bogus"},
        {{program, "-display", "--", "-x.als"}, Outcome::unknownOption, "-x.als"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLineCheck check = checkCommandLine(c.args, commandLineOptions());
        EXPECT_EQ(check.outcome, c.outcome);
        // Checked for every outcome, so a help answer must leave the option empty even if an
        // unknown one came before it.
        EXPECT_EQ(check.option.toStdString(), c.unknown);
    }
    // Only the first line is fixed, so the text below it can change freely.
    EXPECT_TRUE(usageText().startsWith("Usage: Melko [options] [Live Set...]\n"));
}
