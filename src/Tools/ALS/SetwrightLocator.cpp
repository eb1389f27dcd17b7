#include "Tools/ALS/SetwrightLocator.h"

#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace melko {

const std::vector<QString>& SetwrightLocator::executableNames() {
    static const std::vector<QString> names = {QStringLiteral("setwright")};
    return names;
}

void SetwrightLocator::appendExecutables(const QString& folder, QStringList& candidates) {
    for (const QString& name : executableNames()) candidates.append(QDir(folder).filePath(name));
}

std::optional<QString> SetwrightLocator::find(const IsExecutable& isExecutable,
                                              const std::optional<QString>& executablePath,
                                              const std::optional<QString>& resourceDirectory) {
    QStringList candidates;
    if (executablePath) appendExecutables(QFileInfo(*executablePath).path(), candidates);
    if (resourceDirectory) appendExecutables(*resourceDirectory, candidates);
    std::set<QString> seen;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString path = QDir::cleanPath(candidate);
        if (!seen.insert(path).second) continue;
        if (isExecutable(path)) return path;
    }
    return std::nullopt;
}

std::optional<QString> SetwrightLocator::find() {
    std::optional<QString> executable;
    if (QCoreApplication::instance()) executable = QCoreApplication::applicationFilePath();
    return find(isExecutableFile, executable, resourceDirectory());
}

QString SetwrightLocator::resourceDirectory() {
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
#ifdef Q_OS_MACOS
    return QDir::cleanPath(folder + QStringLiteral("/../Resources"));
#else
    return QDir::cleanPath(folder + QStringLiteral("/../share/melko"));
#endif
}

bool SetwrightLocator::isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

const char* SetwrightLocator::buildCommand() {
    return "cd setwright && make current";
}

}  // namespace melko
