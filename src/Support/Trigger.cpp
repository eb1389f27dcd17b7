/*
 * Hands one waiting coroutine over to whichever thread fires, through a mutex-guarded State that
 * outlives neither side's use of it. Suspending stores the handle unless the trigger has already
 * fired; fire() then queues a call on the context object that takes the handle out and resumes it,
 * while fireHere() takes it out and resumes at once. The handle is resumed outside the lock,
 * because the resumed code may destroy the trigger and its mutex with it.
 */
#include "Support/Trigger.h"

#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QPointer>

namespace melko {

struct Trigger::State {
    std::mutex mutex;
    bool fired = false;
    bool resumeQueued = false;
    std::coroutine_handle<> waiter;
    QPointer<QObject> context;
};

Trigger::Trigger() : Trigger(std::make_shared<QObject>()) {}

Trigger::Trigger(std::shared_ptr<QObject> context) : m_state(std::make_shared<State>()), m_context(std::move(context)) {
    m_state->context = m_context.get();
}

// A resumption that fire() has already queued then finds no handle and does nothing, so it cannot
// resume a coroutine that went away with its trigger.
Trigger::~Trigger() {
    std::lock_guard lock(m_state->mutex);
    m_state->waiter = nullptr;
    m_state->context = nullptr;
}

void Trigger::fire() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->fired) return;
    m_state->fired = true;
    if (m_state->waiter && !m_state->resumeQueued && m_state->context) {
        m_state->resumeQueued = true;
        // The queued call can run after the trigger is gone, so it must not keep or assume a
        // living State.
        std::weak_ptr<State> weak = m_state;
        QMetaObject::invokeMethod(
            m_state->context.data(),
            [weak] {
                auto state = weak.lock();
                if (!state) return;
                std::coroutine_handle<> handle;
                {
                    std::lock_guard inner(state->mutex);
                    handle = state->waiter;
                    state->waiter = nullptr;
                }
                if (handle) handle.resume();
            },
            Qt::QueuedConnection);
    }
}

void Trigger::fireHere() {
    std::coroutine_handle<> handle;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->fired) return;
        m_state->fired = true;
        // Nothing queued will resume it a second time.
        m_state->resumeQueued = true;
        handle = std::exchange(m_state->waiter, nullptr);
    }
    if (handle) handle.resume();
}

bool Trigger::fired() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->fired;
}

bool Trigger::Awaiter::await_ready() const noexcept {
    return trigger.fired();
}

void Trigger::Awaiter::await_suspend(std::coroutine_handle<> handle) noexcept {
    auto& state = trigger.m_state;
    bool resumeNow = false;
    {
        // Testing fired and storing the handle under one lock means a concurrent fire() either
        // sees the waiter or is seen here; no wake-up is lost between them.
        std::lock_guard lock(state->mutex);
        if (state->fired) resumeNow = true;
        else state->waiter = handle;
    }
    if (resumeNow) {
        // Fired between the readiness check and here: still resume from the loop.
        QMetaObject::invokeMethod(
            trigger.m_context.get(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
}

}  // namespace melko
