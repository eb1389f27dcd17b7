#pragma once
// What the benchmarks that talk to a peer share.

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QCoroTask>

namespace melko::bench {

// Drives the event loop until `task` is done; its value, or none when it threw.
template <typename T>
std::optional<T> drive(QCoro::Task<T>&& task) {
    struct State {
        std::optional<T> value;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            s->value.emplace(co_await inner);
        } catch (...) {
        }
        s->done = true;
    };
    auto running = runner(std::move(task), state);
    while (!state->done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(state->value);
}

}  // namespace melko::bench
