#include "Models/Update/AppReplacement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include "Models/Update/UpdateError.h"
#include "Models/Update/UpdateManifest.h"
#include "Platform/Bundles.h"
#include "Platform/PrivilegedRunner.h"
#include "Support/Log.h"
#include "Support/ProcessRunner.h"
#include "Support/UuidText.h"

namespace melko::AppReplacement {

namespace {

std::string q(const std::string& value) {
    return PrivilegedRunner::quote(value);
}

std::string parentOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).path().toStdString();
}

// The last line the script wrote on its standard error, if any.
std::string lastLine(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
}

struct ScriptRun {
    int status = -1;  // -1: it could not run, or did not end by itself
    std::string error;
};

QCoro::Task<ScriptRun> runScript(std::string text, Options options) {
    QStringList arguments = options.bash;
    const QString program = arguments.isEmpty() ? QStringLiteral("/bin/bash") : arguments.takeFirst();
    arguments << QStringLiteral("-c") << QString::fromStdString(text);
    ProcessOptions processOptions;
    processOptions.timeout = std::chrono::minutes(30);  // copying a large bundle to a slow disk
    const ProcessResult result = co_await runProcess(program, arguments, processOptions);
    ScriptRun run;
    if (!result.started || result.crashed || result.timedOut) {
        run.error = result.errorText.toStdString();
        co_return run;
    }
    run.status = result.exitCode;
    run.error = lastLine(result.standardError);
    co_return run;
}

}  // namespace

Paths Paths::make(std::string source, std::string destination, std::string publicKey) {
    const QFileInfo info(QString::fromStdString(destination));
    const std::string parent = info.path().toStdString();
    const std::string name = Bundles::nameWithoutAppExtension(destination);
    const std::string token = std::to_string(QCoreApplication::applicationPid()) + "-" + uuidText(QUuid::createUuid());
    Paths paths;
    paths.source = std::move(source);
    paths.destination = std::move(destination);
    paths.staging = parent + "/." + name + "-update-" + token + ".app";
    paths.backup = parent + "/." + name + "-backup-" + token + ".app";
    paths.publicKey = std::move(publicKey);
    return paths;
}

