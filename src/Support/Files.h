#pragma once
// Files under the user's configuration folder: atomic whole-file writes, private
// folders, and a lock that serialises read-change-write across processes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

class QLockFile;

namespace melko {

// ~/.config/melko, read from HOME at every call.
QString configDirectory();

// Creates `path` with missing parents; folders it creates get mode 0700. A path
// in a configuration folder that is refused (ConfigFolders) is neither made nor
// entered: false, with the refusal as `error`.
bool ensurePrivateDirectory(const QString& path, QString* error = nullptr);

// Closes an existing file or folder of this user's to everyone else (its group and
// other bits cleared); links and other users' entries are left as they are.
void keepPrivate(const QString& path);

// Who may read a file we write: the umask's default, or the owner alone (0600).
enum class FileAccess { standard, ownerOnly };

// Replaces the whole file by a copy written, synced to the disk and checked whole,
// or leaves the old one byte for byte and returns false: `error` then says why as
// the user is told it ("the disk is full" for a full disk).
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         FileAccess access = FileAccess::standard);

// For tests: the steps of writeFileAtomically a hook may make fail, asked on the
// writing thread for each file (0: the step runs as it is). At `write` and `sync` the
// value is the errno the system call then reports; at `size` the copy loses its last
// byte before it is measured (a disk that took less than it said); at `commit` the
// copy does not take the old file's place, for that errno. The default, an empty
// hook, fails nothing.
enum class AtomicWriteStep { write, sync, size, commit };
using AtomicWriteFault = std::function<int(AtomicWriteStep step, const QString& path)>;
void setAtomicWriteFault(AtomicWriteFault fault);

// Why a file operation in `folder` failed, as the user is told it: a full disk (or
// quota) as "the disk is full", else the system's reason (`code`, an errno value;
// 0 when only `systemText` is known, and the disk is then asked whether it is full).
QString fileFailureReason(int code, const QString& folder, const QString& systemText = QString());

// `path` as the user finds it: under "~" when it is in their home folder.
QString shownPath(const QString& path);

// The whole file, or none when missing, unreadable, larger than maxBytes or in a
// refused configuration folder.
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
    // Why the last lock() failed: another process held it, the folder may not be
    // written, or the lock file could not be made for another reason (a full disk);
    // `reason()` says it as the user is told.
    enum class Failure { none, heldElsewhere, notPermitted, other };
    Failure failure() const { return m_failure; }
    const QString& reason() const { return m_reason; }
    void unlock();
    bool isLocked() const;

private:
    std::unique_ptr<QLockFile> m_lock;
    Failure m_failure = Failure::none;
    QString m_reason;
};

}  // namespace melko
