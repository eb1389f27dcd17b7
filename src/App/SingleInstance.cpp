#include "App/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Support/Log.h"

namespace melko {

QString SingleInstance::defaultLockPath() {
    return QDir::homePath() + QStringLiteral("/.config/melko/window.lock");
}

SingleInstance::SingleInstance(LocalOpenDocumentEvents& events, QString lockPath)
    : m_events(events), m_lockPath(std::move(lockPath)) {}

SingleInstance::~SingleInstance() {
    if (m_fd >= 0) ::close(m_fd);
}

SingleInstance::Lock SingleInstance::tryLock() {
    if (m_fd < 0) {
        QDir().mkpath(QFileInfo(m_lockPath).path());
        // Not inherited: the programs Melko starts must not hold it after it ends.
        m_fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

SingleInstance::Outcome SingleInstance::claim(const LocalOpenDocumentEvents::Request& request,
                                              std::chrono::milliseconds bound) {
    using Handover = LocalOpenDocumentEvents::Handover;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    bool told = false;
    for (;;) {
        const Lock lock = tryLock();
        if (lock == Lock::taken) {
            m_events.listen();
            return Outcome::claimed;
        }
        // The request goes once: sent again, a copy that was merely slow would open its
        // Live Sets twice.
        const Handover handover = LocalOpenDocumentEvents::handOver(request, m_events.serverName(), left());
        if (handover == Handover::taken) return Outcome::handedOver;
        if (handover == Handover::noAnswer) return Outcome::unanswered;
        if (lock == Lock::unavailable) {
            m_events.listen();
            return Outcome::claimed;
        }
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
