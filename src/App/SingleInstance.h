#pragma once
// One windowed Melko per home folder, as on macOS: the running copy holds a lock on
// a file in the home folder's configuration ("window.lock" beside config.json)
// and listens on the folder's local socket; a later start by the same home hands
// its request (Live Sets to open, those it could not find, or only "come forward")
// to it and ends, so two copies never write the same files. The system lets go of
// the lock when its process ends, however it ends: a start after a crash, or while
// the running copy quits, takes over. Copies with different homes never meet.

#include <chrono>

#include <QString>

#include "App/OpenDocumentEvents.h"

namespace melko {

class SingleInstance {
public:
    enum class Outcome {
        claimed,     // this process is the running copy now, and listens
        handedOver,  // the running copy took the request: this one ends
        unanswered,  // a running copy holds the lock but never answered within the bound
    };

    // How long a start waits for a running copy that holds the lock but does not
    // answer yet (it is starting, or busy) or that is quitting (its lock then comes free).
    static constexpr std::chrono::seconds answerBound{20};

    // The lock file of this home folder.
    static QString defaultLockPath();

    explicit SingleInstance(LocalOpenDocumentEvents& events, QString lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running copy (the lock taken, `events` listening), or hands the
    // request to the one that runs. Blocks for at most `bound`. Where no lock can be
    // made (a home folder that cannot be written), a copy that listens still takes
    // the request, and else this one runs.
    Outcome claim(const LocalOpenDocumentEvents::Request& request, std::chrono::milliseconds bound = answerBound);

private:
    enum class Lock { taken, heldElsewhere, unavailable };
    Lock tryLock();

    LocalOpenDocumentEvents& m_events;
    QString m_lockPath;
    int m_fd = -1;
};

}  // namespace melko
