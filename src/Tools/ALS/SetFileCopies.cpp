#include "Tools/ALS/SetFileCopies.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "Support/Files.h"
#include "Support/UuidText.h"
#include "Tools/ALS/ALSTools.h"

namespace melko::SetFileCopies {

namespace {

const QString temporaryMark = QStringLiteral(".melko-tmp-");
const QString partMark = QStringLiteral(".melko-part-");

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

std::string failure(const QString& what, int code, const QString& folder) {
    return what.toStdString() + ": " + fileFailureReason(code, folder).toStdString();
}

// Copies the whole of `in` into `out` and syncs it; 0, or the errno of the failure.
int copyContent(int in, int out) {
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            put += n;
        }
    }
    // A file system that cannot sync this file says so with EINVAL; nothing is lost then.
    if (::fsync(out) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Puts `part` in place at `target` unless something is there: EEXIST then, 0 when done.
int publishNoReplace(const QString& part, const QString& target) {
    const QByteArray from = encoded(part);
    const QByteArray to = encoded(target);
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
        // File systems without hard links (the FAT of many external drives).
#ifdef __linux__
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 1 /* RENAME_NOREPLACE */) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    struct stat entry {};
    if (::lstat(to.constData(), &entry) == 0) return EEXIST;
    if (std::rename(from.constData(), to.constData()) == 0) return 0;
    return errno;
}

// Locks the new hidden file `fd` at `path` for as long as its run lives; false with
// errno when it cannot, or when another run took it for a leftover first (EAGAIN).
bool lockNew(int fd, const QString& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(encoded(path).constData(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev)
        return true;
    errno = EAGAIN;
    return false;
}

// A new hidden file in `folder` named `prefix` + random letters, locked; -1 with errno.
int createLocked(const QString& folder, const QString& prefix, QString* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray pattern = encoded(QDir(folder).filePath(prefix + QStringLiteral("XXXXXX")));
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        *path = QFile::decodeName(pattern);
        if (lockNew(fd, *path)) return fd;
        const int code = errno;
        ::close(fd);
        // Taken for a leftover by another run, which removes it: a new one.
        if (code != EAGAIN && code != EWOULDBLOCK) {
            ::unlink(pattern.constData());
            errno = code;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// The content of two open files is the same.
bool sameContent(int a, int b) {
    std::vector<char> left(1 << 20);
    std::vector<char> right(1 << 20);
    while (true) {
        const ssize_t got = ::read(a, left.data(), left.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        ssize_t have = 0;
        while (have < got) {
            const ssize_t n = ::read(b, right.data() + have, static_cast<std::size_t>(got - have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            have += n;
        }
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0) return false;
        if (got == 0) {
            char extra = 0;
            return ::read(b, &extra, 1) == 0;
        }
    }
}

// The source opened for reading, with its permission bits; -1 with errno.
int openSource(const QString& from, mode_t* mode) {
    const int fd = ::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    *mode = st.st_mode & 07777;
    return fd;
}

}  // namespace

QString realFile(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

std::optional<std::string> copyToNewFile(const QString& from, const QString& wanted, QString* chosen) {
    const QString folder = folderOf(wanted);
    const QString what = QStringLiteral("could not copy %1 to %2").arg(from, wanted);
    mode_t mode = 0644;
    const int in = openSource(from, &mode);
    if (in < 0) return failure(what, errno, folder);
    QString part;
    const int out = createLocked(folder, QStringLiteral(".") + QFileInfo(wanted).fileName() + partMark, &part);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return failure(what, code, folder);
    }
    PendingRestores& pending = PendingRestores::process();
    const PendingRestores::Id id = pending.addRemoval(part, out);
    const int copied = ::fchmod(out, mode) != 0 ? errno : copyContent(in, out);
    ::close(in);
    if (copied != 0) {
        pending.restore(id);  // removes the part file
        return failure(what, copied, folder);
    }
    // Another file may have taken the name since it was chosen: the next free one then.
    QString target = wanted;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int published = publishNoReplace(part, target);
        if (published == 0) {
            pending.forget(id);
            *chosen = target;
            return std::nullopt;
        }
        if (published != EEXIST) {
            pending.restore(id);
            return failure(what, published, folder);
        }
        target = ALSTools::uniqueFilePath(wanted);
    }
    pending.restore(id);
    return failure(what, EEXIST, folder);
}

std::optional<std::string> makeTemporaryCopy(const QString& set, Temporary* temporary) {
    const QString folder = folderOf(set);
    const QString path = QDir(folder).filePath(QStringLiteral(".") + QFileInfo(set).fileName() + temporaryMark +
                                               QString::fromStdString(uuidText(QUuid::createUuid())));
    const QString what = QStringLiteral("could not copy %1 to %2").arg(set, path);
    mode_t mode = 0644;
    const int in = openSource(set, &mode);
    if (in < 0) return failure(what, errno, folder);
    const int out = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return failure(what, code, folder);
    }
    if (!lockNew(out, path)) {
        const int code = errno;
        ::close(in);
        ::close(out);
        ::unlink(encoded(path).constData());
        return what.toStdString() + ": could not lock it (" + std::strerror(code) + ")";
    }
    PendingRestores& pending = PendingRestores::process();
    const PendingRestores::Id id = pending.addRemoval(path, out);
    int copied = copyContent(in, out);
    ::close(in);
    // It goes back over the set with these permissions: never with others than the set's.
    if (copied == 0 && ::fchmod(out, mode) != 0) copied = errno;
    if (copied != 0) {
        pending.restore(id);
        return failure(what, copied, folder);
    }
    // Only whole may it go back over the set.
    pending.restoreOver(id, set);
    *temporary = {path, id};
    return std::nullopt;
}

std::optional<std::string> writeBackInPlace(const QString& from, const QString& to) {
    const int in = ::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::string(std::strerror(errno));
    const int out = ::open(encoded(to).constData(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return std::string(std::strerror(code));
    }
    int copied = copyContent(in, out);
    if (copied == 0 && (::lseek(in, 0, SEEK_SET) != 0 || ::lseek(out, 0, SEEK_SET) != 0)) copied = errno;
    const bool same = copied == 0 && sameContent(in, out);
    ::close(in);
    if (::close(out) != 0 && copied == 0) copied = errno;
    if (copied != 0) return std::string(std::strerror(copied));
    if (!same) return std::string("what was written back does not read as before");
    return std::nullopt;
}

int linkCount(const QString& path) {
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0) return 0;
    return static_cast<int>(st.st_nlink);
}

void removeLeftovers(const QString& set) {
    const QFileInfo info(set);
    const QString prefix = QStringLiteral(".") + info.fileName();
    const QDir folder(info.absolutePath());
    for (const QString& name : folder.entryList({QStringLiteral(".*.melko-*")}, QDir::Files | QDir::Hidden)) {
        const bool temporary = name.startsWith(prefix + temporaryMark);
        if (!temporary && !name.contains(partMark)) continue;
        const QByteArray path = encoded(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // A living run holds its files locked; one whose process died holds nothing.
        struct stat opened {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(path.constData(), &named) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            ::unlink(path.constData());
        ::close(fd);
    }
}

}  // namespace melko::SetFileCopies
