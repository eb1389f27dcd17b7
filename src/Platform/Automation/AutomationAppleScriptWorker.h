#pragma once
// The automation worker: this same executable started with one flag, reading
// one request on its standard input and answering on standard output. The parent
// bounds it with a time-out; the child refuses any parent that is not the same
// executable.

#include <optional>
#include <string>

#include <QCoroTask>

#include "Platform/Automation/AutomationAppleScriptRequest.h"
#include "Support/Cancellation.h"

namespace melko {

namespace AutomationAppleScriptWorker {

inline constexpr const char* flag = "--melko-automation-applescript-worker";
inline constexpr std::size_t maxRequestBytes = 64 * 1024;

// Parent side: the child's trimmed answer; InstallerError on every failure.
QCoro::Task<std::string> execute(AutomationAppleScriptRequest request, double timeoutSeconds,
                                 std::optional<std::string> executable,
                                 CancellationToken token = CancellationToken::none());

// Child side: runs the request read from standard input; the exit status (0 or 1).
int runFromStandardInput();

// Whether the parent process runs the same executable as this one.
bool launchedBySameExecutable();

}  // namespace AutomationAppleScriptWorker

}  // namespace melko
