#pragma once
// Reads lines from a file descriptor on a thread of its own and hands them to a
// coroutine on the thread that awaits next(). A line longer than the limit is
// never held in memory: its bytes are dropped up to its line feed and it comes
// out as one over-long marker. At most `maxQueuedLines` wait; beyond that the
// reader stops reading until the consumer catches up.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QCoroTask>

namespace melko {

class Trigger;

class LineReader {
public:
    struct Line {
        std::string text;       // without its "\n" (or "\r\n")
        bool overLong = false;  // the line passed the limit; `text` is empty
    };

    LineReader(int fd, std::size_t maxLineBytes, std::size_t maxQueuedLines = 256);
    // Stops the reader thread (also while it waits for input) and joins it.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    void start();

    // The next line, or none once the input has ended (or failed) and every line
    // before has been taken. One consumer, on the thread that calls it.
    QCoro::Task<std::optional<Line>> next();

private:
    void readLoop();
    void push(Line line);
    void finish();

    int m_fd;
    std::size_t m_maxLineBytes;
    std::size_t m_maxQueuedLines;
    int m_wakePipe[2] = {-1, -1};

    std::mutex m_mutex;
    std::condition_variable m_roomForMore;
    std::deque<Line> m_lines;
    bool m_ended = false;
    bool m_stopping = false;
    std::shared_ptr<Trigger> m_waiter;
    std::thread m_thread;
};

}  // namespace melko
