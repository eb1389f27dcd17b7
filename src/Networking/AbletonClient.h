#pragma once
// The client of the control-surface script inside Ableton Live: one TCP connection
// to 127.0.0.1 (ports 9780, 9781, 9782 in turn), one JSON object per line each way,
// replies matched to requests by id. It guards the link with per-command time-outs,
// retries, a background reconnect with back-off and a circuit breaker.
//
// Lives on the main thread. A command that may change Live is never written twice:
// once its request is on the wire, a time-out or a lost link fails the call.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QCoroTask>

#include "Networking/AbletonClientConfig.h"
#include "Networking/CircuitBreaker.h"
#include "Platform/HealthStatus.h"
#include "Networking/ReconnectError.h"
#include "Platform/AbletonTransport.h"
#include "Platform/BrowserCache.h"
#include "Support/LineSplitter.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

class QTcpSocket;

namespace melko {

class AbletonClient : public AbletonTransport {
    Q_OBJECT
public:
    // A null breaker gets a new one with the default settings. Opens nothing.
    explicit AbletonClient(AbletonClientConfig config = {}, std::shared_ptr<CircuitBreaker> circuitBreaker = nullptr,
                           QObject* parent = nullptr);
    ~AbletonClient() override;

    using AbletonTransport::sendCommand;
    // Refused after close() (ConnectionError shuttingDown) and while the breaker is
    // open (CircuitOpenError; "health_check" is never held back). Up to
    // `commandRetries` attempts; errors as the Ableton connection defines them.
    QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params) override;

    // Tries the configured ports in order; the first whose connection passes the
    // "health_check" handshake wins. Throws ConnectionError connectionFailed.
    // Returns at once when already connected.
    QCoro::Task<void> connect() override;
    void connectAsync() override;
    // Final: fails waiting requests with "Client is shutting down".
    void close() override;

    bool isConnected() const override { return m_isConnected; }
    bool isReconnecting() const override { return m_isReconnecting; }
    QCoro::Task<void> waitForReconnect(double timeoutSeconds) override;
    ReconnectProgress reconnectProgress() const override;
    QCoro::Task<HealthStatus> healthCheck() override;

    std::shared_ptr<CircuitBreaker> breaker() const override { return m_circuitBreaker; }
    std::optional<std::string> portHeldByAnotherUser() const override;
    std::shared_ptr<BrowserCache> browserCache() override;

    const AbletonClientConfig& config() const { return m_config; }
    bool isShutdown() const { return m_isShutdown; }
    // Port of the current connection, 0 when there is none.
    int currentPort() const { return m_activePort; }
    // Seconds since the client was made.
    double uptime() const;
    // Whether the browser cache has been made yet (it is made on first use).
    bool hasBrowserCache() const { return m_browserCache != nullptr; }
    // Requests written and waiting for their reply.
    std::size_t pendingRequestCount() const { return m_pendingRequests.size(); }

private:
    struct Connection;
    struct PendingRequest;
    using ConnectionPtr = std::shared_ptr<Connection>;

    // Connection lifecycle.
    QCoro::Task<void> tryConnect(int port);
    ConnectionPtr createConnection(int port);
    QCoro::Task<void> waitForConnectionReady(ConnectionPtr conn, double timeout);
    QCoro::Task<void> connectWithRetry();
    QCoro::Task<void> runStartupConnect();
    QCoro::Task<void> runBackgroundReconnect();
    void startBackgroundReconnect();
    void installMonitor(ConnectionPtr conn);
    void handleConnectionFailure(ConnectionPtr conn, std::exception_ptr error);
    void dropConnection(ConnectionPtr conn);
    void setConnected(bool connected);
    void invalidateBrowserCache();

    // Command path.
    QCoro::Task<Json> sendCommandOnce(std::string type, std::optional<Json> params, bool& written);
    QCoro::Task<void> waitBeforeRetryingCommand(std::string type, std::exception_ptr error, double fallbackDelay);
    QCoro::Task<void> waitForReconnectImpl(double timeoutSeconds);
    ReconnectError makeReconnectError() const;
    static bool isHardConnectionError(std::exception_ptr error);

    // Exchanges and read loop.
    QCoro::Task<Json> syncSendCommand(std::string type, std::optional<Json> params, bool& written);
    QCoro::Task<Json> asyncSendCommand(std::string type, std::optional<Json> params, bool& written);
    double commandTimeout(const std::string& type) const;
    void startReadLoop(ConnectionPtr conn);
    // The socket's readyRead: reads, then resumes the callers it answered.
    void onSocketReadyRead(ConnectionPtr conn);
    void onReadyRead(ConnectionPtr conn);
    void endReadLoop(ConnectionPtr conn, std::exception_ptr reason);
    void endOfStream(ConnectionPtr conn);
    void routeLine(std::string_view line);
    // A reply line past maxBufferSize, its first bytes: fails the request it answers.
    void refuseOverLongReply(std::string_view head);
    void cancelPendingRequest(const std::string& id, std::exception_ptr error);
    void failAllPending(std::exception_ptr reason);
    void resolvePending(PendingRequest& pending);
    void armDeadlineTimer();
    void onDeadline();

    AbletonClientConfig m_config;
    std::shared_ptr<CircuitBreaker> m_circuitBreaker;
    ConnectionPtr m_connection;
    int m_activePort = 0;
    bool m_isConnected = false;
    Clock::TimePoint m_startTime;
    ConnectionPtr m_readLoopConnection;
    bool m_readLoopRunning = false;
    LineSplitter m_receiveBuffer;
    std::unique_ptr<char[]> m_readChunk;  // one receive, reused
    std::unordered_map<std::string, std::shared_ptr<PendingRequest>> m_pendingRequests;
    // Answered by the read in progress, their callers not resumed yet.
    std::vector<std::shared_ptr<PendingRequest>> m_answered;
    // Set while onSocketReadyRead resumes them.
    bool m_resumingCallers = false;
    // Reply deadlines of the pending requests, earliest first, behind one timer.
    std::multimap<Clock::TimePoint, std::string> m_deadlines;
    QTimer m_deadlineTimer;
    std::optional<Clock::TimePoint> m_armedDeadline;
    bool m_isReconnecting = false;
    int m_reconnectAttempt = 0;
    std::optional<Clock::TimePoint> m_reconnectNextRetryAt;
    bool m_isShutdown = false;
    // The configured ports that a program of another user held at the last try, and its user.
    std::map<int, unsigned> m_foreignListeners;
    CancellationToken m_shutdownToken;
    std::shared_ptr<BrowserCache> m_browserCache;
    // Where the pending requests' callers are resumed: shared by their triggers, so
    // it outlives the client while any of them still waits.
    std::shared_ptr<QObject> m_resumeContext = std::make_shared<QObject>();
};

}  // namespace melko
