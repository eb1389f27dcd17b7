/*
 * Both readings of the clock sit under one mutex and move only through advance, so one thread can
 * move time while another reads it.
 */
#pragma once
// A clock the test moves by hand, and small spectrum helpers.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Support/Clock.h"

namespace melko::test {

class ManualClock : public Clock {
public:
    TimePoint now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    std::chrono::system_clock::time_point wallNow() const override {
        std::lock_guard lock(m_mutex);
        return m_wall;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(m_mutex);
        m_now += d;
        // The system clock's tick may be coarser than a nanosecond, so the wall time can lose a
        // remainder that m_now keeps.
        m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }

private:
    mutable std::mutex m_mutex;
    TimePoint m_now{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point m_wall{std::chrono::system_clock::now()};
};

inline std::vector<float> flat(std::size_t n, float db) {
    return std::vector<float>(n, db);
}

}  // namespace melko::test
