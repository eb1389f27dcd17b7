// The job tools: get_job_status and list_jobs.

#include "Tools/JobManager.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Throws a ToolError when the context has no manager; otherwise hands out a shared pointer, so the
// caller becomes a co-owner.
std::shared_ptr<JobManager> requireJobManager(const ToolContext& context) {
    if (!context.jobManager) throw ToolError::unknownTool("job manager not initialized");
    return context.jobManager;
}

// The parameters are taken by value because the coroutine frame must own them across the
// suspension in getStatus().
QCoro::Task<std::string> getJobStatus(std::shared_ptr<const ToolContext> context, Json args) {
    // Held for the call: the registry may close while the call waits, which ends the job.
    const std::shared_ptr<JobManager> manager = requireJobManager(*context);
    const std::string jobID = ToolRegistry::requireString(args, "job_id");
    const bool wait = ToolRegistry::optionalBool(args, "wait").value_or(false);
    // Matters only when wait is true; the manager then cuts it to maxWaitSeconds, so 1000 waits
    // 300 s at most. A wait that times out is no error: the answer is the job's snapshot at that
    // moment.
    const double timeout = ToolRegistry::optionalDouble(args, "timeout").value_or(15.0);
    const Json status = co_await manager->getStatus(jobID, wait, timeout);
    co_return ToolRegistry::toJSON(status);
}

QCoro::Task<std::string> listJobs(std::shared_ptr<const ToolContext> context, Json) {
    const std::shared_ptr<JobManager> manager = requireJobManager(*context);
    Json jobs = manager->list();
    // Read before the move below, which leaves jobs without its dependable contents.
    const std::size_t count = jobs.size();
    // Built outside co_return: GCC mishandles a braced JSON list with literals there.
    Json result = Json::object();
    result["jobs"] = std::move(jobs);
    result["count"] = count;
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

void registerJobTools(ToolRegistry& registry, const ToolContext&) {
    // The defaults named in these texts, false and 15, are applied by getJobStatus() through
    // value_or(), so text and code must change together.
    registry.registerTool({"get_job_status",
                           "Check async job status. wait=true to block until done.",
                           "core",
                           {{"job_id", "string", "Job ID returned by the command", true, std::nullopt},
                            {"wait", "boolean", "Block until done (default false)", false, std::nullopt},
                            {"timeout", "number", "Max wait seconds (default 15)", false, std::nullopt}},
                           registry.handler(getJobStatus)});
    registry.registerTool(
        {"list_jobs", "List recent background jobs and their status.", "core", {}, registry.handler(listJobs)});
}

}  // namespace melko
