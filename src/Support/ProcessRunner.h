#pragma once
// Child processes: an argument list (never a shell string), captured output, and
// a time-out or cancellation that terminates the child and then kills it.

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QCoroTask>

#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {

struct ProcessOptions {
    Clock::Duration timeout = std::chrono::seconds(30);
    CancellationToken token = CancellationToken::none();
    QByteArray standardInput;  // written, then the child's input is closed
    QString workingDirectory;  // empty: the caller's
    std::optional<QProcessEnvironment> environment;
    // Standard error joins standard output, interleaved as the child wrote them.
    bool mergeChannels = false;
    // Time the child gets to exit after SIGTERM before SIGKILL.
    std::chrono::milliseconds killGrace = std::chrono::milliseconds(2000);
};

struct ProcessResult {
    bool started = false;  // false: the program could not be run at all
    bool timedOut = false;
    bool cancelled = false;
    bool crashed = false;  // ended by a signal
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;  // why it did not start or finish

    // Ran to its end on its own and exited with status 0.
    bool succeeded() const { return started && !timedOut && !cancelled && !crashed && exitCode == 0; }
};

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, ProcessOptions options);
// The same with the default options. Not a default argument: GCC 12 destroys a
// defaulted coroutine argument twice when the call is awaited inside a coroutine.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments);

}  // namespace melko
