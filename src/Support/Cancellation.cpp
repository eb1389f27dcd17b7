/*
 * Copies of a token share one state: a flag, and callbacks that cancel() takes out and runs once.
 * Registering and cancelling meet under `mutex`, so a callback is run either by the cancelling
 * thread or by onCancel() itself. Where both locks are needed, callMutex is taken first.
 */
#include "Support/Cancellation.h"

#include <atomic>
#include <map>
#include <mutex>

namespace melko {

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    // Held while callbacks run, so that unregistering waits for a callback under way.
    std::recursive_mutex callMutex;
    // Guards nextId and callbacks. It is free while callbacks run, so one of them may call
    // onCancel() on the same token.
    std::mutex mutex;
    // Starts at 1 because id 0 marks an empty registration.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

namespace {

// Waits while another thread runs callbacks; within a callback the recursive lock lets the same
// thread through.
void removeCallback(const std::shared_ptr<void>& erased, std::uint64_t id) {
    auto* state = static_cast<CancellationToken::State*>(erased.get());
    std::lock_guard calling(state->callMutex);
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id);
}

}  // namespace

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

CancellationToken CancellationToken::none() {
    return CancellationToken();
}

void CancellationToken::cancel() {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::lock_guard calling(m_state->callMutex);
    {
        std::lock_guard lock(m_state->mutex);
        // A repeated cancel() ends here, so callbacks run once.
        if (m_state->cancelled.exchange(true)) return;
        callbacks.swap(m_state->callbacks);
    }
    for (auto& [id, callback] : callbacks) callback();
}

bool CancellationToken::isCancelled() const {
    return m_state->cancelled.load();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    Registration registration;
    {
        std::lock_guard lock(m_state->mutex);
        // Tested under the lock in which cancel() sets the flag; otherwise a callback could be
        // added just after the map was emptied and never run.
        if (!m_state->cancelled.load()) {
            const auto id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            registration.m_state = std::static_pointer_cast<void>(m_state);
            registration.m_id = id;
            registration.m_remove = &removeCallback;
            return registration;
        }
    }
    // Already cancelled: runs outside the lock, and the returned registration is empty.
    callback();
    return registration;
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id), m_remove(other.m_remove) {
    // Keeps the moved-from object from unregistering the callback.
    other.m_id = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        m_remove = other.m_remove;
        other.m_id = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    reset();
}

void CancellationToken::Registration::reset() {
    if (m_id != 0 && m_remove) {
        // The weak pointer does not keep the state alive; once it is gone there is nothing to
        // remove.
        if (auto state = m_state.lock()) m_remove(state, m_id);
    }
    m_id = 0;
    m_state.reset();
}

}  // namespace melko
