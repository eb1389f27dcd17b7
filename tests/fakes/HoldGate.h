#pragma once
// Lets a fake's worker-thread calls wait until the test releases them, so a test
// sees work while it runs. The wait is bounded, and a held call that outlasts the
// bound, or a gate still held when its fake goes, fails the test: a test that
// forgets to release neither hangs its run nor passes.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace melko::test {

// How a gate reports a call that was never released: the shared test main makes it
// a failure of the running test; elsewhere (the screen gallery) it is written out.
inline std::function<void(const std::string&)>& holdGateFailure() {
    static std::function<void(const std::string&)> report;
    return report;
}

class HoldGate {
public:
    explicit HoldGate(std::chrono::seconds bound) : m_bound(bound) {}
    ~HoldGate() {
        bool held = false;
        {
            std::lock_guard guard(m_lock);
            held = m_held;
        }
        if (held) fail("a held gate was never released");
        release();
    }
    HoldGate(const HoldGate&) = delete;
    HoldGate& operator=(const HoldGate&) = delete;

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
        if (!m_changed.wait_for(guard, m_bound, [this] { return !m_held; }))
            fail("a held call waited " + std::to_string(m_bound.count()) + " s and was never released");
    }

private:
    static void fail(const std::string& what) {
        if (holdGateFailure()) holdGateFailure()(what);
        else std::fprintf(stderr, "%s\n", what.c_str());
    }

    const std::chrono::seconds m_bound;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_held = false;
};

}  // namespace melko::test
