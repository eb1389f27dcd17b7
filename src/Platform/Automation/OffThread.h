#pragma once
// Blocking platform work (the UI bridge, the X server, the recogniser) on a
// thread of its own, awaited by a coroutine that stays on its thread.

#include <exception>
#include <functional>
#include <thread>

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

namespace melko {

template <typename T>
QCoro::Task<T> offThread(std::function<T()> work) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), work = std::move(work)]() mutable {
        try {
            promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }).detach();
    T value = co_await future;
    co_return value;
}

}  // namespace melko
