#include "Support/Files.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace melko {

QString configDirectory() {
    return QDir::homePath() + QStringLiteral("/.config/melko");
}

bool ensurePrivateDirectory(const QString& path, QString* error) {
    QFileInfo info(path);
    if (info.isDir()) return true;
    if (info.exists()) {
        if (error) *error = QStringLiteral("%1 exists and is not a folder").arg(path);
        return false;
    }
    // Create each missing level ourselves so that every new folder is private.
    QStringList missing;
    QString level = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(level).exists()) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level) break;
        level = parent;
    }
    for (const QString& level : std::as_const(missing)) {
        if (!QDir().mkdir(level, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            if (QFileInfo(level).isDir()) continue;  // another process made it meanwhile
            if (error) *error = QStringLiteral("could not create folder %1").arg(level);
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error, FileAccess access) {
    if (!ensurePrivateDirectory(QFileInfo(path).absolutePath(), error)) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // On the temporary file, before any byte is written, so the content is never readable by others.
    if (access == FileAccess::ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, qint64 maxBytes, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    const auto refuse = [&](const QString& why) -> std::optional<QByteArray> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto tooLarge = [&] { return QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes); };
    if (file.size() > maxBytes) return refuse(tooLarge());
    // read(n) sets aside n bytes before reading; a read sized by the limit would take
    // the whole limit for a file of a few bytes, so the file comes in slices instead.
    QByteArray bytes;
    bytes.reserve(std::min(file.size(), maxBytes) + 1);
    char slice[64 * 1024];
    for (;;) {
        const qint64 n = file.read(slice, sizeof slice);
        if (n < 0) return refuse(file.errorString());
        if (n == 0) break;
        bytes.append(slice, n);
        if (bytes.size() > maxBytes) return refuse(tooLarge());
    }
    return bytes;
}

FileLock::FileLock(const QString& path) : m_lock(std::make_unique<QLockFile>(path + QStringLiteral(".lock"))) {
    m_lock->setStaleLockTime(30000);
}

FileLock::~FileLock() = default;

bool FileLock::lock(std::chrono::milliseconds timeout) {
    if (!ensurePrivateDirectory(QFileInfo(m_lock->fileName()).absolutePath())) return false;
    // QLockFile's own wait doubles its sleep up to seconds, so beside a process that
    // saves again and again it would only look while the lock is held. Look often.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void FileLock::unlock() {
    m_lock->unlock();
}

bool FileLock::isLocked() const {
    return m_lock->isLocked();
}

}  // namespace melko
