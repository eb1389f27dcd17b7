#pragma once
// The one clock that timers, time-outs and back-offs read. Tests install a
// ScaledClock so that waits of 5 s, 30 s or 300 s pass in milliseconds while every
// duration the code reasons about keeps its real value.

#include <chrono>
#include <memory>

namespace melko {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time as the program sees it.
    virtual TimePoint now() const;
    // Wall-clock time as the program sees it (dates in files and logs).
    virtual std::chrono::system_clock::time_point wallNow() const;
    // How long a real timer must run for `d` of program time to pass.
    virtual std::chrono::milliseconds realInterval(Duration d) const;

    static Clock& current();
    // Replaces the process-wide clock; null restores the system clock.
    static void setCurrent(std::shared_ptr<Clock> clock);

    // Seconds of program time since `since`.
    double secondsSince(TimePoint since) const;
};

// Program time runs `factor` times faster than real time.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double factor);
    TimePoint now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    std::chrono::milliseconds realInterval(Duration d) const override;

private:
    double m_factor;
    std::chrono::steady_clock::time_point m_origin;
    std::chrono::system_clock::time_point m_wallOrigin;
};

// Installs a clock for one scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> m_previous;
};

}  // namespace melko
