/*
 * Runs submitted work as coroutines with a limited number of slots and keeps the jobs for later
 * status requests. submitFunc() stores a job and starts executeFunc(), which takes a slot, runs
 * the work, waits for its outcome or for cancellation, settles the job and gives the slot back.
 * The counters, the queue and the job map live in Core, which the coroutines share with the
 * manager. getStatus() can wait on a job through a trigger that a timer also fires. A timer drops
 * expired jobs, and shutdown() ends whatever is unfinished.
 */
#include "Tools/JobManager.h"

#include "Support/ErrorText.h"

#include <cmath>
#include <deque>

#include <QRandomGenerator>
#include <QTimer>

#include "Platform/AbletonTransport.h"
#include "Support/Clock.h"
#include "Support/Log.h"
#include "Support/Trigger.h"

namespace melko {

const char* const JobManager::cancelledText = "job cancelled: the tools that started it were closed";

namespace {

// Owned by both the queue and the waiting coroutine, so it survives being taken off the queue.
struct SlotRequest {
    Trigger trigger;
    bool granted = false;
};

// What a running work item leaves behind for its job.
struct WorkOutcome {
    std::optional<Json> result;
    std::optional<std::string> error;
    Trigger finished;
};

}  // namespace

// Shared with every job coroutine, so that a coroutine resuming after the manager
// is gone still finds its slot counters.
struct JobManager::Core {
    std::shared_ptr<AbletonTransport> client;
    std::map<std::string, std::shared_ptr<Job>> jobs;
    int runningCount = 0;
    std::deque<std::shared_ptr<SlotRequest>> slotWaiters;
    CancellationToken token;
    bool shutDown = false;

    // No suspension between the test and the change.
    bool tryAcquire() {
        if (runningCount < maxConcurrentJobs) {
            ++runningCount;
            return true;
        }
        return false;
    }

