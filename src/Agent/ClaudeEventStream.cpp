/*
 * Passes events from a producer to one consumer through a shared Channel, which both the
 * Continuation and the stream hold. yield and finish fill the channel and wake the consumer
 * suspended in next(), which drains the queue before it reports the end or the failure. Finishing,
 * cancelling, dropping or assigning over the stream all lead to terminate(), after which the
 * producer's calls have no effect.
 */
#include "Agent/ClaudeEventStream.h"

#include "Support/Cancellation.h"
#include "Support/Trigger.h"

namespace melko {

// `finished` tells next() to stop waiting; `terminated` makes the producer's calls no-ops. An
// event already queued when the producer finishes is still delivered.
struct ClaudeEventStream::Channel {
    std::deque<ClaudeStreamEvent> queue;
    bool finished = false;
    bool terminated = false;
    std::exception_ptr failure;
    std::function<void()> termination;
    std::shared_ptr<Trigger> waiter;

    void wake() {
        if (waiter) waiter->fire();
    }

    // The handler is moved out first: it may hold what holds this channel.
    void terminate() {
        if (terminated) return;
        // Set before the handler runs, so a handler that calls finish() or terminate() again
        // returns at once.
        terminated = true;
        auto handler = std::move(termination);
        termination = nullptr;
        if (handler) handler();
    }
};

void ClaudeEventStream::Continuation::yield(ClaudeStreamEvent event) const {
    if (m_channel->terminated) return;
    m_channel->queue.push_back(std::move(event));
    m_channel->wake();
}

void ClaudeEventStream::Continuation::finish(std::exception_ptr failure) const {
    if (m_channel->terminated) return;
    m_channel->finished = true;
    // Stored before the wake, so the resumed consumer finds the outcome in place.
    m_channel->failure = std::move(failure);
    m_channel->wake();
    m_channel->terminate();
}

bool ClaudeEventStream::Continuation::isTerminated() const {
    return m_channel->terminated;
}

void ClaudeEventStream::Continuation::onTermination(std::function<void()> handler) const {
    if (m_channel->terminated) {
        if (handler) handler();
        return;
    }
    m_channel->termination = std::move(handler);
}

ClaudeEventStream::ClaudeEventStream(const std::function<void(const Continuation&)>& start)
    : m_channel(std::make_shared<Channel>()) {
    start(Continuation(m_channel));
}

ClaudeEventStream ClaudeEventStream::fromEvents(std::vector<ClaudeStreamEvent> events, std::exception_ptr failure) {
    ClaudeEventStream out;
    out.m_channel = std::make_shared<Channel>();
    out.m_channel->queue.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    out.m_channel->finished = true;
    // No producer exists here, so the sequence starts out terminated and its destructor has
    // nothing to notify.
    out.m_channel->terminated = true;
    out.m_channel->failure = std::move(failure);
    return out;
}

ClaudeEventStream& ClaudeEventStream::operator=(ClaudeEventStream&& other) noexcept {
    if (this != &other) {
        // A Continuation may still hold the old channel, so releasing the pointer alone would not
        // stop its producer.
        if (m_channel) m_channel->terminate();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

ClaudeEventStream::~ClaudeEventStream() {
    if (m_channel) m_channel->terminate();
}

void ClaudeEventStream::cancel() {
    auto channel = m_channel;
    // Unread events are discarded, so the following next() throws CancelledError instead of
    // delivering them, even if the producer had already finished.
    channel->queue.clear();
    channel->finished = true;
    channel->failure = std::make_exception_ptr(CancelledError());
    channel->wake();
    channel->terminate();
}

QCoro::Task<std::optional<ClaudeStreamEvent>> ClaudeEventStream::next() {
    auto channel = m_channel;
    // The condition is checked again after each wake. The channel has a single waiter slot, so
    // only one next() may be pending at a time.
    while (channel->queue.empty() && !channel->finished) {
        auto waiter = std::make_shared<Trigger>();
        channel->waiter = waiter;
        co_await *waiter;
        channel->waiter.reset();
    }
    if (!channel->queue.empty()) {
        ClaudeStreamEvent event = std::move(channel->queue.front());
        channel->queue.pop_front();
        co_return event;
    }
    // The failure stays stored, so a further next() throws it again.
    if (channel->failure) std::rethrow_exception(channel->failure);
    co_return std::nullopt;
}

QCoro::Task<std::vector<ClaudeStreamEvent>> ClaudeEventStream::collect(std::exception_ptr* failure) {
    std::vector<ClaudeStreamEvent> events;
    try {
        for (;;) {
            std::optional<ClaudeStreamEvent> event = co_await next();
            if (!event) break;
            events.push_back(std::move(*event));
        }
    } catch (...) {
        // Events read before the failure are still returned; with a null `failure` the exception
        // is swallowed.
        if (failure) *failure = std::current_exception();
    }
    co_return events;
}

}  // namespace melko
