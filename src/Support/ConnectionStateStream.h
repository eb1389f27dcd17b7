#pragma once
// A stream of connection states read by one coroutine: values queue until read,
// and next() gives none once the stream is finished and drained. The feed side
// lives with the owner, which replaces it when a newer stream is made.

#include <deque>
#include <memory>
#include <optional>

#include <QCoroTask>

namespace melko {

class Trigger;

class ConnectionStateStream {
public:
    struct State {
        std::deque<bool> values;
        bool finished = false;
        std::shared_ptr<Trigger> waiter;
    };

    // Makes a stream and the feed that fills it.
    static std::pair<ConnectionStateStream, std::shared_ptr<State>> make();

    // The next value; none when the stream has finished and every value was read.
    QCoro::Task<std::optional<bool>> next();
    // The next value if one is queued (tests, polling readers).
    std::optional<bool> tryNext();
    bool isFinished() const;

    static void yield(const std::shared_ptr<State>& feed, bool value);
    static void finish(const std::shared_ptr<State>& feed);

private:
    explicit ConnectionStateStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace melko
