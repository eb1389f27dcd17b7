#include "Support/QueuedWriter.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Support/Trigger.h"

namespace melko {

struct QueuedWriter::State {
    int fd = -1;
    Options options;
    int wake[2] = {-1, -1};  // wakes the thread out of a wait for room when it is to stop

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string queued;        // whole lines, in order
    std::size_t inFlight = 0;  // bytes taken by the thread and not yet written
    std::uint64_t dropped = 0;
    std::uint64_t droppedTotal = 0;
    bool failed = false;
    bool stopping = false;
    bool ended = false;
    std::shared_ptr<Trigger> roomWaiter;
    std::shared_ptr<Trigger> drainWaiter;

    std::size_t pending() const { return queued.size() + inFlight; }

    // Under the lock: the dropped lines' note goes where room came back.
    void noteDropped() {
        if (dropped == 0 || !options.droppedLine) return;
        queued += options.droppedLine(dropped);
        queued += '\n';
        dropped = 0;
    }

    // Under the lock: wakes the coroutines whose wait is over.
    std::vector<std::shared_ptr<Trigger>> finishedWaits() {
        std::vector<std::shared_ptr<Trigger>> done;
        if (roomWaiter && (failed || pending() < options.roomBytes)) done.push_back(std::move(roomWaiter));
        if (drainWaiter && (failed || pending() == 0)) done.push_back(std::move(drainWaiter));
        return done;
    }

    // Writes all of `bytes`, waiting for room on EAGAIN; false when the descriptor
    // failed or the writer is stopping.
    bool writeAll(const std::string& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                const std::lock_guard lock(mutex);
                inFlight -= static_cast<std::size_t>(n);
                for (const auto& waiter : finishedWaits()) waiter->fire();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd fds[2] = {{fd, POLLOUT, 0}, {wake[0], POLLIN, 0}};
                if (::poll(fds, wake[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return fail(errno);
                if (fds[1].revents) return false;
                continue;
            }
            return fail(n < 0 ? errno : EIO);
        }
        return true;
    }

    bool fail(int error) {
        {
            const std::lock_guard lock(mutex);
            failed = true;
            queued.clear();
            inFlight = 0;
            for (const auto& waiter : finishedWaits()) waiter->fire();
        }
        changed.notify_all();
        if (options.onFailure) options.onFailure(error);
        return false;
    }

    void run() {
        for (;;) {
            std::string bytes;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return stopping || !queued.empty(); });
                if (stopping) break;
                bytes.swap(queued);
                inFlight = bytes.size();
            }
            if (!writeAll(bytes)) break;
            {
                const std::lock_guard lock(mutex);
                if (queued.empty()) noteDropped();
                for (const auto& waiter : finishedWaits()) waiter->fire();
            }
            changed.notify_all();
        }
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
};

QueuedWriter::QueuedWriter(int fd, Options options) : m_state(std::make_shared<State>()) {
    m_state->fd = fd;
    m_state->options = std::move(options);
    if (::pipe2(m_state->wake, O_CLOEXEC | O_NONBLOCK) != 0) m_state->wake[0] = m_state->wake[1] = -1;
    // The thread shares the state: should it still wait for room when the writer
    // goes, it is left to end with the process, and finds everything it touches.
    std::thread([state = m_state] { state->run(); }).detach();
}

QueuedWriter::~QueuedWriter() {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    if (m_state->wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(m_state->wake[1], &byte, 1);
    }
    // A thread in a blocking write to a reader that takes nothing cannot be woken:
    // it is not waited for (its pipe ends stay open for it).
    std::unique_lock lock(m_state->mutex);
    if (m_state->changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_state->ended; })) {
        for (int& end : m_state->wake)
            if (end >= 0) ::close(std::exchange(end, -1));
    }
}

bool QueuedWriter::writeLine(std::string_view line) {
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->failed || m_state->stopping) return false;
        if (m_state->options.dropWhenFull && m_state->pending() >= m_state->options.roomBytes) {
            ++m_state->dropped;
            ++m_state->droppedTotal;
            return false;
        }
        m_state->noteDropped();
        m_state->queued.append(line);
        m_state->queued += '\n';
    }
    m_state->changed.notify_all();
    return true;
}

QCoro::Task<void> QueuedWriter::room() {
    for (;;) {
        std::shared_ptr<Trigger> waiter;
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->failed || m_state->pending() < m_state->options.roomBytes) co_return;
            waiter = std::make_shared<Trigger>();
            m_state->roomWaiter = waiter;
        }
        co_await *waiter;
    }
}

QCoro::Task<void> QueuedWriter::drained() {
    for (;;) {
        std::shared_ptr<Trigger> waiter;
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->failed || m_state->pending() == 0) co_return;
            waiter = std::make_shared<Trigger>();
            m_state->drainWaiter = waiter;
        }
        co_await *waiter;
    }
}

bool QueuedWriter::flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, bound, [this] { return m_state->failed || m_state->pending() == 0; });
}

std::size_t QueuedWriter::queuedBytes() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->pending();
}

std::uint64_t QueuedWriter::droppedLines() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->droppedTotal;
}

}  // namespace melko
