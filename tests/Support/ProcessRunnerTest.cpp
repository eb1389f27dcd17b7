/*
 * Runs real programs through runProcess and checks the result each one yields: output, exit code,
 * and whether it started, timed out or was cancelled. test::run drives the task to its end and
 * hands back that result. The tests share no state, and those that need input, a time limit or
 * cancellation pass it in a ProcessOptions of their own.
 */
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTimer>

#include "common/TestSupport.h"
#include "Support/ProcessRunner.h"

using namespace melko;
using namespace std::chrono_literals;

TEST(ProcessRunner, CapturesOutputAndStatus) {
    const auto result = test::run(runProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "out\n");
    EXPECT_EQ(result.standardError, "err\n");
}

TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
    const auto result = test::run(runProcess("/bin/echo", {"$(id)", "a;b", "*"}));
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "$(id) a;b *\n");
}

TEST(ProcessRunner, FeedsStandardInput) {
    ProcessOptions options;
    options.standardInput = "hello";
    const auto result = test::run(runProcess("/bin/cat", {}, options));
    EXPECT_EQ(result.standardOutput, "hello");
}

TEST(ProcessRunner, MissingProgramDoesNotStart) {
    const auto result = test::run(runProcess("/nonexistent/program", {}));
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.errorText.isEmpty());
}

// The shell ignores TERM, so only a kill after the grace can end it. That is due after about 100 +
// 100 ms; the bound of 5000 ms leaves room for a slow machine and still lies far below the 30 s
// sleep.
TEST(ProcessRunner, TimeoutKillsAChildThatIgnoresTerminate) {
    ProcessOptions options;
    options.timeout = 100ms;
    options.killGrace = 100ms;
    QElapsedTimer real;
    real.start();
    const auto result = test::run(runProcess("/bin/sh", {"-c", "trap '' TERM; sleep 30"}, options));
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_LT(real.elapsed(), 5000);
}

TEST(ProcessRunner, CancellationEndsTheChild) {
    ProcessOptions options;
    options.timeout = 60s;
    CancellationToken token;
    options.token = token;
    // The lambda cancels its own copy of the token, which must reach the copy in options; mutable
    // lets it call cancel() on a captured value.
    QTimer::singleShot(50, [token]() mutable { token.cancel(); });
    QElapsedTimer real;
    real.start();
    const auto result = test::run(runProcess("/bin/sleep", {"30"}, options));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    EXPECT_LT(real.elapsed(), 5000);
}

TEST(ProcessRunner, LargeOutputDoesNotBlockTheChild) {
    // Far more than a pipe holds, so the child can finish only if its output is read while it
    // runs.
    const auto result = test::run(runProcess("/bin/sh", {"-c", "head -c 3000000 /dev/zero"}));
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), 3000000);
}
