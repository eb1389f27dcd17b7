#pragma once
// Writes lines to a descriptor from a thread of its own, so that whoever hands them
// over never waits for the reader: a full pipe nobody reads (standard error under a
// client that does not drain it, a protocol stream read late) holds this thread,
// never the main one, which keeps serving its event loop and so its signals. Lines
// go out whole and in order, whatever mode the descriptor was handed over in (on
// EAGAIN the thread waits for room).
//
// Past `roomBytes` queued, a writer that drops (the log) counts the lines it drops
// and writes the count (`droppedLine`) where room came back; one that keeps every
// line (the protocol) leaves waiting for room to its owner (room()).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QCoroTask>

namespace melko {

class QueuedWriter {
public:
    struct Options {
        std::size_t roomBytes = 1 << 20;
        bool dropWhenFull = false;
        // The line written in place of `count` dropped ones.
        std::function<std::string(std::uint64_t count)> droppedLine;
        // Called once, on the writer's thread, when a write fails for good (the
        // reader has gone: EPIPE); what is queued and what comes later is dropped.
        std::function<void(int error)> onFailure;
    };

    // Writes to `fd` (not owned: it stays open).
    QueuedWriter(int fd, Options options);
    // Stops the thread: a write still waiting for room is abandoned, not waited for.
    ~QueuedWriter();
    QueuedWriter(const QueuedWriter&) = delete;
    QueuedWriter& operator=(const QueuedWriter&) = delete;

    // Queues one line, a line feed added. Any thread; never waits. False when it was
    // dropped (no room, or the descriptor failed).
    bool writeLine(std::string_view line);

    // For a coroutine on the thread that made the writer: until fewer than roomBytes
    // are queued (or the descriptor failed), and until nothing is.
    QCoro::Task<void> room();
    QCoro::Task<void> drained();
    // Waits on this thread until nothing is queued, at most `bound`; whether it was so.
    bool flush(std::chrono::milliseconds bound);

    std::size_t queuedBytes() const;
    std::uint64_t droppedLines() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace melko
