#pragma once
// What the fuzz targets share: a private home folder made before anything reads
// one, the application object, a clock whose waits end at the next turn of the
// event loop, and a coroutine driven to its end within a bounded number of turns.
// A target ends each input without waiting on anything outside the process.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QCoroTask>

#include "Support/Clock.h"

namespace melko::fuzz {

// Waits of program time end at the next turn; program time runs a million times
// faster than real time, so a wait for a deadline ends too. Dates stay real.
class InstantClock : public ScaledClock {
public:
    InstantClock() : ScaledClock(1e6) {}
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
    std::chrono::milliseconds realInterval(Duration) const override { return std::chrono::milliseconds(0); }
};

// Stops the run: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz property broken: %.*s\n", int(what.size()), what.data());
    std::abort();
}

inline void check(bool holds, std::string_view what) {
    if (!holds) fail(what);
}

// A private HOME (and runtime folder), removed when the process ends, the clock
// above and the application object (`App` is QCoreApplication or QApplication,
// offscreen), made once.
template <typename App = QCoreApplication>
App& application() {
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir;
        if (!dir->isValid()) fail("no temporary folder for HOME");
        qputenv("HOME", dir->path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", dir->path().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::atexit([] { delete home; });
        return dir;
    }();
    (void)home;
    static App* app = [] {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        Clock::setCurrent(std::make_shared<InstantClock>());
        // A line for every refused input would cost more than reading it.
        QLoggingCategory::setFilterRules(QStringLiteral("app.melko.*=false\ncom.melko.*=false"));
        return new App(argc, argv);
    }();
    return *app;
}

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
};

namespace detail {

template <typename T>
QCoro::Task<void> into(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T value = co_await task;
            outcome->value = std::move(value);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
}

}  // namespace detail

// Runs `task` to its end, turning the event loop at most `turns` times: a task
// still running then waits on something that never comes, and the run stops.
template <typename T>
Outcome<T> run(QCoro::Task<T> task, std::string_view what, int turns = 100000) {
    auto outcome = std::make_shared<Outcome<T>>();
    QCoro::Task<void> driver = detail::into(std::move(task), outcome);
    for (int turn = 0; !driver.isReady(); ++turn) {
        if (turn == turns) fail(std::string("did not end: ").append(what));
        QCoreApplication::processEvents();
    }
    return std::move(*outcome);
}

}  // namespace melko::fuzz
