/*
 * Looks an application up by bundle identifier through the Workspace on macOS, and elsewhere
 * searches the application folders for a desktop entry. That search makes two passes: file names
 * first, which needs no file to be opened, then the Name= line of each entry. The first hit ends
 * it, and no hit gives nullopt.
 */
#include "Platform/AppLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Platform/Workspace.h"

namespace melko {

namespace {

// The Name= line of an entry's [Desktop Entry] group (a few KiB are read, no more).
QString entryName(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool inMainGroup = false;
    for (const QByteArray& raw : file.read(64 * 1024).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Only the plain key counts: "Name[de]=" does not start with "Name=", and a Name= line in
        // another group, such as an action's, is passed over.
        if (inMainGroup && line.startsWith("Name=")) return QString::fromUtf8(line.mid(5)).trimmed();
    }
    return {};
}

}  // namespace

AppLocator::AppLocator(Workspace& workspace, QStringList applicationFolders)
    : m_workspace(workspace), m_folders(std::move(applicationFolders)) {
    if (m_folders.isEmpty()) m_folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

const AppIdentity& AppLocator::lmStudio() {
    static const AppIdentity app{
        "ai.elementlabs.lmstudio", {"lm-studio", "lmstudio", "LM Studio", "LM-Studio"}, "LM Studio"};
    return app;
}

std::optional<QUrl> AppLocator::locate(const AppIdentity& app) const {
#ifdef Q_OS_MACOS
    if (auto bundle = m_workspace.applicationForBundleIdentifier(app.bundleIdentifier))
        return QUrl::fromLocalFile(QString::fromStdString(*bundle));
    return std::nullopt;
#else
    return desktopEntry(app);
#endif
}

std::optional<QUrl> AppLocator::desktopEntry(const AppIdentity& app) const {
    // Folder order outranks name order: the last name in the first folder beats the first name in
    // the second.
    for (const QString& folder : m_folders) {
        for (const std::string& name : app.entryNames) {
            const QString path = QDir(folder).filePath(QString::fromStdString(name) + QStringLiteral(".desktop"));
            if (QFileInfo(path).isFile()) return QUrl::fromLocalFile(path);
        }
    }
    const QString wanted = QString::fromStdString(app.displayName);
    for (const QString& folder : m_folders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        // Without the empty check, an empty display name would match the first entry that has no
        // Name= line, since entryName gives an empty string for it.
        for (const QFileInfo& entry : entries)
            if (!wanted.isEmpty() && entryName(entry.absoluteFilePath()) == wanted)
                return QUrl::fromLocalFile(entry.absoluteFilePath());
    }
    return std::nullopt;
}

}  // namespace melko
