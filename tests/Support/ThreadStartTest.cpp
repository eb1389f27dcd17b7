#include "Support/ThreadStart.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>

#include "Support/Descriptor.h"
#include "common/Sanitizers.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

constexpr const char* probeVariable = "MELKO_THREAD_START_PROBE";

// Every number below 64 in use, the kept descriptor at 64, and then the limit set
// to 64 plus what the probe's variable says: 0 leaves the kept one above the limit,
// as when the limit is lowered after it was taken; 1 leaves room for one thread.
TEST(ThreadStartProbe, AtTheLimit) {
    const QByteArray spare = qgetenv(probeVariable);
    if (spare.isEmpty()) GTEST_SKIP() << "runs inside ThreadStart.AThreadStartsOnlyWhereItsWakeUpCanBeOpened";
    constexpr int kept = 64;
    std::vector<UniqueFd> held;
    for (;;) {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        if (fd.get() >= kept) break;
        held.push_back(std::move(fd));
    }
    ThreadStart::keepRoom();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(kept + spare.toInt());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    QThread first;
    QThread second;
    const auto firstRefusal = ThreadStart::start(first);
    const auto secondRefusal = ThreadStart::start(second);
    if (spare.toInt() > 0) {
        EXPECT_FALSE(firstRefusal) << *firstRefusal;
        EXPECT_TRUE(first.isRunning());
    } else {
        ASSERT_TRUE(firstRefusal);
        EXPECT_NE(firstRefusal->find("too many open files"), std::string::npos) << *firstRefusal;
        EXPECT_FALSE(first.isRunning());
    }
    ASSERT_TRUE(secondRefusal);
    EXPECT_NE(secondRefusal->find("too many open files"), std::string::npos) << *secondRefusal;
    EXPECT_FALSE(second.isRunning());
    first.quit();
    first.wait();
}

// A thread whose loop's wake-up could not be opened would end the program: the
// start is refused instead, naming the limit, whether the descriptor kept for it
// lies above the limit or was used up by the thread before.
TEST(ThreadStart, AThreadStartsOnlyWhereItsWakeUpCanBeOpened) {
#ifdef MELKO_UNDER_ASAN
    // The sanitizers' runtime tests memory through a pipe it opens: at the limit its
    // type checks fail on every object, which says nothing of the program.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    for (const char* spare : {"0", "1"}) {
        SCOPED_TRACE(std::string("descriptors below the limit beside the kept one: ") + spare);
        const test::Probe probe = test::runProbe(QStringLiteral("ThreadStartProbe.AtTheLimit"), probeVariable,
                                                 QString::fromLatin1(spare), false, std::chrono::seconds(60));
        EXPECT_TRUE(probe.passed()) << probe.output;
    }
}

// A stop waits for its thread a bounded time: one held in a handler is let go of,
// to end with the process, instead of holding whoever stops it (a quit at a
// signal's end); a healthy one ends and goes.
TEST(ThreadStart, AStopWaitsForItsThreadNoLongerThanItsBound) {
    auto held = std::make_unique<QThread>();
    ASSERT_FALSE(ThreadStart::start(*held));
    // Lives on the thread, and goes with it.
    auto* context = new QObject;
    context->moveToThread(held.get());
    QObject::connect(held.get(), &QThread::finished, context, &QObject::deleteLater);
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    // The thread's loop runs a handler that waits until the test lets it go.
    EXPECT_TRUE(ThreadStart::runThere(
        context, [] {}, std::chrono::seconds(30)));
    QMetaObject::invokeMethod(context, [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return go; });
    });
    // Should a wait be unbounded after all, the handler is let go in the end, and the
    // stop's answer says so instead of hanging the test.
    std::thread letGo([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return go; })) return;
        go = true;
        changed.notify_all();
    });
    EXPECT_FALSE(ThreadStart::runThere(
        context, [] {}, std::chrono::milliseconds(50)));
    QThread* const stillRunning = held.get();
    const bool stopped = ThreadStart::stop(held, std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped) << "the stop waited for a thread held in a handler";
    EXPECT_EQ(held, nullptr);  // let go of, not destroyed while it runs
    {
        const std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    letGo.join();
    if (!stopped) {  // else it went with the stop
        EXPECT_TRUE(stillRunning->wait(QDeadlineTimer(30000)));
        delete stillRunning;
    }

    auto healthy = std::make_unique<QThread>();
    ASSERT_FALSE(ThreadStart::start(*healthy));
    EXPECT_TRUE(ThreadStart::stop(healthy, std::chrono::seconds(30)));
    EXPECT_EQ(healthy, nullptr);
}

}  // namespace
}  // namespace melko
