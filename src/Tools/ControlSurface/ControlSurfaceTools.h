#pragma once
// What the control-surface family offers besides its tools
// (enable_melko_remote_script, disable_melko_remote_script): running one
// AppleScript and reporting it as the tools do.

#include <memory>
#include <string>

#include <QCoroTask>

namespace melko {

class ScriptRunner;

class ControlSurfaceTools {
public:
    // Runs the script through `runner` (the platform's runner when null); never
    // throws. The text the tools report: the output, "OK" for none, or
    // "AppleScript error: ..." for a script that failed or could not start.
    static QCoro::Task<std::string> runAppleScript(std::shared_ptr<ScriptRunner> runner, std::string source);
};

}  // namespace melko
