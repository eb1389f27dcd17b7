#pragma once
// The calling thread's CPU time: what a figure measures when other load on the
// machine must not inflate it.

#include <chrono>
#include <ctime>

namespace melko::bench {

inline std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace melko::bench
