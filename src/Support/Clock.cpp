/*
 * Hands out one process-wide clock, the installed one or else a plain system clock. ScaledClock
 * multiplies the real time elapsed since its construction and divides timer intervals by the same
 * factor, so that timers and now() agree.
 */
#include "Support/Clock.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace melko {

namespace {

std::mutex g_mutex;
std::shared_ptr<Clock> g_clock;

Clock& systemClock() {
    static Clock clock;
    return clock;
}

// Shares ownership, so a ScopedClock keeps the clock it replaced alive until it puts it back.
std::shared_ptr<Clock> currentShared() {
    std::lock_guard lock(g_mutex);
    return g_clock;
}

}  // namespace

Clock::TimePoint Clock::now() const {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point Clock::wallNow() const {
    return std::chrono::system_clock::now();
}

std::chrono::milliseconds Clock::realInterval(Duration d) const {
    if (d <= Duration::zero()) return std::chrono::milliseconds(0);
    // Rounds up, so 1.2 ms becomes 2 ms; rounding down would end a wait early.
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}

Clock& Clock::current() {
    // The installed clock stays alive as long as it is installed; callers use it
    // only for the duration of one call.
    std::lock_guard lock(g_mutex);
    return g_clock ? *g_clock : systemClock();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

double Clock::secondsSince(TimePoint since) const {
    return std::chrono::duration<double>(now() - since).count();
}

// A factor of zero or less becomes 1, which also keeps realInterval() from dividing by zero.
ScaledClock::ScaledClock(double factor)
    : m_factor(factor > 0 ? factor : 1.0),
      m_origin(std::chrono::steady_clock::now()),
      m_wallOrigin(std::chrono::system_clock::now()) {}

Clock::TimePoint ScaledClock::now() const {
    const auto real = std::chrono::steady_clock::now() - m_origin;
    // With factor 100, 50 ms after construction reads as 5 s.
    return m_origin + std::chrono::duration_cast<Duration>(real * m_factor);
}

std::chrono::system_clock::time_point ScaledClock::wallNow() const {
    // Elapsed time comes from the steady clock, so later changes to the system's date do not shift
    // the result.
    const auto real = std::chrono::steady_clock::now() - m_origin;
    return m_wallOrigin + std::chrono::duration_cast<std::chrono::system_clock::duration>(real * m_factor);
}

std::chrono::milliseconds ScaledClock::realInterval(Duration d) const {
    if (d <= Duration::zero()) return std::chrono::milliseconds(0);
    // At factor 1000, 5 s becomes 5 ms, and 1 ms becomes 0.001 ms, rounded up to 1.
    const double ms = std::chrono::duration<double, std::milli>(d).count() / m_factor;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(ms)));
}

// The previous clock is fetched before the new one is installed. Nested scopes must end in reverse
// order to restore the right one.
ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : m_previous(currentShared()) {
    Clock::setCurrent(std::move(clock));
}

ScopedClock::~ScopedClock() {
    Clock::setCurrent(std::move(m_previous));
}

}  // namespace melko
