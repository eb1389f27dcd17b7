#pragma once
// Waiting in coroutines: a sleep that cancellation cuts short, and a race of a
// task against a time-out that can also stop the losing task. Both read the
// replaceable clock.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QTimer>
#include <QCoroTask>

#include "Support/Cancellation.h"
#include "Support/Clock.h"
#include "Support/Trigger.h"

namespace melko {

// Sleeps `duration` of program time. Returns false when `token` was cancelled
// before or during the sleep (the sleep then ends at once).
QCoro::Task<bool> sleepFor(Clock::Duration duration, CancellationToken token = CancellationToken::none());
// As sleepFor, but a cancelled token throws CancelledError.
QCoro::Task<void> sleepOrCancel(Clock::Duration duration, CancellationToken token);

// Raised by `orTimeout` when the time-out wins.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("timed out") {}
};

namespace detail {

// One race of a task against a time-out: what the task gave, and two wake-ups
// that its end fires (the race's own, also fired by the time-out, and the one
// awaited while a losing task stops).
template <typename T>
struct Race {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::shared_ptr<Trigger> decided = std::make_shared<Trigger>();
    std::shared_ptr<Trigger> stopped = std::make_shared<Trigger>();
};

template <typename T>
QCoro::Task<void> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    try {
        race->value.emplace(co_await task);
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    race->decided->fire();
    race->stopped->fire();
}

// Awaits `trigger`, which a timer also fires after `interval` of real time.
QCoro::Task<void> awaitOrAfter(std::shared_ptr<Trigger> trigger, std::chrono::milliseconds interval);

// How long a cancelled task gets to stop. Real time: stopping ends child
// processes, which takes real time whatever the clock says.
inline constexpr std::chrono::milliseconds stoppingBound{10000};

}  // namespace detail

// Races `task` against `timeout` of program time. The task's value, its exception
// rethrown, or none when the time-out came first. A task that loses keeps running
// to its end on its own (tasks cannot be stopped from outside): give it a token.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, Clock::Duration timeout) {
    auto race = std::make_shared<detail::Race<T>>();
    auto running = detail::runRace(std::move(task), race);
    if (!race->done) co_await detail::awaitOrAfter(race->decided, Clock::current().realInterval(timeout));
    if (!race->done) co_return std::nullopt;
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(race->value);
}

// As withTimeout, for a task that stops when `token` is cancelled: when the
// time-out wins, the token is cancelled and the task's end awaited before none
// is returned, so that nothing of it runs on afterwards. A task that has not
// stopped after detail::stoppingBound is left to its end.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, Clock::Duration timeout, CancellationToken token) {
    auto race = std::make_shared<detail::Race<T>>();
    auto running = detail::runRace(std::move(task), race);
    if (!race->done) co_await detail::awaitOrAfter(race->decided, Clock::current().realInterval(timeout));
    if (!race->done) {
        token.cancel();
        if (!race->done) co_await detail::awaitOrAfter(race->stopped, detail::stoppingBound);
        co_return std::nullopt;
    }
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(race->value);
}

// As withTimeout for a task without a value: true when it finished in time.
QCoro::Task<bool> withTimeout(QCoro::Task<void> task, Clock::Duration timeout);

// As withTimeout, but a time-out throws TimeoutError.
template <typename T>
QCoro::Task<T> orTimeout(QCoro::Task<T> task, Clock::Duration timeout) {
    auto result = co_await withTimeout(std::move(task), timeout);
    if (!result) throw TimeoutError();
    co_return std::move(*result);
}

}  // namespace melko
