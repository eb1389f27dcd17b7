/*
 * Turns the command line into the one mode the process runs in, and holds the option table and
 * help text that go with it. The mode tests look only at the arguments before the end of the
 * options, and that end is found with the same option table the file returns to callers. The
 * functions keep no state, so they can be called in any order and give the same answer for the
 * same arguments.
 */
#include "App/RunMode.h"

#include "Platform/Automation/AutomationAppleScriptWorker.h"
#include "Platform/InstallerVolumeEjector.h"

namespace melko {

namespace {

// The arguments before the end of the options: a Live Set named "--mcp" after "--" picks no mode.
QStringList optionArguments(const QStringList& arguments) {
    return arguments.first(endOfOptions(arguments, commandLineOptions()));
}

}  // namespace

// With neither flag among the options the result is empty, which pickRunMode() reads as "go on to
// the next rule".
std::optional<AutomationMode> automationMode(const QStringList& arguments) {
    const QStringList options = optionArguments(arguments);
    if (options.contains(QStringLiteral("--test-enable-vst3"))) return AutomationMode::vst3;
    if (options.contains(QStringLiteral("--test-enable-all"))) return AutomationMode::all;
    return std::nullopt;
}

RunMode pickRunMode(const QStringList& arguments) {
    const QStringList options = optionArguments(arguments);
    if (options.contains(QStringLiteral("--melko-automation-applescript-worker"))) return RunMode::appleScriptWorker;
    // The automation test comes before the one for "--mcp", so "Melko --mcp --test-enable-all"
    // gives automationAll, while "Melko -- --mcp" matches no rule and ends as windowed.
    if (auto mode = automationMode(options))
        return *mode == AutomationMode::vst3 ? RunMode::automationVst3 : RunMode::automationAll;
    if (options.contains(QStringLiteral("--mcp"))) return RunMode::mcpServer;
    return RunMode::windowed;
}

const char* runModeName(RunMode mode) {
    // There is no default case, so compilers that check switches over enumerations can warn when a
    // new mode has no name here. The return after the switch covers a value outside the
    // enumerators.
    switch (mode) {
    case RunMode::appleScriptWorker: return "The AppleScript worker";
    case RunMode::automationVst3: return "The headless setup automation (vst3)";
    case RunMode::automationAll: return "The headless setup automation (all)";
    case RunMode::mcpServer: return "The MCP server";
    case RunMode::windowed: return "The windowed application";
    }
    return "This mode";
}

CommandLineOptions commandLineOptions() {
    // The first group holds flags that stand alone, the second the flag followed by a value. A new
    // mode flag needs an entry here as well as its test above.
    return {{QStringLiteral("--mcp"), QStringLiteral("--test-enable-vst3"), QStringLiteral("--test-enable-all"),
             QLatin1String(AutomationAppleScriptWorker::flag)},
            {QLatin1String(InstallerVolumeEjector::flag)}};
}

QString usageText() {
    // This text is written by hand, not built from commandLineOptions(), so a changed option must
    // be changed here too. The worker's flag is left out because users do not pass it.
    return QStringLiteral("Usage: Melko [options] [Live Set...]\n"
                          "\n"
                          "Without options Melko opens its window (it needs a display) and the Live Sets\n"
                          "given. One copy runs per home folder: when it already runs, it opens them (or\n"
                          "comes forward) instead, and this start ends. Named Live Sets that do not exist\n"
                          "are reported; when they were all it was given, Melko exits with status 1.\n"
                          "\n"
                          "Options:\n"
                          "  --mcp               Serve MCP (JSON-RPC 2.0, one message a line) on standard\n"
                          "                      input and output until the input ends; no window.\n"
                          "  --test-enable-vst3  Run the setup steps that switch on the analyzer's VST3\n"
                          "                      plug-in in Live's settings, without a window.\n"
                          "  --test-enable-all   Run the whole setup automation without a window.\n"
                          "  --eject-installer-volume <path>\n"
                          "                      Eject the installer disk mounted at <path> once started.\n"
                          "  -h, --help          Show this text and exit.\n"
                          "  --                  End the options: what follows is a Live Set, however it\n"
                          "                      is spelled (\"Melko -- -x.als\").\n"
                          "\n"
                          "Qt's own options (-platform <name>, -display <display>, ...) are taken too.\n");
}

}  // namespace melko
