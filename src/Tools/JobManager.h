#pragma once
// Background jobs of one ToolRegistry: work that takes longer than a tool call
// should wait runs here, at most eight at a time; the rest wait first come,
// first served. Finished jobs are forgotten five minutes after they end.
//
// Lives on the main thread. A job never outlives its manager: shutdown() (also
// run by the destructor) fails every queued and running job, wakes whoever waits
// for one, and cancels the token its work was given.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QCoroTask>

#include "Support/Cancellation.h"
#include "Support/Json.h"
#include "Tools/Job.h"

class QTimer;

namespace melko {

class AbletonTransport;

class JobManager : public QObject {
    Q_OBJECT
public:
    // The work of one job: gets the manager's transport and a token that is
    // cancelled when the manager shuts down; returns the result object.
    using Work = std::function<QCoro::Task<Json>(std::shared_ptr<AbletonTransport> client, CancellationToken token)>;

    static constexpr int maxConcurrentJobs = 8;
    static constexpr std::chrono::seconds jobExpiry{300};
    static constexpr std::chrono::seconds cleanupInterval{60};
    // The longest a status request waits for its job, whatever it asks for.
    static constexpr double maxWaitSeconds = 300;
    // The text of a job that its manager's shutdown ended.
    static const char* const cancelledText;

    // Starts the clean-up timer (the replaceable clock's interval).
    explicit JobManager(std::shared_ptr<AbletonTransport> client, QObject* parent = nullptr);
    ~JobManager() override;

    // Creates the job, starts it and returns it at once, before the work has begun.
    // After shutdown() the job is failed at once.
    std::shared_ptr<Job> submitFunc(std::string name, Work fn);

    // The job's snapshot, or {"error": "job <id> not found (may have expired)"}.
    // With `wait`, first waits for the job to finish, at most `timeoutSeconds`
    // (not above maxWaitSeconds; zero, negative or not a number: no wait).
    QCoro::Task<Json> getStatus(std::string jobID, bool wait, double timeoutSeconds);

    // The snapshots of every known job, by identifier.
    Json list() const;

    // Nothing when jobs can be submitted now, else the reason: the transport is not
    // connected, or a reconnect under way did not finish within 5 s.
    QCoro::Task<std::optional<std::string>> preCheck();

    // Drops finished jobs that ended (cut to the whole second) before now minus the
    // expiry. Runs every cleanupInterval on its own.
    void cleanup();

    // Ends every job for good (see above). Idempotent.
    void shutdown();
    bool isShutDown() const;

    std::shared_ptr<Job> job(const std::string& jobID) const;
    int runningCount() const;
    std::size_t waitingCount() const;

    // A uniformly random 32-bit number as exactly 8 lower-case hexadecimal digits.
    static std::string generateJobID();
    static std::string formatJobID(std::uint32_t value);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
    QTimer* m_cleanupTimer;
};

}  // namespace melko
