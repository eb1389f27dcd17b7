/*
 * Suspends a coroutine on a Trigger that both a single-shot timer and another event can fire. The
 * trigger does not say which came first, so sleepFor() asks the token afterwards and withTimeout()
 * looks at the task's result.
 */
#include "Support/Async.h"

namespace melko {

QCoro::Task<bool> sleepFor(Clock::Duration duration, CancellationToken token) {
    if (token.isCancelled()) co_return false;
    auto trigger = std::make_shared<Trigger>();
    // Must outlive the wait, as dropping it unregisters the callback. A cancellation just after
    // the check above makes onCancel() fire the trigger at once.
    auto registration = token.onCancel([trigger] { trigger->fire(); });
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early: a sleep never ends before its time.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, trigger->context(), [trigger] { trigger->fire(); });
    timer.start(Clock::current().realInterval(duration));
    co_await *trigger;
    co_return !token.isCancelled();
}

QCoro::Task<void> sleepOrCancel(Clock::Duration duration, CancellationToken token) {
    const bool slept = co_await sleepFor(duration, token);
    if (!slept) throw CancelledError();
}

namespace detail {

QCoro::Task<void> awaitOrAfter(std::shared_ptr<Trigger> trigger, std::chrono::milliseconds interval) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // a time-out is never reported early
    QObject::connect(&timer, &QTimer::timeout, trigger->context(), [trigger] { trigger->fire(); });
    timer.start(interval);
    co_await *trigger;
}

}  // namespace detail

QCoro::Task<bool> withTimeout(QCoro::Task<void> task, Clock::Duration timeout) {
    // Gives the task a value, as std::optional<void> cannot exist. The lambda captures nothing: a
    // late task outlives it, while the parameter lives on in the coroutine's frame.
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    };
    auto result = co_await withTimeout<bool>(wrapped(std::move(task)), timeout);
    co_return result.has_value();
}

}  // namespace melko
