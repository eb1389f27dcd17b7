// Background jobs: slots, waiting, expiry, and ending with their registry.

#include <cmath>
#include <limits>
#include <memory>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "fakes/StubTransport.h"
#include "Support/Async.h"
#include "Support/Clock.h"
#include "Support/Trigger.h"
#include "Tools/JobManager.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// A job whose work waits until the test opens its gate.
struct Gate {
    Trigger open;
    // Read only after the gate has opened, so a test must set it before firing.
    bool fail = false;
};

// Parameters are taken by value because the coroutine's frame has to own them across the co_await.
// The number is recorded before the first suspension, so `started` gives the order in which jobs
// got their slots.
QCoro::Task<Json> gatedWork(std::shared_ptr<Gate> gate, int n, std::shared_ptr<std::vector<int>> started) {
    started->push_back(n);
    co_await gate->open;
    if (gate->fail) throw std::runtime_error("");
    Json result = Json::object();
    result["n"] = n;
    co_return result;
}

JobManager::Work gated(std::shared_ptr<Gate> gate, int n, std::shared_ptr<std::vector<int>> started) {
    return [gate, n, started](std::shared_ptr<AbletonTransport>, CancellationToken) {
        // The lambda is no coroutine itself: it passes its captures on as parameters, whose copies
        // live in gatedWork's frame even if the closure is destroyed first.
        return gatedWork(gate, n, started);
    };
}

// Sleeps an hour of program time unless its token is cancelled; counts how it ended.
struct Ends {
    int cancelled = 0;
    int finished = 0;
};

QCoro::Task<Json> longWork(CancellationToken token, std::shared_ptr<Ends> ends) {
    const bool slept = co_await sleepFor(std::chrono::hours(1), token);
    // A false return means the token ended the sleep early. The count goes up before the throw,
    // since nothing after it would run.
    if (!slept) {
        ++ends->cancelled;
        throw CancelledError();
    }
    ++ends->finished;
    co_return Json::object();
}

JobManager::Work sleeping(std::shared_ptr<Ends> ends) {
    return [ends](std::shared_ptr<AbletonTransport>, CancellationToken token) { return longWork(token, ends); };
}

// Program time flows 1000 times faster; the wall clock moves only when a test says so.
class ManualWallClock : public Clock {
public:
    // Stands still at the construction time plus `offset` while intervals go on elapsing, so a
    // test can age a job without waiting and wait without ageing it.
    std::chrono::system_clock::time_point wallNow() const override { return m_base + offset; }
    std::chrono::milliseconds realInterval(Duration d) const override {
        // A program minute becomes 60 ms. The floor of 1 ms keeps a very short interval from
        // shrinking to none.
        return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(d / 1000));
    }
    std::chrono::seconds offset{0};

private:
    std::chrono::system_clock::time_point m_base = std::chrono::system_clock::now();
};

// `done` and `text` are references, so the caller's variables must live until the call has ended.
// `registry` is used here only to start the call, before the first suspension. `done` is set last:
// whoever sees it may read the text.
QCoro::Task<void> callInto(ToolRegistry& registry, std::string tool, Json args, bool& done, std::string& text) {
    text = co_await registry.execute(std::move(tool), std::move(args));
    done = true;
}

// Drives the status coroutine to its end, so with `wait` set it returns only once the manager has
// answered.
Json status(JobManager& manager, const std::string& id, bool wait = false, double timeout = 15) {
    return test::run(manager.getStatus(id, wait, timeout));
}

}  // namespace

// Ten gated jobs meet eight slots: 0 to 7 start, 8 and 9 queue. Opening gate 3 hands its slot to
// 8, then the failure of 0 hands one to 9, so a failed job must pass its slot on just as a
// completed one does.
TEST(JobManager, TheNinthJobWaitsForASlotAndStartsBeforeLaterOnes) {
    auto client = std::make_shared<test::StubTransport>();
    JobManager manager(client);
    auto started = std::make_shared<std::vector<int>>();
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<std::shared_ptr<Job>> jobs;
    for (int n = 0; n < 10; ++n) {
        gates.push_back(std::make_shared<Gate>());
        jobs.push_back(manager.submitFunc("load_drum_kit", gated(gates.back(), n, started)));
        // Checked straight after submitting: with a slot free, the job is already running when
        // submitFunc returns.
        EXPECT_EQ(jobs.back()->status(), n < 8 ? JobStatus::running : JobStatus::queued);
    }
    EXPECT_EQ(manager.runningCount(), 8);
    EXPECT_EQ(manager.waitingCount(), 2u);
    EXPECT_EQ(*started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    gates[3]->open.fire();
    ASSERT_TRUE(test::waitUntil([&] { return started->size() == 9; }));
    EXPECT_EQ(started->back(), 8);  // the ninth, not the tenth
    EXPECT_EQ(jobs[9]->status(), JobStatus::queued);
    EXPECT_EQ(manager.runningCount(), 8);  // the slot passed on, never freed in between

    // Asked without a wait: job 3 has to be recorded as completed by the time its successor has
    // started.
    const Json done = status(manager, jobs[3]->id());
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["result"], (Json{{"n", 3}}));
    EXPECT_TRUE(done.contains("completed_at") && done.contains("duration_ms"));

    gates[0]->fail = true;  // a failure with an empty text: no "error" key
    gates[0]->open.fire();
    ASSERT_TRUE(test::waitUntil([&] { return started->size() == 10; }));
    const Json failed = status(manager, jobs[0]->id());
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_FALSE(failed.contains("error"));

    // Gates 0 and 3 are fired a second time here, when their jobs have already ended.
    for (auto& gate : gates) gate->open.fire();
    ASSERT_TRUE(test::waitUntil([&] { return manager.runningCount() == 0; }));
    // Finishing does not remove a job: all ten stay listed until they expire.
    EXPECT_EQ(manager.list().size(), 10u);
}

