/*
 * Builds an ordered list of paths where the helper may lie, from the path of the running program,
 * and returns the first one that a test accepts. The test is passed in, so the search order can be
 * exercised without real files.
 */
#include "Tools/ALS/SetwrightLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "Platform/Bundles.h"

namespace melko {

const std::vector<QString>& SetwrightLocator::executableNames() {
    static const std::vector<QString> names = {QStringLiteral("setwright")};
    return names;
}

QStringList SetwrightLocator::candidates(const QString& executablePath) {
    QStringList folders;
    const std::string executable = executablePath.toStdString();
    if (Bundles::bundleAroundExecutable(executable))
        folders.append(QString::fromStdString(Bundles::resourceDirectory(executable)));
    // For /opt/m/bin/melko the list is /opt/m/bin/setwright, then /opt/m/share/melko/setwright.
    const QString beside = QFileInfo(executablePath).path();
    folders.append(beside);
    folders.append(beside + QStringLiteral("/../share/melko"));
    QStringList result;
    for (const QString& folder : std::as_const(folders)) {
        for (const QString& name : executableNames()) {
            const QString path = QDir::cleanPath(QDir(folder).filePath(name));
            // Folders that clean to the same path give one entry, at its earliest place in the
            // order.
            if (!result.contains(path)) result.append(path);
        }
    }
    return result;
}

std::optional<QString> SetwrightLocator::find(const IsExecutable& isExecutable,
                                              const std::optional<QString>& executablePath) {
    if (!executablePath) return std::nullopt;
    for (const QString& candidate : candidates(*executablePath))
        if (isExecutable(candidate)) return candidate;
    return std::nullopt;
}

std::optional<QString> SetwrightLocator::find() {
    // Qt can't tell the program's file path before an application object exists, so an early call
    // finds nothing.
    if (!QCoreApplication::instance()) return std::nullopt;
    return find(isExecutableFile, QCoreApplication::applicationFilePath());
}

bool SetwrightLocator::isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace melko
