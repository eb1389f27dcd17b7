#include "Support/Files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include "Support/ConfigFolders.h"

namespace melko {

namespace {

// No block left for us on the filesystem that holds `folder`.
bool diskIsFull(const QString& folder) {
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(folder).constData(), &space) != 0) return false;
    return space.f_bavail == 0;
}

// The nearest folder of `path` that exists, for asking about its filesystem.
QString existingFolderOf(const QString& path) {
    QString level = QFileInfo(path).absolutePath();
    while (!QFileInfo(level).isDir()) {
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level) break;
        level = parent;
    }
    return level;
}

std::mutex g_faultMutex;
std::shared_ptr<const AtomicWriteFault> g_fault;

int injectedFault(AtomicWriteStep step, const QString& path) {
    std::shared_ptr<const AtomicWriteFault> fault;
    {
        const std::lock_guard lock(g_faultMutex);
        fault = g_fault;
    }
    return fault ? (*fault)(step, path) : 0;
}

}  // namespace

void setAtomicWriteFault(AtomicWriteFault fault) {
    const std::lock_guard lock(g_faultMutex);
    g_fault = fault ? std::make_shared<const AtomicWriteFault>(std::move(fault)) : nullptr;
}

QString fileFailureReason(int code, const QString& folder, const QString& systemText) {
    if (code == ENOSPC || code == EDQUOT || (code == 0 && !folder.isEmpty() && diskIsFull(folder)))
        return QStringLiteral("the disk is full");
    switch (code) {
    case 0: break;
    case EACCES:
    case EPERM: return QStringLiteral("Melko may not write there");
    case EROFS: return QStringLiteral("the disk is read-only");
    case EFBIG: return QStringLiteral("the file is larger than the system lets Melko write");
    case EIO: return QStringLiteral("the disk reported an error");
    default: return QString::fromLocal8Bit(std::strerror(code));
    }
    return systemText.isEmpty() ? QStringLiteral("the system gave no reason") : systemText;
}

QString shownPath(const QString& path) {
    const QString shown = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    if (shown.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + shown.mid(home.size());
    return shown;
}

QString configDirectory() {
    return QDir::homePath() + QStringLiteral("/.config/melko");
}

bool ensurePrivateDirectory(const QString& path, QString* error) {
    if (const QString refused = ConfigFolders::refusal(path); !refused.isEmpty()) {
        if (error) *error = refused;
        return false;
    }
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
            const int code = errno;
            if (QFileInfo(level).isDir()) continue;  // another process made it meanwhile
            if (error)
                *error = QStringLiteral("could not create folder %1: %2")
                             .arg(level, fileFailureReason(code, existingFolderOf(level)));
            return false;
        }
    }
    return true;
}

void keepPrivate(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat entry {};
    if (::lstat(name.constData(), &entry) != 0 || S_ISLNK(entry.st_mode) || entry.st_uid != ::geteuid()) return;
    if ((entry.st_mode & 077) != 0) ::chmod(name.constData(), entry.st_mode & 07700);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error, FileAccess access) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!ensurePrivateDirectory(folder, error)) return false;
    QSaveFile file(path);
    // Whatever fails below leaves the old file as it was: the temporary file goes
    // with `file`, uncommitted.
    const auto fail = [&](int code, const QString& systemText = QString()) {
        if (error) *error = fileFailureReason(code, folder, systemText);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail(0, file.errorString());
    // On the temporary file, before any byte is written, so the content is never readable by others.
    if (access == FileAccess::ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(0, file.errorString());
    // Written, synced and measured here, each step checked, before the copy may take
    // the old file's place: Qt's own buffered write hands a short write to a commit
    // that renames it over the old file as if it were whole (a full disk fails only
    // the flush inside commit, which this Qt does not check).
    const int fd = file.handle();
    const char* data = bytes.constData();
    for (qsizetype written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd, data + written, static_cast<std::size_t>(bytes.size() - written));
        if (const int code = written == 0 ? injectedFault(AtomicWriteStep::write, path) : 0) {
            n = -1;
            errno = code;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        written += n;
    }
    // A disk that took less than it said it did, as a test plays it.
    if (injectedFault(AtomicWriteStep::size, path) && bytes.size() > 0) (void)::ftruncate(fd, bytes.size() - 1);
    // A file system that cannot sync this file says so with EINVAL; nothing is lost then.
    int synced = ::fsync(fd);
    if (const int code = injectedFault(AtomicWriteStep::sync, path)) {
        synced = -1;
        errno = code;
    }
    if (synced != 0 && errno != EINVAL) return fail(errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(errno);
    if (status.st_size != bytes.size()) return fail(EIO);
    if (const int code = injectedFault(AtomicWriteStep::commit, path)) return fail(code);
    if (!file.commit()) return fail(0, file.errorString());
    return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, qint64 maxBytes, QString* error) {
    if (const QString refused = ConfigFolders::refusal(path); !refused.isEmpty()) {
        if (error) *error = refused;
        return std::nullopt;
    }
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
    m_failure = Failure::none;
    m_reason.clear();
    const auto fail = [this](Failure failure, QString reason) {
        m_failure = failure;
        m_reason = std::move(reason);
        return false;
    };
    const QString folder = QFileInfo(m_lock->fileName()).absolutePath();
    QString why;
    if (!ensurePrivateDirectory(folder, &why)) return fail(Failure::other, why);
    // QLockFile's own wait doubles its sleep up to seconds, so beside a process that
    // saves again and again it would only look while the lock is held. Look often.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_lock->tryLock(0)) {
        switch (m_lock->error()) {
        case QLockFile::LockFailedError: break;
        case QLockFile::PermissionError: return fail(Failure::notPermitted, fileFailureReason(EACCES, folder));
        default:
            // Qt made the lock file but could not write it whole: most often a full disk.
            return fail(Failure::other,
                        fileFailureReason(0, folder, QStringLiteral("its lock file could not be written")));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(Failure::heldElsewhere, QStringLiteral("another process is changing it"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // It names this process (and host) while it is held: nobody else's to read.
    QFile::setPermissions(m_lock->fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void FileLock::unlock() {
    m_lock->unlock();
}

bool FileLock::isLocked() const {
    return m_lock->isLocked();
}

}  // namespace melko
