#pragma once
// Turns to run setwright: at most a few runs at once, the others waiting in the
// order they asked. A run of a large set takes memory of the order of its
// compressed file and its largest track, so several sets dropped together are
// prepared in turn instead of all at once. Main thread only.

#include <deque>
#include <memory>

#include <QCoroTask>

#include "Support/Trigger.h"

namespace melko {

class SetwrightTurns {
public:
    static constexpr int defaultLimit = 2;
    explicit SetwrightTurns(int limit = defaultLimit) : m_limit(limit) {}

    // Whether a run may start now.
    bool hasRoom() const { return m_closed || m_running < m_limit; }
    // Resumes once the caller's run may start; each take() is followed by one release().
    QCoro::Task<void> take();
    void release();
    // Lets every waiting run go at once (their owner is gone; they find out and stop).
    void close();

    int running() const { return m_running; }

private:
    int m_limit;
    int m_running = 0;
    bool m_closed = false;
    std::deque<std::shared_ptr<Trigger>> m_waiting;
};

}  // namespace melko
