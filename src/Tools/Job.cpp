/*
 * Keeps the state of one background job from submission to its single end and wakes whoever waits
 * for it. A job starts queued, may become running, and ends in finish(), which complete() and
 * fail() both call and which stores the outcome and end time under the job's lock. Waiters
 * register a trigger with addWaiter(); finish() takes the whole list and fires it after letting
 * the lock go. snapshot() reads the fields under the same lock and turns them into JSON.
 */
#include "Tools/Job.h"

#include <QDateTime>
#include <QTimeZone>

#include "Support/Clock.h"
#include "Support/Trigger.h"

namespace melko {

std::string jobStatusRawValue(JobStatus status) {
    switch (status) {
    case JobStatus::queued: return "queued";
    case JobStatus::running: return "running";
    case JobStatus::completed: return "completed";
    case JobStatus::failed: return "failed";
    }
    return "failed";
}

Job::Job(std::string id, std::string command)
    : m_id(std::move(id)), m_command(std::move(command)), m_submittedAt(Clock::current().wallNow()) {}

JobStatus Job::status() const {
    std::lock_guard guard(m_lock);
    return m_status;
}

bool Job::isDone() const {
    std::lock_guard guard(m_lock);
    return m_status == JobStatus::completed || m_status == JobStatus::failed;
}

std::optional<Job::WallTime> Job::completedAt() const {
    std::lock_guard guard(m_lock);
    return m_completedAt;
}

void Job::setRunning() {
    std::lock_guard guard(m_lock);
    // A job that has already ended keeps its end state.
    if (m_status == JobStatus::queued) m_status = JobStatus::running;
}

void Job::complete(Json result) {
    finish(JobStatus::completed, std::move(result), std::nullopt);
}

void Job::fail(std::string error) {
    finish(JobStatus::failed, std::nullopt, std::move(error));
}

void Job::finish(JobStatus status, std::optional<Json> result, std::optional<std::string> error) {
    std::vector<std::shared_ptr<Trigger>> waiters;
    {
        std::lock_guard guard(m_lock);
        if (m_status == JobStatus::completed || m_status == JobStatus::failed) return;
        m_status = status;
        m_result = std::move(result);
        m_error = std::move(error);
        m_completedAt = Clock::current().wallNow();
        // The list leaves the job under the lock but is fired after it: a woken waiter calls
        // removeWaiter() and snapshot(), which lock the same non-recursive mutex.
        waiters.swap(m_waiters);
    }
    for (const auto& trigger : waiters) trigger->fire();
}

std::string Job::isoDate(WallTime time) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
        .toStdString();
}

Json Job::snapshot() const {
    std::lock_guard guard(m_lock);
    Json out = {{"job_id", m_id},
                {"command", m_command},
                {"status", jobStatusRawValue(m_status)},
                {"submitted_at", isoDate(m_submittedAt)}};
    // Tested by hand because isDone() would lock m_lock a second time.
    const bool done = m_status == JobStatus::completed || m_status == JobStatus::failed;
    if (done && m_completedAt) {
        out["completed_at"] = isoDate(*m_completedAt);
        // Uses the full-precision times, not the texts: submitted at 10.9 s and completed at 11.1
        // s gives 200 ms, though the texts lie one second apart.
        out["duration_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(*m_completedAt - m_submittedAt).count();
    }
    if (m_result) out["result"] = *m_result;
    if (m_error && !m_error->empty()) out["error"] = *m_error;
    return out;
}

bool Job::addWaiter(const std::shared_ptr<Trigger>& trigger) {
    std::lock_guard guard(m_lock);
    // Tested under the lock that finish() takes, so a trigger is either in the list before
    // finish() empties it or refused here; no end is missed.
    if (m_status == JobStatus::completed || m_status == JobStatus::failed) return false;
    m_waiters.push_back(trigger);
    return true;
}

void Job::removeWaiter(const std::shared_ptr<Trigger>& trigger) {
    std::lock_guard guard(m_lock);
    std::erase(m_waiters, trigger);
}

}  // namespace melko
