#pragma once
// One windowed Melko per home folder, as on macOS: the running copy holds a lock on
// a file in the home folder's configuration ("window.lock" beside config.json)
// and listens on the channel beside it (see LocalOpenDocumentEvents); a later start
// by the same home hands its request (Live Sets to open, paths that are not Live
// Sets, or only "come forward") to it and ends, so two copies never write the same
// files. Only a copy that holds the lock is handed anything. The system lets go of
// the lock when its process ends, however it ends: a start after a crash, or while
// the running copy quits, takes over. Copies with different homes never meet.

#include <chrono>

#include <QString>

#include "App/OpenDocumentEvents.h"

namespace melko {

class SingleInstance {
public:
    enum class Outcome {
        claimed,      // this process is the running copy now (listening, unless problem() says why not)
        handedOver,   // the running copy took the request: this one ends
        unanswered,   // a running copy holds the lock but never answered within the bound: it was handed nothing
        unreachable,  // a running copy holds the lock but cannot be reached (problem() says why): handed nothing
        noneRuns,     // handOverOnly(): no copy holds the lock, and nothing was handed to anyone
        foreignLock,  // the lock file is another user's (problem() says so): nothing is known, nothing was handed over
    };

    // How long a start waits for a running copy that holds the lock but does not
    // answer yet (it is starting, or busy) or that is quitting (its lock then comes free).
    static constexpr std::chrono::seconds answerBound{20};

    // The lock file of this home folder.
    static QString defaultLockPath();

    // `events` listens on the channel beside `lockPath`
    // (LocalOpenDocumentEvents::channelFolderBeside()).
    SingleInstance(LocalOpenDocumentEvents& events, QString lockPath);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running copy (the lock taken, `events` listening), or hands the
    // request to the one that holds the lock. Blocks for at most `bound`. Where no
    // lock can be made (a home folder that cannot be written) this one runs, alone.
    Outcome claim(const LocalOpenDocumentEvents::Request& request, std::chrono::milliseconds bound = answerBound);
    // Hands the request to the copy that holds the lock, when one does; never becomes
    // the running copy (noneRuns: the lock was free, or cannot be made).
    Outcome handOverOnly(const LocalOpenDocumentEvents::Request& request,
                         std::chrono::milliseconds bound = answerBound);

    // Why the running copy cannot be reached (unreachable), whose the lock is
    // (foreignLock), or why this one, claimed, does not listen; empty otherwise.
    const QString& problem() const { return m_problem; }

private:
    enum class Lock { taken, heldElsewhere, unavailable, absent, foreign };
    // `make`: the lock file (and its folder) is made when missing; else it is absent.
    Lock tryLock(bool make);
    void unlock();
    Outcome settle(const LocalOpenDocumentEvents::Request& request, std::chrono::milliseconds bound, bool mayRun);

    LocalOpenDocumentEvents& m_events;
    QString m_lockPath;
    QString m_problem;
    int m_fd = -1;
};

}  // namespace melko
