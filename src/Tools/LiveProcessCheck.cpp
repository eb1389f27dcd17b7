#include "Tools/LiveProcessCheck.h"

#include <QRegularExpression>

#include <unistd.h>

#include "Support/ProcessRunner.h"

namespace melko {

QCoro::Task<bool> isLiveProcessRunning(LiveProcessCheck check) {
    ProcessOptions options;
    options.timeout = check.timeout;
    // pgrep reads its pattern as a regular expression; "-x" anchors it to the whole name.
    const QString pattern = QRegularExpression::escape(QString::fromStdString(check.executableName));
    // This user's processes only: another user's program of Live's name is not the
    // Live that Melko could speak to.
    QStringList arguments;
    arguments << QString::fromLatin1("-x") << QString::fromLatin1("-u") << QString::number(::geteuid()) << pattern;
    const ProcessResult result = co_await runProcess(QString::fromLatin1("pgrep"), arguments, options);
    if (!result.started) co_return false;
    if (result.timedOut) co_return true;
    co_return !QString::fromUtf8(result.standardOutput).trimmed().isEmpty();
}

}  // namespace melko
