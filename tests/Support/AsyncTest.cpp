/*
 * Checks the replaceable clock, cancellation tokens and time-outs by running coroutines to their
 * end through test::run. Real time is measured with QElapsedTimer beside the program's own Clock,
 * so a test can tell a shortened or interrupted wait from a full one. The upper bounds are far
 * looser than the expected times, to leave room for a slow machine.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTimer>

#include "common/TestSupport.h"
#include "Support/Async.h"
#include "Support/Clock.h"

using namespace melko;
using namespace std::chrono_literals;

TEST(Clock, ScaledClockMakesLongWaitsShort) {
    // At a factor of 1000, the 30 s sleep takes about 30 ms of real time, well below the 1000 ms
    // limit.
    ScopedClock scoped(std::make_shared<ScaledClock>(1000.0));
    const auto start = Clock::current().now();
    QElapsedTimer real;
    real.start();
    EXPECT_TRUE(test::run(sleepFor(30s)));
    EXPECT_LT(real.elapsed(), 1000);
    // Program time passed as if the full 30 s had.
    EXPECT_GE(Clock::current().secondsSince(start), 29.0);
}

TEST(Clock, ScopedClockRestoresThePrevious) {
    {
        // The inner block ends this clock's scope: 10 s is 1000 ms at factor 10, and 10000 ms
        // again once it is gone.
        ScopedClock scoped(std::make_shared<ScaledClock>(10.0));
        EXPECT_EQ(Clock::current().realInterval(10s), 1000ms);
    }
    EXPECT_EQ(Clock::current().realInterval(10s), 10000ms);
}

TEST(Cancellation, CancelWakesASleepAtOnceFromAnotherThread) {
    CancellationToken token;
    // The thread cancels its own copy of the token, so the test also relies on copies sharing one
    // cancelled state.
    std::thread canceller([token]() mutable {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    QElapsedTimer real;
    real.start();
    EXPECT_FALSE(test::run(sleepFor(60s, token)));
    EXPECT_LT(real.elapsed(), 5000);
    // Joining is required before the thread object is destroyed, or the program would terminate.
    canceller.join();
    EXPECT_FALSE(test::run(sleepFor(1ms, token)));  // already cancelled
}

TEST(Cancellation, RegistrationRunsOnceAndUnregistersWhenDropped) {
    CancellationToken token;
    int kept = 0;
    int dropped = 0;
    auto keep = token.onCancel([&] { ++kept; });
    {
        // This registration is dropped at the end of the block, before cancel, so its callback
        // must not run. The one in keep is still held.
        auto gone = token.onCancel([&] { ++dropped; });
    }
    token.cancel();
    token.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    int late = 0;
    // On a token already cancelled, the callback runs during onCancel itself.
    auto after = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

namespace {

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value) {
    co_await sleepFor(delay);
    co_return value;
}

QCoro::Task<int> failingAfter(std::chrono::milliseconds delay) {
    co_await sleepFor(delay);
    throw std::runtime_error("boom");
}

}  // namespace

TEST(Timeout, TaskThatFinishesFirstGivesItsValue) {
    EXPECT_EQ(test::run(withTimeout(valueAfter(1ms, 7), 5s)), 7);
}

TEST(Timeout, TimeoutThatComesFirstGivesNone) {
    QElapsedTimer real;
    real.start();
    EXPECT_EQ(test::run(withTimeout(valueAfter(5s, 7), 20ms)), std::nullopt);
    EXPECT_LT(real.elapsed(), 2000);
    EXPECT_THROW(test::run(orTimeout(valueAfter(5s, 7), 10ms)), TimeoutError);
    // The losing task finishes later on its own without harm.
    test::spin(50ms);
}

// With a token, the losing task is told to stop and has ended by the time the
// time-out is reported; a winning task's token stays as it was.
TEST(Timeout, ATokenStopsTheLosingTaskBeforeTheTimeOutIsReported) {
    struct Seen {
        bool cancelled = false;
        bool ended = false;
    };
    // Token and result are parameters, not captures, so the coroutine keeps its own copies across
    // the suspension.
    auto stoppable = [](CancellationToken token, std::shared_ptr<Seen> seen) -> QCoro::Task<int> {
        const bool slept = co_await sleepFor(5s, token);
        seen->cancelled = !slept;
        seen->ended = true;
        co_return 7;
    };
    auto seen = std::make_shared<Seen>();
    CancellationToken losing;
    // The same token goes to the task and to withTimeout, which cancels it at 20 ms and so cuts
    // the 5 s sleep short.
    EXPECT_EQ(test::run(withTimeout(stoppable(losing, seen), 20ms, losing)), std::nullopt);
    EXPECT_TRUE(losing.isCancelled());
    EXPECT_TRUE(seen->cancelled && seen->ended);

    CancellationToken winning;
    EXPECT_EQ(test::run(withTimeout(valueAfter(1ms, 3), 5s, winning)), 3);
    EXPECT_FALSE(winning.isCancelled());
}

TEST(Timeout, TaskExceptionIsRethrown) {
    EXPECT_THROW(test::run(withTimeout(failingAfter(1ms), 5s)), std::runtime_error);
}

TEST(Timeout, AlreadyFinishedTaskNeedsNoTimer) {
    auto immediate = []() -> QCoro::Task<int> { co_return 3; };
    // The task never suspends, so its value is ready before the wait begins and wins even against
    // a limit of 0 ms.
    EXPECT_EQ(test::run(withTimeout(immediate(), 0ms)), 3);
}

TEST(Timeout, VoidTaskReportsWhetherItFinished) {
    auto quick = []() -> QCoro::Task<void> { co_await sleepFor(1ms); };
    auto slow = []() -> QCoro::Task<void> { co_await sleepFor(10s); };
    // With no value to return, the result is a bool: true if the task finished, false if the time
    // ran out.
    EXPECT_TRUE(test::run(withTimeout(quick(), 5s)));
    EXPECT_FALSE(test::run(withTimeout(slow(), 10ms)));
}
