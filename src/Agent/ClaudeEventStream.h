#pragma once
// The asynchronous sequence of events of one streaming request of the standalone
// Claude client. The producer yields events and finishes the sequence, with or
// without a failure, through its Continuation; events wait in an unbounded queue
// until the consumer asks. The termination handler runs once, when the sequence
// ends for any reason: finished by the producer, or cancelled or dropped by the
// consumer (then nothing more is delivered and the producer should stop).

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "Agent/ClaudeStreamEvent.h"

namespace melko {

class Trigger;

class ClaudeEventStream {
public:
    struct Channel;

    class Continuation {
    public:
        explicit Continuation(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
        // Dropped once the sequence has terminated.
        void yield(ClaudeStreamEvent event) const;
        // Ends the sequence (with `failure` when given); later calls do nothing.
        void finish(std::exception_ptr failure = nullptr) const;
        // True once the sequence has terminated, by either side.
        bool isTerminated() const;
        // Runs once when the sequence terminates; at once when it already has.
        void onTermination(std::function<void()> handler) const;

    private:
        std::shared_ptr<Channel> m_channel;
    };

    // A sequence whose producer `start` sets up at once.
    explicit ClaudeEventStream(const std::function<void(const Continuation&)>& start);
    // A sequence that has already received `events` and then ends (with `failure` when given).
    static ClaudeEventStream fromEvents(std::vector<ClaudeStreamEvent> events, std::exception_ptr failure = nullptr);

    ClaudeEventStream(ClaudeEventStream&&) noexcept = default;
    ClaudeEventStream& operator=(ClaudeEventStream&&) noexcept;
    ClaudeEventStream(const ClaudeEventStream&) = delete;
    ClaudeEventStream& operator=(const ClaudeEventStream&) = delete;
    // Walking away terminates the sequence.
    ~ClaudeEventStream();

    // The next event; none once the sequence finished normally. Throws the failure
    // it finished with, and CancelledError after cancel().
    QCoro::Task<std::optional<ClaudeStreamEvent>> next();
    void cancel();

    // Reads to the end: the events, and the failure if any (tests and tools).
    QCoro::Task<std::vector<ClaudeStreamEvent>> collect(std::exception_ptr* failure);

private:
    ClaudeEventStream() = default;
    std::shared_ptr<Channel> m_channel;
};

}  // namespace melko
