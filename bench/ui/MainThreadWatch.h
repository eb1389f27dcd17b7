#pragma once
// What the chat benchmarks measure of the main thread: the longest time it gave no
// turn to a 4 ms timer, and a loop that runs it until something has happened.

#include <algorithm>
#include <chrono>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSize>
#include <QTimer>

#include "../ThreadTime.h"

namespace melko::bench {

// The size the chat benchmarks draw their window at.
inline const QSize chatWindowSize(1200, 800);

// The middle of a few rounds: one slow round on a busy machine moves no figure.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the event loop until `done` holds (or `patience` passes).
template <typename Done>
bool pump(Done done, std::chrono::milliseconds patience = std::chrono::minutes(2)) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > patience.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // What the last change asked for: layout and the window's paint.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return true;
}

// The longest gap between turns of a 4 ms timer, while it runs: in time on the
// clock, and in the main thread's own CPU time (what other load on the machine does
// not inflate).
class StallWatch {
public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(4);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
    }
    void start() {
        m_longest = 0;
        m_longestCpu = 0;
        m_excluded = 0;
        m_excludedCpu = {};
        m_clock.start();
        m_cpu = threadCpuTime();
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        // The stretch since the last turn counts too.
        turn();
        return m_longest;
    }
    double longestCpuMs() const { return m_longestCpu; }
    // Runs a check of the benchmark's own (one that walks every widget, say): its
    // time is taken out of the stretch it falls in, as it is no work of the window's.
    template <typename Check>
    bool excluding(Check check) {
        QElapsedTimer clock;
        clock.start();
        const std::chrono::nanoseconds cpu = threadCpuTime();
        const bool result = check();
        m_excluded += clock.nsecsElapsed();
        m_excludedCpu += threadCpuTime() - cpu;
        return result;
    }

private:
    void turn() {
        m_longest = std::max(m_longest, double(m_clock.nsecsElapsed() - m_excluded) / 1e6);
        m_clock.restart();
        const std::chrono::nanoseconds cpu = threadCpuTime();
        m_longestCpu =
            std::max(m_longestCpu, std::chrono::duration<double, std::milli>(cpu - m_cpu - m_excludedCpu).count());
        m_cpu = cpu;
        m_excluded = 0;
        m_excludedCpu = {};
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    std::chrono::nanoseconds m_cpu{};
    double m_longest = 0;
    double m_longestCpu = 0;
    qint64 m_excluded = 0;
    std::chrono::nanoseconds m_excludedCpu{};
};

}  // namespace melko::bench
