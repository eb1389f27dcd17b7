#pragma once
// Runs AppleScript source text. On macOS a child process of osascript, with an
// argument list and a time-out; elsewhere AppleScript does not exist, and the
// runner reports that it could not start the script, as a missing osascript
// would. A scripted runner stands in for both in tests.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

namespace melko {

struct ScriptResult {
    bool launched = false;
    std::string launchError;  // why it did not start, when !launched
    int exitCode = -1;
    std::string output;       // standard output, as the script printed it
    std::string errorOutput;  // standard error
};

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual QCoro::Task<ScriptResult> runAppleScript(std::string source) = 0;
    // Whether scripts can run here at all: false where there is no AppleScript, so
    // a tool can say what the user does instead of reporting a script that failed.
    virtual bool available() const { return true; }
};

// /usr/bin/osascript -e <source>, killed after `timeout`.
class OsascriptRunner : public ScriptRunner {
public:
    explicit OsascriptRunner(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                             std::string program = "/usr/bin/osascript");
    QCoro::Task<ScriptResult> runAppleScript(std::string source) override;

private:
    std::chrono::milliseconds m_timeout;
    std::string m_program;
};

// Where there is no AppleScript: every script fails to start.
class UnavailableScriptRunner : public ScriptRunner {
public:
    static constexpr const char* reason = "Live's windows are not driven from Melko on this platform";
    QCoro::Task<ScriptResult> runAppleScript(std::string source) override;
    bool available() const override { return false; }
};

// Tests: answers every script through a handler and keeps the scripts it was given.
class ScriptedScriptRunner : public ScriptRunner {
public:
    using Handler = std::function<ScriptResult(const std::string& source)>;
    explicit ScriptedScriptRunner(Handler handler);
    QCoro::Task<ScriptResult> runAppleScript(std::string source) override;
    std::vector<std::string> scripts() const;

private:
    Handler m_handler;
    mutable std::mutex m_lock;
    std::vector<std::string> m_scripts;
};

// `text` as the inside of an AppleScript string literal: backslash and double
// quote escaped, so outside text put between the quotes stays one literal.
std::string appleScriptEscaped(std::string_view text);

// OsascriptRunner on macOS, UnavailableScriptRunner elsewhere.
std::shared_ptr<ScriptRunner> makePlatformScriptRunner();

}  // namespace melko
