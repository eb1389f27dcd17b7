#include "Support/ConfigFolders.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Support/Files.h"
#include "Support/FolderTrust.h"
#include "Support/Log.h"

namespace melko::ConfigFolders {

namespace {

bool isInside(const QString& path, const QString& root) {
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// Clears the group's and others' bits of an entry of this user's.
bool closeEntry(const QByteArray& name, const struct stat& entry) {
    if (entry.st_uid != ::geteuid() || (entry.st_mode & 077) == 0) return false;
    return ::chmod(name.constData(), entry.st_mode & 07700) == 0;
}

// What a start found that it may not use: a folder, or a file another user made.
struct Refused {
    QStringList folders;
    QStringList files;
};

void closeFolder(const QString& folder, int depth, int& closed, Refused& refused) {
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        const QString path = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat entry {};
        if (::lstat(encoded.constData(), &entry) != 0) continue;
        if (S_ISDIR(entry.st_mode)) {
            if (const QString why = folderRefusal(path); !why.isEmpty()) {
                refused.folders << why;
                continue;
            }
            closed += closeEntry(encoded, entry) ? 1 : 0;
            if (depth < 16) closeFolder(path, depth + 1, closed, refused);
            continue;
        }
        // What another user put here is never read, nor changed: said, and left as it is.
        if (const QString why = fileRefusal(path); !why.isEmpty()) {
            refused.files << why;
            continue;
        }
        if (!S_ISLNK(entry.st_mode)) closed += closeEntry(encoded, entry) ? 1 : 0;
    }
}

}  // namespace

QStringList roots() {
    return {QDir::cleanPath(configDirectory()),
            QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                            QStringLiteral("/Melko"))};
}

QString folderRefusal(const QString& folder) {
    return FolderTrust::refusal(folder, false);
}

QString fileRefusal(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat entry {};
    if (::lstat(name.constData(), &entry) != 0) return {};
    const auto theirs = [](const QString& what, uid_t owner) {
        return what + QStringLiteral(" belongs to another user (uid ") + QString::number(owner) + QLatin1Char(')');
    };
    if (entry.st_uid != ::geteuid()) return theirs(path, entry.st_uid);
    if (!S_ISLNK(entry.st_mode)) return {};
    // A link of the user's own is followed where it is read: to what it names.
    struct stat target {};
    if (::stat(name.constData(), &target) != 0 || target.st_uid == ::geteuid()) return {};
    return theirs(path + QStringLiteral(" (a link to ") + QFileInfo(path).symLinkTarget() + QLatin1Char(')'),
                  target.st_uid);
}

QString refusal(const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const QString& root : roots()) {
        if (!isInside(clean, root)) continue;
        if (QString why = folderRefusal(root); !why.isEmpty()) return why;
        // Each folder below the root on the way, and the path itself when it is one.
        const QStringList steps = clean.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString level = root;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            level += QLatin1Char('/') + steps[i];
            const bool last = i + 1 == steps.size();
            // A file: its folders were checked; it is read only when it is the user's own.
            if (last && !QFileInfo(level).isDir()) return fileRefusal(level);
            if (QString why = folderRefusal(level); !why.isEmpty()) return why;
        }
        return {};
    }
    return {};
}

QStringList closeAtStart() {
    Refused refused;
    for (const QString& root : roots()) {
        struct stat entry {};
        if (::lstat(QFile::encodeName(root).constData(), &entry) != 0) continue;
        if (const QString why = folderRefusal(root); !why.isEmpty()) {
            refused.folders << why;
            continue;
        }
        // A link to a folder of the user's own: its folder is the one closed.
        const QString folder = QFileInfo(root).canonicalFilePath();
        const QByteArray encoded = QFile::encodeName(folder);
        int closed = 0;
        if (::stat(encoded.constData(), &entry) == 0) closed += closeEntry(encoded, entry) ? 1 : 0;
        closeFolder(folder, 0, closed, refused);
        if (closed > 0) qCInfo(lcConfig, "Closed %d entries of %s to other users", closed, qUtf8Printable(root));
    }
    for (const QString& why : refused.folders)
        qCWarning(lcConfig, "A configuration folder is not used: %s; nothing is read from it or saved in it",
                  qUtf8Printable(why));
    for (const QString& why : refused.files)
        qCWarning(lcConfig, "A configuration file is not read: %s; it is left as it is", qUtf8Printable(why));
    return refused.folders + refused.files;
}

}  // namespace melko::ConfigFolders
