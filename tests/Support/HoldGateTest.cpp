// The gate the fakes hold their calls with fails the test that forgets to release it.

#include <chrono>
#include <thread>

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

TEST(HoldGate, AReleasedCallPasses) {
    HoldGate gate(60s);
    gate.hold();
    std::thread held([&gate] { gate.pass(); });
    gate.release();
    held.join();
}

}  // namespace
}  // namespace melko::test
