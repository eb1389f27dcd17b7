#pragma once
// A clock that moves only when told: waits end at once in real time while the
// program sees the time pass that advance() adds (or that each wait asked for).

#include <atomic>
#include <chrono>

#include "Support/Clock.h"

namespace melko::test {

class SimulatedClock : public Clock {
public:
    TimePoint now() const override { return TimePoint(Duration(m_nanos.load())); }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(Duration(m_nanos.load())));
    }
    // Every wait passes its whole duration of program time at once, and a
    // millisecond of real time, so that what peers send meanwhile arrives.
    std::chrono::milliseconds realInterval(Duration d) const override {
        if (m_advanceOnWait) m_nanos += d.count();
        return d.count() > 0 ? m_realWait : std::chrono::milliseconds(0);
    }

    void advance(Duration d) { m_nanos += d.count(); }
    // Off: waits neither take real time nor move the clock (the test moves it).
    void setAdvanceOnWait(bool on) { m_advanceOnWait = on; }
    // For tests that read what a peer answers over several hops after a wait:
    // a loaded machine can let one millisecond pass before the answer lands.
    void setRealWait(std::chrono::milliseconds wait) { m_realWait = wait; }

private:
    mutable std::atomic<long long> m_nanos{1'000'000'000};
    bool m_advanceOnWait = true;
    std::chrono::milliseconds m_realWait{1};
};

}  // namespace melko::test
