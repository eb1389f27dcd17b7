#pragma once
// The executable's run modes, picked once from the command line.

#include <optional>

#include <QStringList>

#include "Support/CommandLine.h"

namespace melko {

enum class RunMode { appleScriptWorker, automationVst3, automationAll, mcpServer, windowed };

// Flags count only as whole, exact arguments, at any position before the end of
// the options ("--"); the first rule that matches decides: worker, then automation
// ("--test-enable-vst3" wins over "--test-enable-all"), then MCP, else the
// windowed application.
RunMode pickRunMode(const QStringList& arguments);

// The automation mode alone, as the automation command line reads it.
enum class AutomationMode { vst3, all };
std::optional<AutomationMode> automationMode(const QStringList& arguments);

const char* runModeName(RunMode mode);

// Every option the executable takes: the mode flags (the worker's too, which only
// Melko itself passes) and the installer's volume with its path.
CommandLineOptions commandLineOptions();
// What "Melko --help" prints.
QString usageText();

// What the windowed application says, on one line, when it cannot reach a display.
inline constexpr const char* windowedNeedsDisplayMessage =
    "Melko needs a display for its window: run it under X11 (DISPLAY) or with QT_QPA_PLATFORM=offscreen, "
    "or start it with --mcp to serve MCP without one.";

}  // namespace melko
