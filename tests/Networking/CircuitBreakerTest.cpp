/*
 * Drives a circuit breaker through closed, open and half open without real waiting. The fixture
 * puts a hand-moved clock in place through ScopedClock, and the timed tests advance it between
 * calls on the breaker. Reading the state changes nothing; canExecute() is the call that turns an
 * expired open state into half open.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Networking/CircuitBreaker.h"
#include "Support/Clock.h"

using namespace melko;

namespace {

// A clock that moves only when the test says so.
class ManualClock : public Clock {
public:
    TimePoint now() const override { return m_now; }
    void advance(double seconds) {
        // The cast is explicit because a floating-point count of seconds does not convert
        // implicitly to a duration with integer ticks.
        m_now += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    }

private:
    TimePoint m_now = std::chrono::steady_clock::now();
};

class CircuitBreakerTest : public ::testing::Test {
protected:
    // Declaration order matters: the clock must exist before the scope takes it, and the breaker
    // is destroyed before the scope ends.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScopedClock scoped{clock};
    CircuitBreaker breaker;

    void fail(int times) {
        for (int i = 0; i < times; ++i) breaker.recordFailure();
    }
};

}  // namespace

TEST_F(CircuitBreakerTest, FifthFailureOpensAndResetTimeoutIsStrict) {
    fail(4);
    EXPECT_EQ(breaker.state(), CircuitState::closed);
    fail(1);
    EXPECT_EQ(breaker.state(), CircuitState::open);
    EXPECT_FALSE(breaker.canExecute());
    EXPECT_NEAR(breaker.status().secondsUntilRetry, 30, 1e-6);
    // Exactly 30 seconds is not enough: nothing remains to wait, yet the call is still refused. At
    // 31 seconds it is admitted.
    clock->advance(30.0);
    EXPECT_FALSE(breaker.canExecute());
    EXPECT_EQ(breaker.status().state, CircuitState::open);
    EXPECT_EQ(breaker.status().secondsUntilRetry, 0);
    clock->advance(1.0);
    EXPECT_EQ(breaker.state(), CircuitState::open);  // reading never moves it
    EXPECT_TRUE(breaker.canExecute());
    EXPECT_EQ(breaker.state(), CircuitState::halfOpen);
    EXPECT_TRUE(breaker.canExecute());  // every command is admitted while half open
}

TEST_F(CircuitBreakerTest, FailureWhileHalfOpenReopensWithAFreshWait) {
    fail(5);
    clock->advance(31);
    ASSERT_TRUE(breaker.canExecute());
    breaker.recordFailure();
    const auto status = breaker.status();
    EXPECT_EQ(status.state, CircuitState::open);
    // Going half open keeps the count, so five failures plus this one give 6.
    EXPECT_EQ(status.failureCount, 6);
    EXPECT_NEAR(status.secondsUntilRetry, 30, 1e-6);
}

TEST_F(CircuitBreakerTest, FailureWhileOpenPushesTheRetryBack) {
    fail(5);
    clock->advance(20);
    // 10 seconds of the wait were left here; the failure starts a full 30 again.
    breaker.recordFailure();
    EXPECT_NEAR(breaker.status().secondsUntilRetry, 30, 1e-6);
}

TEST_F(CircuitBreakerTest, SuccessClosesFromAnyStateAndResetForgetsEverything) {
    fail(5);
    breaker.recordSuccess();
    EXPECT_EQ(breaker.state(), CircuitState::closed);
    EXPECT_EQ(breaker.status().failureCount, 0);
    EXPECT_EQ(breaker.status().secondsUntilRetry, 0);  // closed with an old failure time
    // Three failures stay below the threshold of 5, so reset() is tried on a closed breaker with a
    // nonzero count.
    fail(3);
    breaker.reset();
    const auto status = breaker.status();
    EXPECT_EQ(status.state, CircuitState::closed);
    EXPECT_EQ(status.failureCount, 0);
    EXPECT_EQ(status.failureThreshold, 5);
    EXPECT_EQ(status.secondsUntilRetry, 0);
}

TEST(CircuitState, RawValues) {
    EXPECT_EQ(circuitStateRawValue(CircuitState::halfOpen), "HALF_OPEN");
    EXPECT_EQ(circuitStateFromRawValue("OPEN"), CircuitState::open);
    // Matching is case-sensitive, and unmatched text yields nullopt.
    EXPECT_EQ(circuitStateFromRawValue("open"), std::nullopt);
}
