#include "App/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Support/ConfigFolders.h"
#include "Support/Files.h"
#include "Support/Log.h"

namespace melko {

QString SingleInstance::defaultLockPath() {
    return QDir::homePath() + QStringLiteral("/.config/melko/window.lock");
}

SingleInstance::SingleInstance(LocalOpenDocumentEvents& events, QString lockPath)
    : m_events(events), m_lockPath(std::move(lockPath)) {}

SingleInstance::~SingleInstance() {
    unlock();
}

SingleInstance::Lock SingleInstance::tryLock(bool make) {
    if (m_fd < 0) {
        // A lock in a folder that another user could fill tells nothing, and none is made
        // there (a lock file of another user's is said below).
        if (const QString refused = ConfigFolders::refusal(QFileInfo(m_lockPath).path()); !refused.isEmpty()) {
            qCWarning(lcApp, "no lock on %s (%s): a second copy for this home folder is not kept out",
                      qUtf8Printable(m_lockPath), qUtf8Printable(refused));
            return Lock::unavailable;
        }
        if (make) ensurePrivateDirectory(QFileInfo(m_lockPath).path());
        const QByteArray name = QFile::encodeName(m_lockPath);
        // Not inherited: the programs Melko starts must not hold it after it ends.
        m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (make ? O_CREAT : 0), 0600);
        const int error = errno;
        // Another user's lock tells nothing of this user's copies, held or not, and
        // another user's copy is never handed anything.
        struct stat entry {};
        if ((m_fd >= 0 ? ::fstat(m_fd, &entry) : ::lstat(name.constData(), &entry)) == 0 &&
            entry.st_uid != ::geteuid()) {
            unlock();
            m_problem = m_lockPath + QStringLiteral(" belongs to another user");
            return Lock::foreign;
        }
        errno = error;
        if (m_fd < 0 && !make && errno == ENOENT) return Lock::absent;  // no copy ever ran here
        if (m_fd < 0) {
            qCWarning(lcApp, "no lock on %s (%s): a second copy for this home folder is not kept out",
                      qUtf8Printable(m_lockPath), std::strerror(errno));
            return Lock::unavailable;
        }
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
    if (errno == EWOULDBLOCK) return Lock::heldElsewhere;
    qCWarning(lcApp, "no lock on %s (%s): a second copy for this home folder is not kept out",
              qUtf8Printable(m_lockPath), std::strerror(errno));
    return Lock::unavailable;
}

void SingleInstance::unlock() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

SingleInstance::Outcome SingleInstance::claim(const LocalOpenDocumentEvents::Request& request,
                                              std::chrono::milliseconds bound) {
    return settle(request, bound, true);
}

SingleInstance::Outcome SingleInstance::handOverOnly(const LocalOpenDocumentEvents::Request& request,
                                                     std::chrono::milliseconds bound) {
    return settle(request, bound, false);
}

SingleInstance::Outcome SingleInstance::settle(const LocalOpenDocumentEvents::Request& request,
                                               std::chrono::milliseconds bound, bool mayRun) {
    using Handover = LocalOpenDocumentEvents::Handover;
    m_problem.clear();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    bool told = false;
    for (;;) {
        const Lock lock = tryLock(mayRun);
        if (lock == Lock::absent) return Outcome::noneRuns;
        if (lock == Lock::foreign) return Outcome::foreignLock;
        if (lock == Lock::taken) {
            if (!mayRun) {
                unlock();
                return Outcome::noneRuns;
            }
            if (!m_events.listen()) m_problem = m_events.listenProblem();
            return Outcome::claimed;
        }
        // Without a lock nobody can tell which copy, if any, runs for this home: this
        // one runs alone and hands nothing to anyone.
        if (lock == Lock::unavailable) return mayRun ? Outcome::claimed : Outcome::noneRuns;
        // A request that was not confirmed is not carried out, so sending it again
        // after a refusal never opens a Live Set twice.
        const Handover handover =
            LocalOpenDocumentEvents::handOver(request, m_events.channelFolder(), left(), &m_problem);
        if (handover == Handover::taken) return Outcome::handedOver;
        if (handover == Handover::noAnswer) return Outcome::unanswered;
        if (handover == Handover::unreachable) return Outcome::unreachable;
        // It holds the lock but does not listen: it is starting, or quitting.
        if (left() == std::chrono::milliseconds(0)) return Outcome::unanswered;
        if (!told) {
            qCInfo(lcApp, "another copy of Melko holds this home folder; waiting for it to answer or end");
            told = true;
        }
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), left()));
    }
}

}  // namespace melko