    void release() {
        // Keeps the count from going below zero.
        if (runningCount < 1) return;
        if (!slotWaiters.empty()) {
            // The slot passes to the first waiter: the count stays, nobody overtakes it.
            auto next = slotWaiters.front();
            slotWaiters.pop_front();
            // Set before the trigger fires, because acquireSlot() reads it as soon as it resumes.
            next->granted = true;
            next->trigger.fire();
            return;
        }
        --runningCount;
    }
};

namespace {

// True means the caller holds a slot and must call release(). False means shutdown: either it came
// first, or it woke the request without granting it.
QCoro::Task<bool> acquireSlot(std::shared_ptr<JobManager::Core> core) {
    if (core->shutDown) co_return false;
    if (core->tryAcquire()) co_return true;
    auto request = std::make_shared<SlotRequest>();
    core->slotWaiters.push_back(request);
    co_await request->trigger;
    co_return request->granted;
}

// The frame keeps fn until the work ends: a lambda coroutine reads its captures through the
// closure object, which must outlive its suspensions. Exceptions end here as text, since
// executeFunc() waits for the trigger and not for this task.
QCoro::Task<void> runWork(JobManager::Work fn, std::shared_ptr<AbletonTransport> client, CancellationToken token,
                          std::shared_ptr<WorkOutcome> outcome) {
    try {
        outcome->result = co_await fn(std::move(client), token);
    } catch (...) {
        outcome->error = errorText(std::current_exception());
    }
    outcome->finished.fire();
}

QCoro::Task<void> executeFunc(std::shared_ptr<JobManager::Core> core, std::shared_ptr<Job> job, JobManager::Work fn) {
    // Awaited outside the condition: GCC miscompiles a co_await inside one.
    const bool granted = co_await acquireSlot(core);
    if (!granted) {
        job->fail(JobManager::cancelledText);
        // No slot was granted, so none is released.
        co_return;
    }
    job->setRunning();
    // Shared by this coroutine, the cancel callback and runWork(), since after a shutdown the work
    // may still write its outcome when this wait is long over.
    auto outcome = std::make_shared<WorkOutcome>();
    // Shutdown stops the wait; the work sees its token cancelled and ends on its own.
    auto registration = core->token.onCancel([outcome] { outcome->finished.fire(); });
    auto work = runWork(std::move(fn), core->client, core->token, outcome);
    co_await outcome->finished;
    registration.reset();
    if (outcome->result) {
        // A result that is not an object is wrapped: 5 becomes {"value": 5}.
        job->complete(outcome->result->is_object() ? std::move(*outcome->result) : Json{{"value", *outcome->result}});
    } else if (outcome->error) {
        job->fail(*outcome->error);
    } else {
        // Neither result nor error is set, so the cancel callback ended the wait. If shutdown()
        // has failed the job already, this call changes nothing.
        job->fail(JobManager::cancelledText);
    }
    core->release();
}

}  // namespace

JobManager::JobManager(std::shared_ptr<AbletonTransport> client, QObject* parent)
    : QObject(parent), m_core(std::make_shared<Core>()), m_cleanupTimer(new QTimer(this)) {
    m_core->client = std::move(client);
    connect(m_cleanupTimer, &QTimer::timeout, this, &JobManager::cleanup);
    m_cleanupTimer->start(Clock::current().realInterval(cleanupInterval));
}

JobManager::~JobManager() {
    shutdown();
}

// Fills the text from the right, four bits per digit; leading zeros stay, so 42 gives "0000002a".
std::string JobManager::formatJobID(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::string JobManager::generateJobID() {
    return formatJobID(QRandomGenerator::global()->generate());
}

std::shared_ptr<Job> JobManager::submitFunc(std::string name, Work fn) {
    std::string id = generateJobID();
    // A repeated identifier would hide the earlier job.
    while (m_core->jobs.count(id)) id = generateJobID();
    auto job = std::make_shared<Job>(id, std::move(name));
    // Stored before the work starts, so that getStatus() and shutdown() can find the job. After a
    // shutdown it is stored as well, and its failure can still be looked up.
    m_core->jobs.emplace(id, job);
    if (m_core->shutDown) {
        job->fail(cancelledText);
        return job;
    }
    // Dropping the task object does not stop the coroutine; QCoro lets it run to its end.
    auto running = executeFunc(m_core, job, std::move(fn));
    return job;
}

std::shared_ptr<Job> JobManager::job(const std::string& jobID) const {
    auto it = m_core->jobs.find(jobID);
    return it == m_core->jobs.end() ? nullptr : it->second;
}

namespace {

QCoro::Task<void> waitForCompletion(std::shared_ptr<Job> job, double timeoutSeconds) {
    if (!(timeoutSeconds > 0)) co_return;  // also not a number
    // Capped before the conversion below, which a huge or infinite number of seconds would
    // overflow.
    timeoutSeconds = std::min(timeoutSeconds, JobManager::maxWaitSeconds);
    auto trigger = std::make_shared<Trigger>();
    if (!job->addWaiter(trigger)) co_return;
    const auto timeout = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(timeoutSeconds));
    // Qt drops the call once the context object is destroyed; the lambda holds a raw pointer and
    // does not keep the trigger alive.
    QTimer::singleShot(Clock::current().realInterval(timeout), trigger->context(), [t = trigger.get()] { t->fire(); });
    co_await *trigger;
    // After a time-out the trigger is still in the job's list; after a normal end this finds
    // nothing.
    job->removeWaiter(trigger);
}

}  // namespace

QCoro::Task<Json> JobManager::getStatus(std::string jobID, bool wait, double timeoutSeconds) {
    // Holding the job lets the wait and the snapshot go on even if cleanup() removes it from the
    // map meanwhile.
    std::shared_ptr<Job> found = job(jobID);
    if (!found) {
        Json notFound = Json::object();
        notFound["error"] = "job " + jobID + " not found (may have expired)";
        co_return notFound;
    }
    if (wait && !found->isDone()) co_await waitForCompletion(found, timeoutSeconds);
    co_return found->snapshot();
}

Json JobManager::list() const {
    Json out = Json::array();
    for (const auto& [id, job] : m_core->jobs) out.push_back(job->snapshot());
    return out;
}

QCoro::Task<std::optional<std::string>> JobManager::preCheck() {
    auto client = m_core->client;
    if (client->isConnected()) co_return std::nullopt;
    if (!client->isReconnecting()) co_return std::string("not connected to Ableton");
    try {
        co_await client->waitForReconnect(5);
        co_return std::nullopt;
    } catch (...) {
        co_return std::string("not connected to Ableton (reconnection in progress)");
    }
}

void JobManager::cleanup() {
    // With an expiry of 300 s, a job that ended at 12:00:00.9 counts as 12:00:00 and goes at the
    // first clean-up after 12:05:00.
    const auto cutoff = Clock::current().wallNow() - jobExpiry;
    for (auto it = m_core->jobs.begin(); it != m_core->jobs.end();) {
        const std::optional<Job::WallTime> completed = it->second->isDone() ? it->second->completedAt() : std::nullopt;
        // Whole seconds, as the job reports its completion time.
        if (completed && std::chrono::floor<std::chrono::seconds>(*completed) < cutoff) {
            it = m_core->jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void JobManager::shutdown() {
    if (m_core->shutDown) return;
    // Set first, so that anything asking for a slot from here on is refused.
    m_core->shutDown = true;
    m_cleanupTimer->stop();
    // Emptied before the triggers fire, so that a release() during the loop finds no waiter to
    // grant a slot to.
    auto waiters = std::move(m_core->slotWaiters);
    m_core->slotWaiters.clear();
    for (const auto& waiter : waiters) waiter->trigger.fire();  // not granted: the job ends
    int ended = 0;
    for (const auto& [id, job] : m_core->jobs) {
        if (!job->isDone()) {
            job->fail(cancelledText);
            ++ended;
        }
    }
    // Cancelled after the jobs have failed: the first end wins, so work that reacts to the token
    // cannot give its job another outcome.
    m_core->token.cancel();
    if (ended > 0) qCInfo(lcTools, "Job manager closed; %d unfinished job(s) ended", ended);
}

bool JobManager::isShutDown() const {
    return m_core->shutDown;
}

int JobManager::runningCount() const {
    return m_core->runningCount;
}

std::size_t JobManager::waitingCount() const {
    return m_core->slotWaiters.size();
}

}  // namespace melko
