#include "Tools/LiveProcessCheck.h"

#include <QRegularExpression>

#include "Support/ProcessRunner.h"

namespace melko {

QCoro::Task<bool> isLiveProcessRunning(LiveProcessCheck check) {
    ProcessOptions options;
    options.timeout = check.timeout;
    // pgrep reads its pattern as a regular expression; "-x" anchors it to the whole name.
    const QString pattern = QRegularExpression::escape(QString::fromStdString(check.executableName));
    QStringList arguments;
    arguments << QString::fromLatin1("-x") << pattern;
    const ProcessResult result = co_await runProcess(QString::fromLatin1("pgrep"), arguments, options);
    if (!result.started) co_return false;
    if (result.timedOut) co_return true;
    co_return !QString::fromUtf8(result.standardOutput).trimmed().isEmpty();
}

}  // namespace melko
