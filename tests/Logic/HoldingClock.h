#pragma once
// Simulated time that can stop at a chosen wait: from that wait on, every wait
// lasts an hour of real time, so only a cancellation ends it. A test learns that
// a command has reached the wait from waitsStarted(), and knows what the command
// sent before it.

#include <chrono>
#include <limits>
#include <optional>

#include "fakes/SimulatedClock.h"

namespace melko::test {

class HoldingClock : public SimulatedClock {
public:
    std::chrono::milliseconds realInterval(Duration d) const override {
        if (d.count() <= 0) return SimulatedClock::realInterval(d);
        ++m_waits;
        if (m_holdEvery && d == *m_holdEvery) return std::chrono::hours(1);
        if (m_holdLength && d == *m_holdLength && m_waits < m_holdFrom) m_holdFrom = m_waits;
        if (m_waits >= m_holdFrom) return std::chrono::hours(1);
        return SimulatedClock::realInterval(d);
    }

    // Holds the `n`-th wait from now (1: the next one) and every later one.
    void holdFromWait(int n) { m_holdFrom = m_waits + n; }
    // Holds the first wait as long as `length` and every later one.
    void holdFromWaitOf(Duration length) { m_holdLength = length; }
    // Holds every wait exactly as long as `length`, and no other: what waits that
    // long (a late repaint) does not come while the test runs.
    void holdEveryWaitOf(Duration length) { m_holdEvery = length; }
    void release() {
        m_holdFrom = std::numeric_limits<int>::max();
        m_holdLength.reset();
    }
    // Waits begun so far, the held ones included.
    int waitsStarted() const { return m_waits; }
    // Whether the wait that holdFromWait() named has begun.
    bool holding() const { return m_waits >= m_holdFrom; }

private:
    mutable int m_waits = 0;
    mutable int m_holdFrom = std::numeric_limits<int>::max();
    std::optional<Duration> m_holdLength;
    std::optional<Duration> m_holdEvery;
};

}  // namespace melko::test
