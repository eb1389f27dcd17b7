#include "Platform/DetachedLaunch.h"

#include <QProcess>

namespace melko {

bool DetachedLaunch::start(const QString& program, const QStringList& arguments, qint64* processIdentifier,
                           QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // startDetached forks twice and starts a new session: the program is nobody's child here.
    if (process.startDetached(processIdentifier)) return true;
    if (error) {
        *error = process.errorString();
        if (error->isEmpty()) *error = QStringLiteral("could not start ") + program;
    }
    return false;
}

}  // namespace melko
