#pragma once
// Shell scripts run as administrator. The script travels as one argument to
// bash (never re-parsed by another shell): `pkexec /bin/bash -c <text>`, or
// /bin/bash directly when already root. Scripts run one at a time per process,
// whichever runner starts them: two root scripts on one folder corrupt it.

#include <optional>
#include <string>

#include <QCoroTask>

namespace melko {

class PrivilegedRunner {
public:
    virtual ~PrivilegedRunner() = default;

    // "#!/bin/bash", "exec 2>&1", "set -euo pipefail": stop at the first failing
    // line, errors merged into the output.
    static const char* const prologue;

    // A value as one single-quoted shell word.
    static std::string quote(const std::string& value);

    // Runs prologue + script + "\n" with administrator rights. Throws
    // InstallerError::installFailed: "Installation cancelled by user." when the
    // prompt was dismissed, else the script's output ("Authorization failed" when empty).
    QCoro::Task<void> runShellScript(std::string script);

    struct Outcome {
        bool succeeded = false;
        bool cancelled = false;  // the user dismissed the prompt
        std::string output;      // what the script (or the prompt) printed
    };
    // The same run, reported instead of thrown: callers that must tell a
    // dismissed prompt from a failure without reading texts.
    QCoro::Task<Outcome> attemptShellScript(std::string script);
    // The message runShellScript would carry for a failed outcome.
    static std::string failureMessage(const Outcome& outcome);

    // The program that asks for administrator rights.
    static constexpr const char* defaultLauncher = "/usr/bin/pkexec";
    // What to tell the user when `launcher` could not be started (`startError`):
    // the rights are needed, but nobody could be asked for them.
    static std::string launcherUnavailableMessage(const std::string& launcher, const std::string& startError);

protected:
    virtual QCoro::Task<Outcome> execute(std::string text) = 0;
};

class SystemPrivilegedRunner : public PrivilegedRunner {
public:
    // pkexec's status when the prompt was dismissed.
    static constexpr int dismissedStatus = 126;

    // `launcher` asks for the rights; `elevated` (default: running as root) runs
    // the script directly instead.
    explicit SystemPrivilegedRunner(std::string launcher = defaultLauncher,
                                    std::optional<bool> elevated = std::nullopt);

protected:
    QCoro::Task<Outcome> execute(std::string text) override;

private:
    std::string m_launcher;
    bool m_elevated;
};

}  // namespace melko
