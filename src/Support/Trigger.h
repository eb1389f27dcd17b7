#pragma once
// A one-shot event that one coroutine awaits. The awaiting coroutine is resumed
// from its own thread's event loop, never inside fire(), so whoever fires never
// re-enters it and it may free what it owns as soon as it resumes; fireHere() is
// for the owner that can resume it in place.

#include <coroutine>
#include <memory>

#include <QObject>

namespace melko {

class Trigger {
public:
    // Must be made on the thread whose coroutine will await it.
    Trigger();
    // The same, queueing the resumption on `context` (an object of that thread that
    // many triggers share) instead of an object of its own, which costs more to
    // make than the rest of a trigger. Each trigger keeps the context alive.
    explicit Trigger(std::shared_ptr<QObject> context);
    ~Trigger();
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    // Safe from any thread, any number of times; only the first counts.
    void fire();
    // Fires and resumes the waiting coroutine here and now, on this thread, instead
    // of from the loop: for an owner that calls it last, where nothing of its own is
    // touched afterwards (the resumed code may free it). A coroutine that has not
    // suspended yet simply finds the trigger fired.
    void fireHere();
    bool fired() const;

    // The object to queue work on for this trigger's thread (timers, queued calls).
    QObject* context() const { return m_context.get(); }

    struct Awaiter {
        Trigger& trigger;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle) noexcept;
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() noexcept { return Awaiter{*this}; }

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::shared_ptr<QObject> m_context;
};

}  // namespace melko
