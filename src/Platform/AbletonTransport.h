#pragma once
// The interface through which tools reach a DAW: a named command with a parameter
// object in, a result object out. Implemented by AbletonClient and by the Logic
// transport. Lives on the main thread.

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QCoroTask>

#include "Platform/HealthStatus.h"
#include "Support/Cancellation.h"
#include "Support/Json.h"

namespace melko {

class BrowserCache;
class CircuitBreaker;

struct ReconnectProgress {
    int attempt = 0;         // the reconnect attempt under way, 0 when none runs
    int maxAttempts = 0;     // the most attempts one reconnect makes
    double nextRetryIn = 0;  // seconds until the next attempt, never negative
};

class AbletonTransport : public QObject {
    Q_OBJECT
public:
    explicit AbletonTransport(QObject* parent = nullptr);
    ~AbletonTransport() override;

    // Sends one command and returns its result object (empty when the reply has none).
    // `params`, when given, must be a JSON object; none (or JSON null) sends no
    // parameters at all, Json::object() sends an empty object ({} means none).
    // Throws the transport's errors (for Ableton: AbletonError, ConnectionError,
    // CircuitOpenError, ReconnectError, EncodingError...).
    virtual QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params) = 0;
    // The same command without parameters. Implementations keep it visible with
    // `using AbletonTransport::sendCommand;`.
    QCoro::Task<Json> sendCommand(std::string type);
    // The same for a caller that may give up: a transport whose commands wait ends
    // those waits when `cancellation` fires and throws CancelledError. By default the
    // command runs as the form without it does.
    virtual QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params, CancellationToken cancellation);

    // Connects now; throws when no connection could be made.
    virtual QCoro::Task<void> connect() = 0;
    // Starts connecting in the background; returns at once.
    virtual void connectAsync() = 0;
    // Shuts the transport down; waiting commands fail. For Ableton that is for good;
    // the Logic transport only stops its ports, and a later connect reopens them.
    virtual void close() = 0;

    virtual bool isConnected() const = 0;
    virtual bool isReconnecting() const = 0;
    // Returns once connected; throws a ConnectionError when not connected in time.
    virtual QCoro::Task<void> waitForReconnect(double timeoutSeconds) = 0;
    virtual ReconnectProgress reconnectProgress() const = 0;
    virtual QCoro::Task<HealthStatus> healthCheck() = 0;

    virtual std::shared_ptr<CircuitBreaker> breaker() const = 0;
    // The transport's cache of the DAW's browser, made on first use and kept.
    virtual std::shared_ptr<BrowserCache> browserCache() = 0;
    // Why the DAW's port is not spoken to, when a program of another user holds it
    // ("127.0.0.1:9780 is held by a program of another user (uid 1001)"); none otherwise.
    virtual std::optional<std::string> portHeldByAnotherUser() const { return std::nullopt; }

    // Lets an object that holds this transport weakly tell whether it still exists.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

Q_SIGNALS:
    // The connection-state stream: true when connected, false when the connection is
    // lost; emitted only on a change, never with an initial value.
    void connectionStateChanged(bool connected);

private:
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

}  // namespace melko
