/*
 * Holds both ends of the automation worker. execute() starts the worker program with a flag,
 * writes the encoded request to its standard input and waits; runFromStandardInput() is what that
 * process runs. The worker checks its parent, reads to the end of input, decodes, validates and
 * only then touches Live. The answer travels on standard output with exit code 0, an error message
 * on standard error with exit code 1, and execute() turns these into a returned text or an
 * InstallerError.
 */
#include "Platform/Automation/AutomationAppleScriptWorker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <QFileInfo>
#include <QtGlobal>

#include "Platform/Automation/AbletonSettingsScripts.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/Workspace.h"
#include "Support/ProcessRunner.h"
#include "Support/Utf8.h"

namespace melko::AutomationAppleScriptWorker {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// All or nothing: one invalid sequence empties the whole text. For standard error this leads
// execute() to its fallback message.
std::string utf8OrEmpty(const QByteArray& bytes) {
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return isValidUtf8(view) ? std::string(view) : std::string();
}

// Resolves the /proc link to the real file; none when there is no such link or its target cannot
// be resolved.
std::optional<std::string> executablePath(pid_t pid) {
    const QString link = QStringLiteral("/proc/%1/exe").arg(pid);
    const QString target = QFileInfo(link).canonicalFilePath();
    if (target.isEmpty()) return std::nullopt;
    return target.toStdString();
}

// How a failed request names the worker: AppleScript on macOS; here the worker is
// Melko's own setup helper, which drives Live's windows itself.
std::string timedOutText(long long seconds) {
#ifdef Q_OS_MACOS
    return "AppleScript did not finish within " + std::to_string(seconds) + " seconds";
#else
    return "Melko's setup helper did not finish within its " + std::to_string(seconds) + "-second limit";
#endif
}

#ifdef Q_OS_MACOS
constexpr const char* unknownErrorText = "Unknown AppleScript error";
#else
constexpr const char* unknownErrorText = "Melko's setup helper stopped without saying why";
#endif

void writeError(const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

// The request's script, against Live's interface as the UI bridge serves it.
std::string perform(const AutomationAppleScriptRequest& request) {
    // The bridge is made anew for each request, so the worker carries nothing over from an earlier
    // one except what Live itself shows.
    UiBridgeSystemEvents events(std::make_shared<SystemWorkspace>());
    return AbletonSettingsScripts::run(request, events);
}

}  // namespace

QCoro::Task<std::string> execute(AutomationAppleScriptRequest request, double timeoutSeconds,
                                 std::optional<std::string> executable, CancellationToken token) {
    if (!executable) throw InstallerError::installFailed("Could not locate the Melko automation worker");
    // Brings the limit into 0 to 86400 seconds, one day: -5 becomes 0 and 100000 becomes 86400.
    // NaN and infinity become 0, as clamp cannot order a NaN and the duration cast below needs a
    // finite value.
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 86400.0) : 0.0;
    ProcessOptions options;
    options.timeout = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
    options.token = token;
    options.standardInput = QByteArray::fromStdString(request.encode());
    options.killGrace = std::chrono::milliseconds(200);
    const QString program = QString::fromStdString(*executable);
    const QStringList arguments{QString::fromLatin1(flag)};
    const ProcessResult result = co_await runProcess(program, arguments, options);
    if (!result.started)
        throw InstallerError::installFailed("Could not start the Melko automation worker: " +
                                            result.errorText.toStdString());
    // Cancelling and running out of time are told apart before the exit code is looked at, so a
    // caller that gave up gets CancelledError and not an installer failure.
    if (result.cancelled) throw CancelledError();
    // The cast drops the fraction, so a limit of 12.7 seconds is reported as 12.
    if (result.timedOut) throw InstallerError::installFailed(timedOutText(static_cast<long long>(seconds)));
    if (!result.crashed && result.exitCode == 0) co_return trimmed(utf8OrEmpty(result.standardOutput));
    std::string error = trimmed(utf8OrEmpty(result.standardError));
    if (error.empty()) error = unknownErrorText;
    throw InstallerError::installFailed(error);
}

// Both paths must resolve; without that condition two unresolved ones would compare as equal.
bool launchedBySameExecutable() {
    const auto own = executablePath(getpid());
    const auto parent = executablePath(getppid());
    return own && parent && *own == *parent;
}

int runFromStandardInput() {
    if (!launchedBySameExecutable()) {
        writeError("Automation worker rejected an untrusted parent process");
        return 1;
    }
    std::string input;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A read interrupted by a signal is tried again. End of input and any other read error
        // both end the loop, and whatever arrived by then is decoded.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so at most one buffer of 4096 bytes is held beyond the limit
        // before the request is turned down.
        if (input.size() > maxRequestBytes) {
            writeError("Invalid Melko automation worker request");
            return 1;
        }
    }
    const auto request = AutomationAppleScriptRequest::decode(input);
    // Undecodable text and out-of-range values end in the same message, which is why the first is
    // thrown into the same handler.
    try {
        if (!request) throw std::invalid_argument("undecodable");
        request->validate();
    } catch (...) {
        writeError("Invalid Melko automation worker request");
        return 1;
    }
    try {
        const std::string answer = perform(*request);
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        // The exception's text goes out unchanged, and execute() shows it as the reason of the
        // failure.
        writeError(e.what());
        return 1;
    }
}

}  // namespace melko::AutomationAppleScriptWorker
