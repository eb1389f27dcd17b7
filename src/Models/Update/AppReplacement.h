#pragma once
// Swapping the running application's bundle for a verified new one: a bash
// script copies the new bundle beside the old one, checks the copy against the
// key in the running bundle, moves the old one aside and the copy into place,
// and rolls a half-done swap back on any failure. It runs with the user's
// rights, and again through the administrator prompt only where the user cannot
// write the folder that holds the application. The new copy is its owner's to
// replace and remove, whatever the modes the archive gave its folders.

#include <memory>
#include <string>

#include <QCoroTask>
#include <QStringList>

namespace melko {

class PrivilegedRunner;

namespace AppReplacement {

// The script's status when the staged copy fails its check: no retry can help.
constexpr int stagedCopyRejectedStatus = 86;
// The new copy is in place, but the old one set aside could not be removed.
constexpr int backupLeftStatus = 87;
// The folder that holds the application cannot be written by this user: only then
// is the script run again with administrator rights.
constexpr int needsRightsStatus = 88;

struct Paths {
    std::string source;       // the verified bundle
    std::string destination;  // the running bundle, e.g. ~/Applications/Melko.app
    std::string staging;      // "<parent>/.<name>-update-<token>.app"
    std::string backup;       // "<parent>/.<name>-backup-<token>.app"
    std::string publicKey;    // the key file the staged copy is checked against

    // Staging and backup beside the destination, under one fresh token
    // ("<pid>-<UUID>").
    static Paths make(std::string source, std::string destination, std::string publicKey);
};

// The script text, lines joined by "\n" without a final one. Without
// `verifySignature` the two check lines are left out.
std::string script(const Paths& paths, bool verifySignature);

struct Options {
    // The unprivileged run's interpreter and its leading arguments.
    QStringList bash = {QStringLiteral("/bin/bash")};
};

// The script's exit status under `bash -c`; -1 when it could not run.
QCoro::Task<int> runBashScript(std::string text, Options options);

// Runs the script unprivileged, then, only when its folder is closed to the user,
// through the privileged runner. An old copy that stays behind is named in the log,
// the update succeeding all the same. Throws UpdateError signatureRejected,
// userCancelled (the prompt was dismissed) or installFailed with what went wrong
// (the runner's message after a privileged run).
QCoro::Task<void> replaceApp(Paths paths, std::shared_ptr<PrivilegedRunner> runner, Options options);

}  // namespace AppReplacement

}  // namespace melko
