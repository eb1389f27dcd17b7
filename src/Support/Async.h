#pragma once
// Waiting in coroutines: a sleep that cancellation cuts short, and a race of a
// task against a time-out. Both read the replaceable clock.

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

// Raised by `orTimeout` when the time-out wins.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("timed out") {}
};

// Races `task` against `timeout` of program time. The task's value, its exception
// rethrown, or none when the time-out came first. A task that loses keeps running
// to its end on its own (tasks cannot be stopped from outside): pass it a token.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, Clock::Duration timeout) {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto trigger = std::make_shared<Trigger>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<State> s, std::shared_ptr<Trigger> t) -> QCoro::Task<void> {
        try {
            s->value.emplace(co_await inner);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        t->fire();
    };
    auto running = runner(std::move(task), state, trigger);
    if (!state->done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, trigger->context(), [trigger] { trigger->fire(); });
        timer.start(Clock::current().realInterval(timeout));
        co_await *trigger;
    }
    if (!state->done) co_return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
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
