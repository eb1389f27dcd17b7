#pragma once
// Runs setwright work on a pool thread of its own, with an event loop there for
// the child process, and hands the result back to the awaiting coroutine on the
// main thread. A tool that hangs holds a pool thread until the runner's time-out
// kills it; the main thread never waits.

#include <functional>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <QCoroTask>

namespace melko {

QThreadPool& setwrightPool();

template <class T>
QCoro::Task<T> runOffMainThread(std::function<QCoro::Task<T>()> work) {
    QFuture<T> future =
        QtConcurrent::run(&setwrightPool(), [work = std::move(work)] { return QCoro::waitFor(work()); });
    T result = co_await future;
    co_return result;
}

}  // namespace melko
