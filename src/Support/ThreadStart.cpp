#include "Support/ThreadStart.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include "Support/Descriptor.h"
#include "Support/Log.h"
#include "Support/TerminationSignals.h"

namespace melko::ThreadStart {

namespace {

// How long a started thread may take to make its loop (a loaded machine).
constexpr auto loopBound = std::chrono::seconds(30);

std::mutex& turns() {
    static std::mutex mutex;
    return mutex;
}

// The descriptor kept for the next thread's wake-up (under turns()).
UniqueFd& room() {
    static UniqueFd fd;
    return fd;
}

void takeRoom() {
    if (!room().valid()) room().reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

void keepRoom() {
    std::lock_guard lock(turns());
    takeRoom();
}

std::optional<std::string> start(QThread& thread) {
    std::lock_guard lock(turns());
    // Set free as the thread starts: its wake-up takes the lowest free number.
    room().reset();
    // Asked, not assumed: the kept number may lie above a limit lowered since it was taken.
    if (!descriptorsToSpare(1)) {
        takeRoom();
        return "no thread started: " + descriptorLimitText() + ", and its event loop needs one";
    }
    // Shared with the thread's signal, which may come after a start that gave up.
    struct Loop {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
    };
    auto loop = std::make_shared<Loop>();
    const auto connection = QObject::connect(
        &thread, &QThread::started, &thread,
        [loop] {
            {
                std::lock_guard ready(loop->mutex);
                loop->started = true;
            }
            loop->changed.notify_all();
        },
        Qt::DirectConnection);
    thread.start();
    bool running = thread.isRunning();
    if (running) {
        std::unique_lock wait(loop->mutex);
        running = loop->changed.wait_for(wait, loopBound, [&] { return loop->started; });
    }
    QObject::disconnect(connection);
    if (!thread.isRunning()) {
        takeRoom();
        return std::string("no thread could be started");
    }
    if (!running) {
        // Given up on: it ends as soon as its loop would begin; the caller's stop()
        // waits for that, within its bound.
        thread.quit();
        takeRoom();
        return std::string("the thread did not start its event loop in time");
    }
    takeRoom();
    return std::nullopt;
}

std::chrono::milliseconds stopBound() {
    // Past a signal's budget a healthy thread still gets a moment: the end's last
    // resort bounds the whole.
    if (const auto left = TerminationSignals::timeLeft()) return std::max(*left, std::chrono::milliseconds(50));
    return std::chrono::seconds(5);
}

bool stop(std::unique_ptr<QThread>& thread, std::chrono::milliseconds bound) {
    if (!thread) return true;
    thread->quit();
    if (thread->wait(QDeadlineTimer(bound))) {
        thread.reset();
        return true;
    }
    const QString name =
        thread->objectName().isEmpty() ? QStringLiteral("a thread") : QStringLiteral("thread ") + thread->objectName();
    qCWarning(lcApp, "%s did not stop within %lld ms; it is left to end with the process", qPrintable(name),
              static_cast<long long>(bound.count()));
    (void)thread.release();
    return false;
}

bool runThere(QObject* context, std::function<void()> work, std::chrono::milliseconds bound) {
    if (!context) return false;
    if (context->thread() == QThread::currentThread()) {
        work();
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool ran = false;
    };
    auto done = std::make_shared<Done>();
    QMetaObject::invokeMethod(
        context,
        [done, work = std::move(work)] {
            work();
            {
                const std::lock_guard lock(done->mutex);
                done->ran = true;
            }
            done->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, bound, [&] { return done->ran; });
}

}  // namespace melko::ThreadStart