TEST(JobManager, SnapshotsSayOnlyWhatIsKnown) {
    // 42 is 2a in hexadecimal, padded with zeros to eight digits; the next value fills all eight
    // by itself.
    EXPECT_EQ(JobManager::formatJobID(42), "0000002a");
    EXPECT_EQ(JobManager::formatJobID(0xFFFFFFFFu), "ffffffff");
    EXPECT_TRUE(std::regex_match(JobManager::generateJobID(), std::regex("[0-9a-f]{8}")));
    // The time ends in 999 ms, so rounding instead of cutting would give 14:05:10.
    EXPECT_EQ(Job::isoDate(std::chrono::system_clock::time_point(std::chrono::milliseconds(1769868309999))),
              "2026-01-31T14:05:09Z");  // whole seconds, cut

    JobManager manager(std::make_shared<test::StubTransport>());
    auto gate = std::make_shared<Gate>();
    auto job = manager.submitFunc("load_drum_kit", gated(gate, 1, std::make_shared<std::vector<int>>()));
    // Taken while the gate is still closed, so the keys that only an ended job can fill have to be
    // absent rather than null.
    const Json running = job->snapshot();
    EXPECT_EQ(running["status"], "running");
    EXPECT_EQ(running["command"], "load_drum_kit");
    EXPECT_EQ(running["job_id"], job->id());
    EXPECT_TRUE(
        std::regex_match(running["submitted_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_FALSE(running.contains("completed_at"));
    EXPECT_FALSE(running.contains("duration_ms"));
    EXPECT_FALSE(running.contains("result"));
    // An unknown id is answered with an error object, not an exception.
    EXPECT_EQ(status(manager, "deadbeef"), (Json{{"error", "job deadbeef not found (may have expired)"}}));
    gate->open.fire();
}

TEST(JobManager, WaitsAreBoundedWhateverTheyAskFor) {
    ScopedClock clock(std::make_shared<ScaledClock>(1000));
    JobManager manager(std::make_shared<test::StubTransport>());
    auto ends = std::make_shared<Ends>();
    // The job has to outlast the loop below: even if all six waits took the full 300 s, they would
    // use 1800 s of its 3600 s.
    auto job = manager.submitFunc("slow", sleeping(ends));
    // Each returns the running snapshot: no wait, the asked 2 s, or the 300 s cap.
    for (double timeout : {0.0, -5.0, std::nan(""), 2.0, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(status(manager, job->id(), true, timeout)["status"], "running");
    }
    auto gate = std::make_shared<Gate>();
    auto quick = manager.submitFunc("quick", gated(gate, 7, std::make_shared<std::vector<int>>()));
    gate->open.fire();
    EXPECT_EQ(status(manager, quick->id(), true, 1e9)["status"], "completed");  // woken when it finishes
    EXPECT_EQ(status(manager, quick->id(), true, 1e9)["status"], "completed");  // finished: no wait at all
}

// Both jobs are submitted before the wall clock moves, so they are equally old at each check. At
// 250 s the finished one is still kept, at 400 s it is past the 300 s limit, and the running one
// stays whatever its age.
TEST(JobManager, FinishedJobsExpireAfterFiveMinutesButNeverRunningOnes) {
    auto clock = std::make_shared<ManualWallClock>();
    ScopedClock scoped(clock);
    JobManager manager(std::make_shared<test::StubTransport>());
    auto gate = std::make_shared<Gate>();
    auto finished = manager.submitFunc("a", gated(gate, 1, std::make_shared<std::vector<int>>()));
    gate->open.fire();
    ASSERT_TRUE(test::waitUntil([&] { return finished->isDone(); }));
    // Its hour lasts 3.6 s of real time on this clock, well beyond the 200 ms spin below.
    auto running = manager.submitFunc("b", sleeping(std::make_shared<Ends>()));

    clock->offset = std::chrono::seconds(250);
    // Without time for the clean-up to run, a count of two would prove nothing about the limit.
    test::spin(std::chrono::milliseconds(200));  // several clean-up runs (every 60 ms here)
    EXPECT_EQ(manager.list().size(), 2u);

    clock->offset = std::chrono::seconds(400);
    ASSERT_TRUE(test::waitUntil([&] { return manager.list().size() == 1; }));
    EXPECT_EQ(status(manager, finished->id())["error"], "job " + finished->id() + " not found (may have expired)");
    EXPECT_EQ(status(manager, running->id())["status"], "running");
}

TEST(JobManager, PreCheckSaysWhyNothingCanBeSubmitted) {
    auto client = std::make_shared<test::StubTransport>();
    JobManager manager(client);
    EXPECT_EQ(test::run(manager.preCheck()), "not connected to Ableton");
    client->reconnecting = true;
    EXPECT_EQ(test::run(manager.preCheck()), "not connected to Ableton (reconnection in progress)");
    client->reconnectSucceeds = true;
    // An empty optional means that jobs may be submitted. With the stub's reconnection set to
    // succeed, the same call that was refused above now passes.
    EXPECT_EQ(test::run(manager.preCheck()), std::nullopt);
    EXPECT_EQ(test::run(manager.preCheck()), std::nullopt);  // now connected
}

// Ten sleeping jobs make eight running and two queued, and a status call waits on the first.
// `manager` keeps the JobManager alive past the registry, so the jobs must be ended by the
// registry's closing and not by the manager's destructor.
TEST(JobManager, ClosingTheRegistryEndsRunningQueuedAndAwaitedJobs) {
    auto client = std::make_shared<test::StubTransport>();
    auto registry = std::make_unique<ToolRegistry>(client, "v1");
    registry->context().jobManager = std::make_shared<JobManager>(client);
    registerJobTools(*registry, registry->context());
    std::shared_ptr<JobManager> manager = registry->context().jobManager;
    ASSERT_TRUE(manager);
    auto ends = std::make_shared<Ends>();
    std::vector<std::shared_ptr<Job>> jobs;
    for (int n = 0; n < 10; ++n) jobs.push_back(manager->submitFunc("slow", sleeping(ends)));
    ASSERT_EQ(manager->waitingCount(), 2u);

    // A status call waiting for a job when the registry goes.
    bool answered = false;
    std::string answer;
    // A QCoro task starts at once, so the call is already under way when callInto returns, and the
    // registry goes while it is pending.
    auto waiting = callInto(*registry, "get_job_status",
                            Json{{"job_id", jobs[0]->id()}, {"wait", true}, {"timeout", 60}}, answered, answer);
    EXPECT_FALSE(answered);

    registry.reset();
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    // The waiting call is not dropped with the registry: it still gets a reply, the snapshot of
    // its failed job.
    EXPECT_EQ(Json::parse(answer)["status"], "failed");
    EXPECT_EQ(Json::parse(answer)["error"], JobManager::cancelledText);
    for (const auto& job : jobs) EXPECT_EQ(job->status(), JobStatus::failed);
    // Eight and not ten: the two queued jobs failed without their work ever starting, so they had
    // no sleep to cancel.
    ASSERT_TRUE(test::waitUntil([&] { return ends->cancelled == 8; }));  // the running ones saw their token
    EXPECT_EQ(ends->finished, 0);
    EXPECT_TRUE(manager->isShutDown());
    // Nothing can start on a closed manager.
    EXPECT_EQ(manager->submitFunc("late", sleeping(ends))->status(), JobStatus::failed);
}

namespace {

// Takes no token, so cancelling the job does not reach this command. `returned` turns true only
// when a reply has resumed the coroutine.
QCoro::Task<Json> slowCommand(std::shared_ptr<AbletonTransport> client, std::shared_ptr<bool> returned) {
    Json reply = co_await client->sendCommand("get_session_info");
    *returned = true;
    co_return reply;
}

}  // namespace

// The 200 ms delay lets the registry go while the command is still unanswered. The job fails at
// once, but its coroutine resumes later with a good reply, which must not turn the status back
// into completed.
TEST(JobManager, AJobWaitingOnLiveEndsWithItsRegistryAndTheLateReplyHarmsNothing) {
    fakelive::FakeLive live;
    ASSERT_TRUE(live.listen(0));
    AbletonClientConfig config;
    config.ports = {live.port()};
    auto client = std::make_shared<AbletonClient>(config);
    test::run(client->connect());
    live.setFault("get_session_info", fakelive::Fault{.delay = std::chrono::milliseconds(200)});

    auto registry = std::make_unique<ToolRegistry>(client, "v1");
    registry->context().jobManager = std::make_shared<JobManager>(client);
    auto returned = std::make_shared<bool>(false);
    auto job = registry->context().jobManager->submitFunc(
        "session",
        [returned](std::shared_ptr<AbletonTransport> c, CancellationToken) { return slowCommand(c, returned); });
    // The command must have reached the fake first; otherwise the registry could go before
    // anything was sent, and there would be no late reply to test.
    ASSERT_TRUE(test::waitUntil([&] { return live.receivedCount("get_session_info") == 1; }));
    registry.reset();
    // Checked with no waiting in between: the job has to be failed by the time the registry's
    // destructor returns.
    EXPECT_EQ(job->status(), JobStatus::failed);
    ASSERT_TRUE(test::waitUntil([&] { return *returned; }));  // the reply still arrives, into nothing
    EXPECT_EQ(job->status(), JobStatus::failed);
    client->close();
}