std::string script(const Paths& paths, bool verifySignature) {
    const std::string manifest = std::string("\"$STAGING/") + UpdateManifest::manifestPath + "\"";
    const std::string signature = std::string("\"$STAGING/") + UpdateManifest::signaturePath + "\"";
    std::vector<std::string> lines = {
        "set -euo pipefail",
        "SOURCE=" + q(paths.source),
        "DESTINATION=" + q(paths.destination),
        "STAGING=" + q(paths.staging),
        "BACKUP=" + q(paths.backup),
        "PARENT=" + q(parentOf(paths.destination)),
        "",
        // Only where the folder itself is closed to this user do rights help.
        "if [[ ! -w \"$PARENT\" || ! -x \"$PARENT\" ]]; then",
        "  exit " + std::to_string(needsRightsStatus),
        "fi",
        // A copy whose folders are read-only (as install media keep them) is this
        // user's all the same: opened up before it is removed.
        "open_up() {",
        "  chmod -R u+rwX \"$1\" 2>/dev/null || true",
        "}",
        "rollback() {",
        "  status=$?",
        "  set +e",
        "  if [[ -e \"$BACKUP\" && ! -e \"$DESTINATION\" ]]; then",
        "    mv \"$BACKUP\" \"$DESTINATION\"",
        "  fi",
        "  open_up \"$STAGING\"",
        "  rm -rf \"$STAGING\"",
        "  if [[ -n \"${HOLD:-}\" ]]; then open_up \"$HOLD\"; rm -rf \"$HOLD\"; fi",
        "  if [[ -e \"$DESTINATION\" && -e \"$BACKUP\" ]]; then",
        "    open_up \"$BACKUP\"",
        "    rm -rf \"$BACKUP\"",
        "  fi",
        "  exit $status",
        "}",
        // Said once, so that the administrator run reports it as its message.
        "staged_copy_rejected() {",
        "  echo " + q(UpdateError::describe(UpdateError::Kind::signatureRejected)),
        "  return " + std::to_string(stagedCopyRejectedStatus),
        "}",
        "trap rollback ERR INT TERM",
        "",
        "if [[ -e \"$BACKUP\" && ! -e \"$DESTINATION\" ]]; then",
        "  mv \"$BACKUP\" \"$DESTINATION\"",
        "fi",
        "if [[ -e \"$DESTINATION\" && -e \"$BACKUP\" ]]; then",
        "  open_up \"$BACKUP\"",
        "  rm -rf \"$BACKUP\"",
        "fi",
        "open_up \"$STAGING\"",
        "rm -rf \"$STAGING\"",
        // The new copy is its owner's to replace and remove, and nobody else's to
        // change, whatever the archive's modes: made inside a folder only its owner
        // enters, so nobody can write into it before its modes are set.
        "HOLD=\"$STAGING.hold\"",
        "rm -rf \"$HOLD\"",
        "mkdir -m 700 \"$HOLD\"",
        "cp -a \"$SOURCE\" \"$HOLD/copy\"",
        "chmod -R u+rwX,go-w \"$HOLD/copy\"",
        "mv \"$HOLD/copy\" \"$STAGING\"",
        "rmdir \"$HOLD\"",
    };
    if (verifySignature) {
        lines.push_back("/usr/bin/openssl pkeyutl -verify -pubin -inkey " + q(paths.publicKey) + " -rawin -in " +
                        manifest + " -sigfile " + signature + " >/dev/null 2>&1 || staged_copy_rejected");
        lines.push_back(std::string("(cd \"$STAGING\" && /usr/bin/sed '1,/^$/d' ") + UpdateManifest::manifestPath +
                        " | /usr/bin/sha256sum --check --strict --quiet) >/dev/null 2>&1 || staged_copy_rejected");
    }
    const std::vector<std::string> tail = {
        "rm -rf \"$BACKUP\"",
        "if [[ -e \"$DESTINATION\" ]]; then",
        "  mv \"$DESTINATION\" \"$BACKUP\"",
        "fi",
        "mv \"$STAGING\" \"$DESTINATION\"",
        // The new copy is in place: an old one that cannot be removed is no failure.
        "open_up \"$BACKUP\"",
        "if ! rm -rf \"$BACKUP\" 2>/dev/null; then",
        "  trap - ERR INT TERM",
        "  exit " + std::to_string(backupLeftStatus),
        "fi",
        "trap - ERR INT TERM",
    };
    lines.insert(lines.end(), tail.begin(), tail.end());
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

QCoro::Task<int> runBashScript(std::string text, Options options) {
    const ScriptRun run = co_await runScript(std::move(text), std::move(options));
    co_return run.status;
}

QCoro::Task<void> replaceApp(Paths paths, std::shared_ptr<PrivilegedRunner> runner, Options options) {
    const std::string text = script(paths, true);
    const ScriptRun run = co_await runScript(text, options);
    if (run.status == 0) co_return;
    if (run.status == backupLeftStatus) {
        qCWarning(lcApp, "update installed; its previous copy could not be removed: %s", paths.backup.c_str());
        co_return;
    }
    if (run.status == stagedCopyRejectedStatus) throw UpdateError(UpdateError::Kind::signatureRejected);
    // The folder is this user's: administrator rights would change nothing.
    if (run.status != needsRightsStatus) {
        std::string message = "The new version could not be put in place at " + paths.destination;
        message += run.error.empty() ? "." : ": " + run.error;
        throw UpdateError::installFailed(message);
    }
    const PrivilegedRunner::Outcome outcome = co_await runner->attemptShellScript(text);
    if (outcome.succeeded) co_return;
    if (outcome.cancelled) throw UpdateError(UpdateError::Kind::userCancelled);
    throw UpdateError::installFailed(PrivilegedRunner::failureMessage(outcome));
}

}  // namespace melko::AppReplacement
