// The gate the fakes hold their calls with fails the test that forgets to release it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "fakes/HoldGate.h"

namespace melko::test {
namespace {

using namespace std::chrono_literals;

TEST(HoldGate, ACallNeverReleasedFailsTheTest) {
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            HoldGate gate(1s);
            gate.hold();
            std::thread held([&gate] { gate.pass(); });
            held.join();
            gate.release();
        },
        "a held call waited 1 s and was never released");
    EXPECT_NONFATAL_FAILURE(
        {
            HoldGate gate(60s);
            gate.hold();
        },
        "a held gate was never released");
}

// A held call waits while the gate is held, and passes once it is released,
// with nothing reported.
TEST(HoldGate, AReleasedCallPasses) {
    std::mutex lock;
    std::vector<std::string> reported;
    const auto previous = holdGateFailure();
    holdGateFailure() = [&](const std::string& what) {
        std::lock_guard guard(lock);
        reported.push_back(what);
    };
    const auto restore = [&previous] { holdGateFailure() = previous; };
    {
        HoldGate gate(60s);
        gate.hold();
        std::atomic<bool> passed{false};
        std::thread held([&] {
            gate.pass();
            passed = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(passed) << "a call went through a held gate";
        gate.release();
        held.join();
        EXPECT_TRUE(passed);
    }
    restore();
    EXPECT_TRUE(reported.empty()) << reported.front();
}

}  // namespace
}  // namespace melko::test
