#pragma once
// One background job of a JobManager: its identity, status, result and timing.
// The mutable fields are guarded by the job's own lock, so a snapshot taken on
// any thread is consistent.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/Json.h"

namespace melko {

class Trigger;

enum class JobStatus { queued, running, completed, failed };

// "queued", "running", "completed", "failed".
std::string jobStatusRawValue(JobStatus status);

class Job {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // Takes the program's wall-clock time as the submission time; status queued.
    Job(std::string id, std::string command);

    const std::string& id() const { return m_id; }
    const std::string& command() const { return m_command; }
    WallTime submittedAt() const { return m_submittedAt; }

    JobStatus status() const;
    // Completed or failed.
    bool isDone() const;
    std::optional<WallTime> completedAt() const;

    void setRunning();
    // The first of complete() and fail() wins; a finished job never changes again.
    void complete(Json result);
    void fail(std::string error);

    // The job as the job tools report it: "job_id", "command", "status",
    // "submitted_at", and once finished "completed_at" and "duration_ms"; "result"
    // when completed, "error" when failed with a text.
    Json snapshot() const;

    // Registers `trigger` to be fired when the job finishes. False, and nothing
    // registered, when it has finished already.
    bool addWaiter(const std::shared_ptr<Trigger>& trigger);
    void removeWaiter(const std::shared_ptr<Trigger>& trigger);

    // An ISO 8601 date-time in UTC with whole seconds: 2026-01-31T14:05:09Z.
    static std::string isoDate(WallTime time);

private:
    void finish(JobStatus status, std::optional<Json> result, std::optional<std::string> error);

    const std::string m_id;
    const std::string m_command;
    const WallTime m_submittedAt;

    mutable std::mutex m_lock;
    JobStatus m_status = JobStatus::queued;
    std::optional<Json> m_result;
    std::optional<std::string> m_error;
    std::optional<WallTime> m_completedAt;
    std::vector<std::shared_ptr<Trigger>> m_waiters;
};

}  // namespace melko
