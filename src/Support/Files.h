#pragma once
// Files under the user's configuration folder: atomic whole-file writes, private
// folders, and a lock that serialises read-change-write across processes.

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

class QLockFile;

namespace melko {

// ~/.config/melko, read from HOME at every call.
QString configDirectory();

// Creates `path` with missing parents; folders it creates get mode 0700.
bool ensurePrivateDirectory(const QString& path, QString* error = nullptr);

// Who may read a file we write: the umask's default, or the owner alone (0600).
enum class FileAccess { standard, ownerOnly };

// Replaces the whole file, or leaves the old one untouched on any failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         FileAccess access = FileAccess::standard);

// The whole file, or none when missing, unreadable or larger than maxBytes.
std::optional<QByteArray> readWholeFile(const QString& path, qint64 maxBytes = 64 * 1024 * 1024,
                                        QString* error = nullptr);

// A lock file beside `path` ("<path>.lock"), shared by every process of ours.
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits up to `timeout`; a lock left by a process that died is taken over.
    bool lock(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void unlock();
    bool isLocked() const;

private:
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace melko
