#pragma once
// Lets a fake's worker-thread calls wait until the test releases them, so a test
// sees work while it runs. The wait is bounded: a test that forgets to release
// fails instead of hanging its run.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace melko::test {

class HoldGate {
public:
    explicit HoldGate(std::chrono::seconds bound) : m_bound(bound) {}

    void hold() {
        std::lock_guard guard(m_lock);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard guard(m_lock);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Called from the held side.
    void pass() const {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, m_bound, [this] { return !m_held; });
    }

private:
    const std::chrono::seconds m_bound;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_held = false;
};

}  // namespace melko::test
