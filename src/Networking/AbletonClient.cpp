/*
 * Keeps a TCP link to the Ableton Remote Script, writes a command on it as a JSON line and turns
 * the matching reply line into a result. connect tries the configured ports in order; tryConnect
 * finds out whose program listens, shakes hands with health_check through syncSendCommand and then
 * starts a read loop driven by socket signals. From then on asyncSendCommand files a request under
 * its id, routeLine matches replies to requests, and a shared timer fails requests past their
 * deadline. sendCommand puts the circuit breaker and the retries around single attempts. These
 * paths share m_connection, the pending table and the deadline map, so a coroutine checks that the
 * client still exists after a wait before it touches them.
 */
#include "Networking/AbletonClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "Networking/AbletonError.h"
#include "Networking/CircuitOpenError.h"
#include "Support/CodingError.h"
#include "Networking/Command.h"
#include "Networking/CommandTimeouts.h"
#include "Networking/ConnectionError.h"
#include "Networking/NetworkError.h"
#include "Networking/Response.h"
#include "Support/Async.h"
#include "Support/Descriptor.h"
#include "Support/ErrorText.h"
#include "Support/Log.h"
#include "Support/Trigger.h"

namespace melko {

namespace {

// Bytes taken from the socket per read, in the handshake and in the read loop. routeLine also adds
// it to the size limit it decodes with.
constexpr qint64 kChunkSize = 65536;
constexpr std::size_t kLoggedTextLimit = 120;

// Written as a negated comparison so that NaN, like zero and negative values, gives a zero wait.
Clock::Duration toDuration(double seconds) {
    if (!(seconds > 0)) return Clock::Duration::zero();
    // Anything beyond a year is a configuration slip, not a wait anyone means.
    seconds = std::min(seconds, 365.0 * 24 * 3600);
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// Program time to the real milliseconds a QTimer takes. The clamp keeps a long wait from
// overflowing the timer's int.
int realMilliseconds(double seconds) {
    const auto ms = Clock::current().realInterval(toDuration(seconds)).count();
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

// An unset moment and one already past both give 0, so callers can show the result without a check
// of their own.
double secondsUntil(const std::optional<Clock::TimePoint>& when) {
    if (!when) return 0;
    const double left = std::chrono::duration<double>(*when - Clock::current().now()).count();
    return left > 0 ? left : 0;
}

// Peer text in log lines is cut short so a hostile reply cannot flood the log.
std::string loggable(std::string_view text) {
    // Counts bytes: a text of 120 is kept whole, one of 121 becomes its first 120 and three dots.
    if (text.size() <= kLoggedTextLimit) return std::string(text);
    return std::string(text.substr(0, kLoggedTextLimit)) + "...";
}

std::string describe(const std::exception_ptr& error) {
    return errorText(error, "unknown error");
}

template <typename E>
std::exception_ptr errorPtr(E error) {
    return std::make_exception_ptr(std::move(error));
}

// The socket can vanish during a wait. ECONNRESET then makes the failure a hard one for
// isHardConnectionError, which exempts only ETIMEDOUT among network errors.
NetworkError socketError(QTcpSocket* socket) {
    if (!socket) return NetworkError(ECONNRESET, "The socket is gone");
    return NetworkError::fromSocket(socket->error(), socket->errorString());
}

// Wakes when the socket has news (bytes, disconnection, an error, deletion), when
// `timeoutSeconds` of program time pass, or when `token` is cancelled.
QCoro::Task<void> waitForSocketActivity(QPointer<QTcpSocket> socket, double timeoutSeconds, CancellationToken token) {
    // Returning says nothing about which event woke the wait. The caller has to look at the
    // socket, the clock and the token again.
    if (!socket) co_return;
    auto trigger = std::make_shared<Trigger>();
    // The handlers hold the trigger weakly, so a signal that arrives after the wait is over finds
    // nothing to fire and does not prolong the trigger's life.
    std::weak_ptr<Trigger> weak = trigger;
    const auto fire = [weak] {
        if (auto t = weak.lock()) t->fire();
    };
    QObject* context = trigger->context();
    QObject::connect(socket.data(), &QTcpSocket::readyRead, context, fire);
    QObject::connect(socket.data(), &QTcpSocket::disconnected, context, fire);
    QObject::connect(socket.data(), &QTcpSocket::errorOccurred, context, fire);
    QObject::connect(socket.data(), &QObject::destroyed, context, fire);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, context, fire);
    timer.start(realMilliseconds(timeoutSeconds));
    auto registration = token.onCancel(fire);
    co_await *trigger;
}

// The cache is taken by value so that the coroutine itself keeps it alive: tryConnect starts the
// warming and does not wait for it.
QCoro::Task<void> warmCache(std::shared_ptr<BrowserCache> cache) {
    co_await cache->warmAllCaches();
}

}  // namespace

// A socket with its port. Whoever holds the shared pointer keeps the link open; letting go of the
// last one closes it.
struct AbletonClient::Connection {
    // Guarded because the socket is also a child of the client, and Qt may delete it before this
    // object goes.
    QPointer<QTcpSocket> socket;
    int port = 0;

    ~Connection() {
        if (socket) {
            // Signals are cut first, since abort would otherwise emit `disconnected` into handlers
            // of a link being torn down. Deletion is deferred because this may run inside one of
            // the socket's own signals.
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
    }
};

// A request waiting for its reply on the read loop, shared by the pending table and the coroutine
// that sent it. Either `response` or `error` is filled in before the trigger fires, and the
// resumed coroutine reads whichever is set.
struct AbletonClient::PendingRequest {
    explicit PendingRequest(std::shared_ptr<QObject> resumeContext) : trigger(std::move(resumeContext)) {}
    std::string type;
    // Kept for the text of the time-out error that onDeadline raises.
    double timeout = 0;
    Trigger trigger;
    std::optional<Response> response;
    std::exception_ptr error;
    // Meaningful only while hasDeadline is set. Multimap iterators survive the insertion and
    // removal of other entries, so this one can be kept and erased directly; two requests may also
    // fall due at the same moment.
    std::multimap<Clock::TimePoint, std::string>::iterator deadline;
    bool hasDeadline = false;
};

// ---------------------------------------------------------------------------
// Construction and accessors

AbletonClient::AbletonClient(AbletonClientConfig config, std::shared_ptr<CircuitBreaker> circuitBreaker,
                             QObject* parent)
    : AbletonTransport(parent),
      m_config(std::move(config)),
      m_circuitBreaker(circuitBreaker ? std::move(circuitBreaker) : std::make_shared<CircuitBreaker>()),
      m_startTime(Clock::current().now()),
      // Replies end with LF; a reply past the cap is reported as it passes it (its
      // caller fails at once) and the rest of it is skipped.
      m_receiveBuffer(
          {m_config.maxBufferSize, LineSplitter::LineEnds::lineFeed, LineSplitter::OverLong::reportAndSkipLine}) {
    // This timer serves the earliest deadline of the waiting requests and is armed again after it
    // fires. Qt's default coarse timer may be off by 5%, which on a 30 second limit is 1.5
    // seconds.
    m_deadlineTimer.setSingleShot(true);
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_deadlineTimer, &QTimer::timeout, this, [this] { onDeadline(); });
}

AbletonClient::~AbletonClient() {
    // Ended by a caller resumed from a socket's readyRead: that socket is still in
    // its signal, so the sockets go later (each Connection's deleteLater), not with
    // the client.
    if (m_resumingCallers) {
        // Without a parent the sockets are not deleted by the QObject destructor that runs after
        // this body.
        for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) socket->setParent(nullptr);
    }
    // Waiting callers learn of the shutdown; observers hear nothing from a dying object.
    blockSignals(true);
    // Runs after the signals are blocked, so the connectionStateChanged that close may emit
    // reaches nobody, while waiting requests still get their error.
    if (!m_isShutdown) close();
}

double AbletonClient::uptime() const {
    return Clock::current().secondsSince(m_startTime);
}

// Made on first use. Until then invalidateBrowserCache has nothing to clear and does nothing.
std::shared_ptr<BrowserCache> AbletonClient::browserCache() {
    if (!m_browserCache) m_browserCache = std::make_shared<BrowserCache>(this);
    return m_browserCache;
}

// The attempt is 0 when no retry series runs, and the seconds are 0 while an attempt itself is
// under way, because the planned moment has then passed.
ReconnectProgress AbletonClient::reconnectProgress() const {
    return {m_reconnectAttempt, m_config.maxReconnectAttempts, secondsUntil(m_reconnectNextRetryAt)};
}

// Emits on a real change only, so the several teardown paths may call it one after another. The
// flag is set before the signal: a slot sees the new state, and may itself send commands or close
// the client, so callers must recheck their own state afterwards.
void AbletonClient::setConnected(bool connected) {
    if (m_isConnected == connected) return;
    m_isConnected = connected;
    Q_EMIT connectionStateChanged(connected);
}

void AbletonClient::invalidateBrowserCache() {
    if (m_browserCache) m_browserCache->invalidate();
}

// ---------------------------------------------------------------------------
// Connection lifecycle

QCoro::Task<void> AbletonClient::connect() {
    // The client can be destroyed while this coroutine is suspended. `life` shows that without
    // touching a member, so it is tested first after a wait; the same pattern recurs in the
    // coroutines below.
    auto life = lifetime();
    if (m_isShutdown) throw ConnectionError::shuttingDown();
    // A copy, because the loop goes on using the list across suspensions.
    const std::vector<int> ports = m_config.ports;
    if (ports.empty()) throw ConnectionError::connectionFailed({});
    // A second link would leave the read loop on the first one, and every reply
    // on the new one unread.
    if (m_isConnected && m_connection) co_return;
    // The first port that passes the whole handshake wins. A failed one is logged at debug level
    // and passed over; the caller gets a single error naming the ports once none is left.
    for (const int port : ports) {
        std::exception_ptr failure;
        try {
            co_await tryConnect(port);
        } catch (...) {
            failure = std::current_exception();
        }
        // Before the shutdown test further down, which reads a member and so needs the client to
        // exist.
        if (life.expired()) throw ConnectionError::shuttingDown();
        if (!failure) {
            qCInfo(lcAbletonClient, "Connected to Ableton on port %ld", static_cast<long>(port));
            co_return;
        }
        qCDebug(lcAbletonClient, "Connection attempt on port %ld failed: %s", static_cast<long>(port),
                describe(failure).c_str());
        if (m_isShutdown) throw ConnectionError::shuttingDown();
    }
    throw ConnectionError::connectionFailed(ports);
}

AbletonClient::ConnectionPtr AbletonClient::createConnection(int port) {
    // The port is later cast to 16 bits, where 65537 would silently become 1.
    if (port < 0 || port > 65535) throw NetworkError(EINVAL, "Invalid port " + std::to_string(port));
    auto conn = std::make_shared<Connection>();
    conn->port = port;
    conn->socket = new QTcpSocket(this);
    return conn;
}

// Starts the TCP connect and sleeps until it succeeds, fails, runs out of time or the client shuts
// down. Returns with the socket connected and its options set; otherwise aborts the socket and
// throws the reason.
QCoro::Task<void> AbletonClient::waitForConnectionReady(ConnectionPtr conn, double timeout) {
    auto life = lifetime();
    auto token = m_shutdownToken;
    QPointer<QTcpSocket> socket = conn->socket;
    struct Outcome {
        bool ready = false;
        bool failed = false;
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        QString text;
    };
    // Shared with the signal handlers, so what they write to stays valid however late they run.
    auto outcome = std::make_shared<Outcome>();
    auto trigger = std::make_shared<Trigger>();
    std::weak_ptr<Trigger> weak = trigger;
    const auto fire = [weak] {
        if (auto t = weak.lock()) t->fire();
    };
    QObject* context = trigger->context();
    QObject::connect(socket.data(), &QTcpSocket::connected, context, [outcome, fire] {
        // The first verdict stands: success after a recorded failure, or an error after success,
        // changes nothing here.
        if (!outcome->failed) outcome->ready = true;
        fire();
    });
    // A refused port reports at once and fails at once; only silence costs the time-out.
    QObject::connect(socket.data(), &QTcpSocket::errorOccurred, context,
                     [outcome, fire, socket](QAbstractSocket::SocketError error) {
                         if (!outcome->ready && !outcome->failed) {
                             outcome->failed = true;
                             outcome->error = error;
                             outcome->text = socket ? socket->errorString() : QString();
                         }
                         fire();
                     });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, context, fire);
    // The time-out handler records no outcome. A wake with neither `ready` nor `failed` therefore
    // means time-out or shutdown, told apart at the end.
    timer.start(realMilliseconds(timeout));
    auto registration = token.onCancel(fire);
    socket->connectToHost(QString::fromStdString(m_config.host), static_cast<quint16>(conn->port));
    // If connectToHost has already reported a result from within the call, there is nothing to
    // wait for.
    if (!outcome->ready && !outcome->failed) co_await *trigger;
    if (life.expired()) throw ConnectionError::shuttingDown();
    // The state is tested as well as the flag, because the link may have dropped between the
    // signal and this coroutine's resumption.
    if (outcome->ready && socket && socket->state() == QAbstractSocket::ConnectedState) {
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // Each request is flushed as it is written: without this, a second one sent
        // before the first is acknowledged would wait for the acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
#if defined(Q_OS_UNIX) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
        // Qt can only switch keep-alive on; the probe timing has to be set on the native
        // descriptor.
        const int fd = static_cast<int>(socket->socketDescriptor());
        if (fd >= 0) {
            // Once the system starts probing a silent link, three unanswered probes 15 seconds
            // apart end it, after about 45 seconds.
            const int interval = 15;
            const int count = 3;
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        }
#endif
        co_return;
    }
    if (socket) socket->abort();
    // Shutdown is asked about before the other causes, so that callers see it as such and do not
    // retry. A reported error comes next, and silence is what remains.
    if (token.isCancelled()) throw ConnectionError::shuttingDown();
    if (outcome->failed) throw NetworkError::fromSocket(outcome->error, outcome->text);
    throw ConnectionError::timeout("TCP connect to port " + m_config.host + ":" + std::to_string(conn->port), timeout);
}

namespace {

// Why the script's listener on `port` is not spoken to: a program of another user's
// took the port (before Live, say) and would read every command. The kernel tells
// whose socket took the connection; a host not on this machine is not asked.
std::optional<std::pair<std::string, unsigned>> foreignListener(QTcpSocket* socket, const std::string& host, int port,
                                                                const LoopbackPeerLookup& lookup) {
    // "localhost" is compared by name because QHostAddress parses numeric addresses and not host
    // names.
    const QHostAddress address(QString::fromStdString(host));
    if (host != "localhost" && !address.isLoopback()) return std::nullopt;
    const int fd = static_cast<int>(socket->socketDescriptor());
    // A lookup given in the configuration takes the place of the kernel query.
    const LoopbackPeer peer = lookup ? lookup(fd) : LoopbackPeers().listenerOf(fd);
    const std::string where = host + ":" + std::to_string(port);
    // Only a listener of this process's effective user gets through; the rest yields a refusal
    // text. The second value is the uid tryConnect records: with 0 it records nothing and logs no
    // warning, but still refuses the port.
    switch (peer.kind) {
    case LoopbackPeer::Kind::user:
        if (peer.user == ::geteuid()) return std::nullopt;
        return std::pair(where + " is held by a program of another user (uid " + std::to_string(peer.user) +
                             "); Melko does not speak to it",
                         static_cast<unsigned>(peer.user));
    case LoopbackPeer::Kind::gone: return std::pair(where + " closed the connection before its user could be told", 0u);
    case LoopbackPeer::Kind::unknowable: break;
    }
    // Not being able to tell counts as a refusal, the same as a foreign user. Running out of
    // descriptors gets its own wording in place of the system's error text.
    return std::pair(
        "Could not tell whose program listens on " + where + " (" +
            (isDescriptorLimit(peer.error) ? descriptorLimitText() : std::string(std::strerror(peer.error))) +
            "); Melko does not speak to it",
        0u);
}

}  // namespace

// Reads what earlier attempts recorded and probes nothing itself. Ports are looked up in
// configured order, so with two held ports the earlier one in the list is named. An entry lasts
// until a later attempt on that port passes the listener check.
std::optional<std::string> AbletonClient::portHeldByAnotherUser() const {
    for (const int port : m_config.ports) {
        const auto it = m_foreignListeners.find(port);
        if (it != m_foreignListeners.end())
            return m_config.host + ":" + std::to_string(port) + " is held by a program of another user (uid " +
                   std::to_string(it->second) + ")";
    }
    return std::nullopt;
}

// One full attempt on a port: TCP connect, listener check, health check, version check, then the
// switch to the read loop. It either returns with the client linked or throws with this attempt's
// socket dropped. Another connect may run at the same time, which is why m_connection is compared
// with `conn` after the waits.
QCoro::Task<void> AbletonClient::tryConnect(int port) {
    auto life = lifetime();
    auto conn = createConnection(port);
    co_await waitForConnectionReady(conn, m_config.connectionTimeout);
    if (life.expired() || m_isShutdown) throw ConnectionError::shuttingDown();
    // Nothing is written before the listener is known to be this user's.
    if (const auto refused = foreignListener(conn->socket, m_config.host, port, m_config.listenerLookup)) {
        // Recorded for portHeldByAnotherUser, which can then name the cause after the attempt is
        // over.
        if (refused->second != 0) {
            m_foreignListeners[port] = refused->second;
            qCWarning(lcAbletonClient, "Not connecting to Ableton on port %ld: %s", static_cast<long>(port),
                      refused->first.c_str());
        }
        if (conn->socket) {
            conn->socket->disconnect(this);
            conn->socket->abort();
        }
        throw NetworkError(EACCES, refused->first);
    }
    // The port passed the check, so an older record of a foreign listener no longer holds.
    m_foreignListeners.erase(port);
    // Another connect got there first: keep its link, drop this one.
    if (m_isConnected && m_connection) co_return;

    // Set before the handshake because syncSendCommand sends over m_connection. m_isConnected
    // stays false until the checks pass, so ordinary commands do not use the link yet.
    m_connection = conn;
    m_activePort = port;
    std::exception_ptr failure;
    Json result;
    try {
        bool written = false;
        // Goes straight to the exchange, past the breaker and the wait for a link in
        // sendCommandOnce, which would wait for the very connection being made here. No read loop
        // runs for this link yet, so the exchange reads the socket itself.
        result = co_await syncSendCommand("health_check", std::nullopt, written);
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) throw ConnectionError::shuttingDown();

    if (!failure) {
        const auto healthy = result.find("healthy");
        // A missing field, a value that is not a boolean and a plain false are all refused alike.
        if (healthy == result.end() || !healthy->is_boolean() || !healthy->get<bool>()) {
            failure = errorPtr(
                ConnectionError::healthCheckFailed("Remote Script reports unhealthy or missing 'healthy' field"));
        } else {
            std::int64_t version = 0;
            if (const auto it = result.find("protocol_version"); it != result.end() && it->is_number()) {
                // A version sent as a float is cut to its whole part: 2.0 and 2.9 count as 2 and
                // pass, 1.9 counts as 1 and is refused. A value that does not convert counts as 0
                // and is refused too, as does a missing field.
                if (it->is_number_float()) {
                    const double value = it->get<double>();
                    version = doubleToInt(std::trunc(value)).value_or(0);
                } else {
                    version = jsonToInt(*it).value_or(0);
                }
            }
            if (version < 2) {
                failure = errorPtr(ConnectionError::healthCheckFailed("Protocol version " + std::to_string(version) +
                                                                      " < 2, please update Remote Script"));
            }
        }
    }
    if (!failure && m_isShutdown) failure = errorPtr(ConnectionError::shuttingDown());
    // Another connect took the client over while this handshake ran.
    if (!failure && m_connection != conn) failure = errorPtr(ConnectionError::connectionClosed());
    if (failure) {
        // Cleared only if it is still this attempt's link; a connect that took over meanwhile
        // keeps its own.
        if (m_connection == conn) {
            m_connection.reset();
            m_activePort = 0;
        }
        if (conn->socket) {
            conn->socket->disconnect(this);
            conn->socket->abort();
        }
        std::rethrow_exception(failure);
    }

    // The read loop runs before anyone hears "connected", so a command sent from
    // that signal is answered through it.
    startReadLoop(conn);
    // Observers run inside this call and may close the client or replace the link, hence the two
    // tests that follow.
    setConnected(true);
    if (m_isShutdown) throw ConnectionError::shuttingDown();
    if (m_connection != conn) throw ConnectionError::connectionClosed();
    if (m_config.warmBrowserCache) {
        // Started and not awaited: a QCoro task runs at once up to its first suspension and
        // carries on after the task object is gone, so connecting does not wait for the cache.
        auto warming = warmCache(browserCache());
    }
    // Up to here trouble with the link is reported by throwing to the caller. From here on the
    // socket's signals also end the link by themselves.
    installMonitor(conn);
}

// The handlers hold the connection weakly. A strong pointer stored in the socket's own signal
// connections would keep the Connection alive, and its destructor is what closes the socket.
void AbletonClient::installMonitor(ConnectionPtr conn) {
    std::weak_ptr<Connection> weak = conn;
    QObject::connect(conn->socket.data(), &QTcpSocket::disconnected, this, [this, weak] {
        if (auto c = weak.lock()) endOfStream(c);
    });
    QObject::connect(
        conn->socket.data(), &QTcpSocket::errorOccurred, this, [this, weak](QAbstractSocket::SocketError error) {
            auto c = weak.lock();
            if (!c) return;
            // The peer closing its end is the end of the stream, not a broken link.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                endOfStream(c);
            } else {
                handleConnectionFailure(
                    c, errorPtr(NetworkError::fromSocket(error, c->socket ? c->socket->errorString() : QString())));
            }
        });
    // The peer may have answered the handshake and hung up before we listened.
    if (conn->socket->state() != QAbstractSocket::ConnectedState) {
        // Put off to the next turn of the event loop, so tryConnect finishes before the link is
        // taken down again.
        QTimer::singleShot(0, this, [this, weak] {
            if (auto c = weak.lock()) endOfStream(c);
        });
    }
}

// May be called twice for one hang-up, since Qt reports both an error and a disconnection. The
// second call finds the loop stopped and m_connection cleared, and changes nothing. It starts no
// reconnection: the next command does that in sendCommandOnce.
void AbletonClient::endOfStream(ConnectionPtr conn) {
    const auto closed = errorPtr(ConnectionError::connectionClosed());
    // The stream ended by itself (not by us dropping it): say so once.
    if (m_readLoopRunning && m_readLoopConnection == conn)
        qCCritical(lcAbletonClient, "Read loop error: %s", describe(closed).c_str());
    endReadLoop(conn, closed);
}

// For a link that broke with an error. Unlike endOfStream and dropConnection, it starts
// reconnecting by itself.
void AbletonClient::handleConnectionFailure(ConnectionPtr conn, std::exception_ptr error) {
    // An error from a link already dropped or replaced must not take down the current one.
    if (m_connection != conn) return;
    qCCritical(lcAbletonClient, "Connection failed: %s", describe(error).c_str());
    m_connection.reset();
    m_activePort = 0;
    setConnected(false);
    invalidateBrowserCache();
    // m_connection is already cleared, so this only stops the loop and fails the waiting requests
    // with the actual error.
    endReadLoop(conn, error);
    if (conn->socket) {
        // The client's handlers come off first; otherwise the `disconnected` emitted by abort
        // would call endOfStream for a link already dealt with.
        conn->socket->disconnect(this);
        conn->socket->abort();
    }
    startBackgroundReconnect();
}

// Closes a link on the client's own decision and leaves any reconnection to the caller. The
// parameter is a copy on purpose: callers pass m_connection or m_readLoopConnection, which are
// reset in here, and the copy keeps the Connection alive to the end.
void AbletonClient::dropConnection(ConnectionPtr conn) {
    if (!conn) return;
    // Noted now, because the resets below would make the answer false by the time the state change
    // is announced.
    const bool wasCurrent = m_connection == conn;
    if (wasCurrent) {
        m_connection.reset();
        m_activePort = 0;
    }
    endReadLoop(conn, errorPtr(ConnectionError::connectionClosed()));
    if (conn->socket) {
        conn->socket->disconnect(this);
        conn->socket->abort();
    }
    if (wasCurrent) {
        setConnected(false);
        invalidateBrowserCache();
    }
}

void AbletonClient::connectAsync() {
    if (m_isShutdown) return;
    // Set while the startup attempt runs, so that a command sent meanwhile waits for it in
    // sendCommandOnce and does not start a second connection.
    m_isReconnecting = true;
    auto task = runStartupConnect();
}

// A single pass over the ports, without retries. Failure is logged and not thrown, as nobody
// awaits this task.
QCoro::Task<void> AbletonClient::runStartupConnect() {
    auto life = lifetime();
    auto token = m_shutdownToken;
    std::exception_ptr failure;
    try {
        co_await connect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) co_return;
    if (!failure) {
        qCInfo(lcAbletonClient, "Connected to Ableton on port %ld", static_cast<long>(m_activePort));
    } else if (!token.isCancelled()) {
        qCCritical(lcAbletonClient, "Could not connect to Ableton on startup: %s", describe(failure).c_str());
        qCCritical(lcAbletonClient, "Make sure the Ableton Remote Script is running");
    }
    // Cleared after failure as well. The next command then finds no attempt in progress and starts
    // the background series.
    m_isReconnecting = false;
}

// Repeats connect with a doubling pause. With a base of 1 second and a maximum of 5, the pauses
// are 1, 2, 4, 5 and 5 seconds; there is none after the last attempt. The progress fields are
// reset on the exits that leave the client alive, so reconnectProgress does not show a series that
// has ended.
QCoro::Task<void> AbletonClient::connectWithRetry() {
    auto life = lifetime();
    auto token = m_shutdownToken;
    // A configured 0 or negative count still gives one attempt.
    const int attempts = std::max(1, m_config.maxReconnectAttempts);
    double delay = m_config.reconnectBaseDelay;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        m_reconnectAttempt = attempt;
        std::exception_ptr failure;
        try {
            co_await connect();
        } catch (...) {
            failure = std::current_exception();
        }
        if (life.expired()) throw ConnectionError::shuttingDown();
        if (!failure) {
            m_reconnectAttempt = 0;
            m_reconnectNextRetryAt.reset();
            co_return;
        }
        qCCritical(lcAbletonClient, "Connection attempt %ld/%ld failed: %s", static_cast<long>(attempt),
                   static_cast<long>(attempts), describe(failure).c_str());
        // The last attempt's own error goes to the caller, not a general one.
        if (attempt == attempts || token.isCancelled()) {
            m_reconnectAttempt = 0;
            m_reconnectNextRetryAt.reset();
            std::rethrow_exception(failure);
        }
        m_reconnectNextRetryAt = Clock::current().now() + toDuration(delay);
        // False means the sleep was cut short by the shutdown token. That ends the series with a
        // cancellation, not with the last connection error.
        const bool slept = co_await sleepFor(toDuration(delay), token);
        if (life.expired()) throw ConnectionError::shuttingDown();
        if (!slept) {
            m_reconnectAttempt = 0;
            m_reconnectNextRetryAt.reset();
            throw CancelledError();
        }
        delay = std::min(delay * 2, m_config.reconnectMaxDelay);
    }
}

void AbletonClient::startBackgroundReconnect() {
    // The flag allows one background series at a time, so several commands failing on the same
    // broken link can all call this.
    if (m_isReconnecting || m_isShutdown) return;
    m_isReconnecting = true;
    auto task = runBackgroundReconnect();
}

// The breaker hears one result for the whole series, not one per attempt, and a failure caused by
// shutdown is not reported to it. The pointer is copied so that the breaker outlasts the client if
// need be.
QCoro::Task<void> AbletonClient::runBackgroundReconnect() {
    auto life = lifetime();
    auto token = m_shutdownToken;
    auto breaker = m_circuitBreaker;
    std::exception_ptr failure;
    try {
        co_await connectWithRetry();
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) co_return;
    if (!failure) {
        qCInfo(lcAbletonClient, "Background reconnection succeeded");
        breaker->recordSuccess();
    } else if (!token.isCancelled()) {
        qCCritical(lcAbletonClient, "Background reconnection failed: %s", describe(failure).c_str());
        breaker->recordFailure();
    }
    m_isReconnecting = false;
}

QCoro::Task<void> AbletonClient::waitForReconnect(double timeoutSeconds) {
    co_await waitForReconnectImpl(timeoutSeconds);
}

// Polls the connection state every 100 ms or less: a limit of 250 ms sleeps 100, 100 and 50. It
// returns once connected, throws reconnectionFailed as soon as no attempt is running any more, and
// throws a time-out at the limit.
QCoro::Task<void> AbletonClient::waitForReconnectImpl(double timeoutSeconds) {
    auto life = lifetime();
    auto token = m_shutdownToken;
    if (m_isConnected) co_return;
    // After shutdown this starts nothing, and the loop below then gives up on its first turn.
    if (!m_isReconnecting) startBackgroundReconnect();
    const auto deadline = Clock::current().now() + toDuration(timeoutSeconds);
    while (Clock::current().now() < deadline) {
        if (m_isConnected) co_return;
        if (!m_isReconnecting) throw ConnectionError::reconnectionFailed();
        const auto left = deadline - Clock::current().now();
        co_await sleepFor(std::min<Clock::Duration>(std::chrono::milliseconds(100), left), token);
        if (life.expired()) throw ConnectionError::shuttingDown();
    }
    throw ConnectionError::timeout("reconnection", timeoutSeconds);
}

// The order matters. The flag is set first so that nothing woken from here on can start a
// reconnection, then the token ends the sleeps, and the requests are failed before dropConnection
// could give them the less exact "connection closed".
void AbletonClient::close() {
    m_isShutdown = true;
    m_shutdownToken.cancel();
    m_isReconnecting = false;
    m_reconnectAttempt = 0;
    m_reconnectNextRetryAt.reset();
    // Waiting requests learn of the shutdown before the connection goes.
    failAllPending(errorPtr(ConnectionError::shuttingDown()));
    // Dropping a current link already invalidates the cache; this remembers whether the last line
    // has to do it.
    const bool hadConnection = m_connection != nullptr;
    // The read loop may still be on a link other than m_connection; that one is stopped first.
    if (m_readLoopConnection && m_readLoopConnection != m_connection) dropConnection(m_readLoopConnection);
    dropConnection(m_connection);
    setConnected(false);
    if (!hadConnection) invalidateBrowserCache();
}

// ---------------------------------------------------------------------------
// Command path

QCoro::Task<Json> AbletonClient::sendCommand(std::string type, std::optional<Json> params) {
    // Runs single attempts until one succeeds or its failure is one that must not be repeated. The
    // tests after a failure go from final errors, through shutdown and requests already written,
    // to the count of attempts.
    auto life = lifetime();
    auto token = m_shutdownToken;
    if (m_isShutdown) throw ConnectionError::shuttingDown();
    if (type != "health_check" && !m_circuitBreaker->canExecute())
        throw CircuitOpenError(m_circuitBreaker->status().secondsUntilRetry);

    // Counts the attempts, not the repeats: 3 means one try and two more, 0 still means one try.
    const int attempts = std::max(1, m_config.commandRetries);
    const double retryDelay = m_config.commandRetryDelay;
    for (int attempt = 1;; ++attempt) {
        // Fresh for every attempt: it tells whether this attempt handed its bytes to the socket,
        // and sendCommandOnce passes it down to the exchange that sets it.
        bool written = false;
        // Carried out of the handler because C++ does not allow co_await inside one, and the pause
        // before a retry needs it.
        std::exception_ptr failure;
        try {
            co_return co_await sendCommandOnce(type, params, written);
        } catch (...) {
            failure = std::current_exception();
        }
        // Rethrown just to sort it by type. Errors answered by Ableton and an open circuit are
        // final; what is swallowed here goes on to the tests below.
        try {
            std::rethrow_exception(failure);
        } catch (const AbletonError&) {
            throw;
        } catch (const CircuitOpenError&) {
            throw;
        } catch (const ConnectionError& e) {
            // A reply too large comes back as large when asked again.
            if (e.kind() == ConnectionError::Kind::shuttingDown || e.kind() == ConnectionError::Kind::responseTooLarge)
                throw;
        } catch (...) {
        }
        if (life.expired() || token.isCancelled()) std::rethrow_exception(failure);
        // Once a request that may change Live is on the wire, sending it again could
        // do the change twice (two tracks, a deleted neighbour): only reads go again.
        if (written && !isReadOnlyCommand(type)) {
            qCDebug(lcAbletonClient, "Command '%s' failed after its request was written; not sending it again",
                    type.c_str());
            std::rethrow_exception(failure);
        }
        if (attempt >= attempts) std::rethrow_exception(failure);
        qCDebug(lcAbletonClient, "Command '%s' failed (attempt %ld/%ld), retrying in %fs", type.c_str(),
                static_cast<long>(attempt), static_cast<long>(attempts), retryDelay);
        co_await waitBeforeRetryingCommand(type, failure, retryDelay);
        if (life.expired()) throw ConnectionError::shuttingDown();
    }
}

// Decides between waiting for the link to return and a plain pause. It does not throw the wait's
// failure on: the next attempt finds out for itself whether the client is connected.
QCoro::Task<void> AbletonClient::waitBeforeRetryingCommand(std::string type, std::exception_ptr error,
                                                           double fallbackDelay) {
    auto life = lifetime();
    auto token = m_shutdownToken;
    bool waitForLink = false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        waitForLink = shouldWaitForReconnectBeforeCommandRetry(type, e);
    } catch (...) {
    }
    if (waitForLink) {
        // Enough for the retry series to try its connections. With a read time-out of 10 seconds,
        // a connect time-out of 5 and 5 attempts, this is the larger of 10 and 25, so 25 seconds.
        const double wait = std::max(m_config.readTimeout, m_config.connectionTimeout * m_config.maxReconnectAttempts);
        qCDebug(lcAbletonClient, "Command '%s' waiting up to %fs for reconnect before retry", type.c_str(), wait);
        std::exception_ptr failure;
        try {
            co_await waitForReconnectImpl(wait);
        } catch (...) {
            failure = std::current_exception();
        }
        // With the link back there is no further pause. A failed wait falls through to the fixed
        // delay.
        if (!failure) {
            qCDebug(lcAbletonClient, "Command '%s' reconnect complete; retrying", type.c_str());
            co_return;
        }
        qCDebug(lcAbletonClient, "Command '%s' reconnect wait failed: %s", type.c_str(), describe(failure).c_str());
        if (life.expired()) co_return;
    }
    co_await sleepFor(toDuration(fallbackDelay), token);
}

// The counter is 0 while the startup attempt runs, or when no series does; the error then still
// speaks of attempt 1.
ReconnectError AbletonClient::makeReconnectError() const {
    return ReconnectError(std::max(m_reconnectAttempt, 1), m_config.maxReconnectAttempts,
                          secondsUntil(m_reconnectNextRetryAt));
}

// Tells a broken link from a request that merely failed. Time-outs and oversized replies are not
// hard: they leave the breaker alone and start no reconnection. An Ableton error counts only with
// the code CONNECTION_LOST.
bool AbletonClient::isHardConnectionError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        return e.posixCode() != ETIMEDOUT;
    } catch (const ConnectionError& e) {
        return e.kind() == ConnectionError::Kind::notConnected || e.kind() == ConnectionError::Kind::connectionClosed;
    } catch (const AbletonError& e) {
        return e.code() == "CONNECTION_LOST";
    } catch (...) {
        return false;
    }
}

// One attempt, without repeats. It waits for a connection already being made, picks the exchange
// that fits the state of the read loop, and feeds the breaker. On a hard failure it drops the
// link, starts reconnecting and replaces the original error with one that carries the reconnect
// progress.
QCoro::Task<Json> AbletonClient::sendCommandOnce(std::string type, std::optional<Json> params, bool& written) {
    auto life = lifetime();
    auto breaker = m_circuitBreaker;
    if (m_isShutdown) throw ConnectionError::shuttingDown();
    if (!m_isConnected) {
        if (m_isReconnecting) {
            qCDebug(lcAbletonClient, "Waiting for in-progress connection attempt");
            // The wait's own error is dropped; whether the client is connected afterwards is what
            // decides.
            try {
                co_await waitForReconnectImpl(m_config.connectionTimeout);
            } catch (...) {
            }
            if (life.expired()) throw ConnectionError::shuttingDown();
        }
        if (!m_isConnected) {
            if (m_isShutdown) throw ConnectionError::shuttingDown();
            // Only started here, not awaited. sendCommand may wait for it before the next attempt.
            startBackgroundReconnect();
            throw makeReconnectError();
        }
    }

    std::exception_ptr failure;
    Json result;
    try {
        // With the loop running, its handler takes the bytes off the socket, so an exchange
        // reading for itself would miss its reply.
        if (m_readLoopRunning) result = co_await asyncSendCommand(type, params, written);
        else result = co_await syncSendCommand(type, params, written);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        breaker->recordSuccess();
        co_return result;
    }
    // Without the client, neither the link nor the connected flag may be touched any more.
    if (life.expired()) std::rethrow_exception(failure);
    if (isHardConnectionError(failure)) {
        breaker->recordFailure();
        // The socket's signals may have dropped the link before this coroutine resumed; then only
        // the cache is left to clear.
        if (m_connection) dropConnection(m_connection);
        else invalidateBrowserCache();
        setConnected(false);
        startBackgroundReconnect();
        throw makeReconnectError();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<HealthStatus> AbletonClient::healthCheck() {
    const Json result = co_await sendCommand("health_check", std::nullopt);
    HealthStatus status;
    from_json(result, status);
    co_return status;
}

// ---------------------------------------------------------------------------
// Exchanges and read loop

double AbletonClient::commandTimeout(const std::string& type) const {
    return abletonCommandTimeout(type, m_config.readTimeout, m_config.modifyingTimeout);
}

// A self-contained exchange that writes a line and reads the socket itself until the reply with
// its id arrives. tryConnect uses it for the handshake. It must not run beside the read loop on
// the same socket, since both would take bytes from it.
QCoro::Task<Json> AbletonClient::syncSendCommand(std::string type, std::optional<Json> params, bool& written) {
    auto life = lifetime();
    auto token = m_shutdownToken;
    auto conn = m_connection;
    if (!conn || !conn->socket) throw ConnectionError::notConnected();
    const std::string id = Command::makeId();
    const std::string line = Command::line(id, type, params);
    const double timeout = commandTimeout(type);
    // Copied like the time-out, so that the loop needs no configuration from a client that may go
    // away during a wait.
    const std::size_t maxBytes = m_config.maxBufferSize;
    QPointer<QTcpSocket> socket = conn->socket;

    if (socket->write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size()))
        throw socketError(socket);
    // Set once the socket has taken the bytes, even before the flush. From then on they may reach
    // Live, which is what sendCommand has to know before repeating a change.
    written = true;
    socket->flush();

    // Covers the whole exchange: bytes or foreign replies that arrive meanwhile do not extend it.
    const auto deadline = Clock::current().now() + toDuration(timeout);
    std::string buffer;
    // Where the search for a line end resumes, so bytes already searched are not searched again.
    // With "ab" held and "c\nd" arriving, the search starts at 2, finds the end at 3 and yields
    // "abc"; "d" stays and `scanned` becomes 1.
    std::size_t scanned = 0;
    std::vector<char> chunk(kChunkSize);
    for (;;) {
        // Read before the socket's state is looked at, so a reply that arrives together with the
        // hang-up still counts.
        while (socket && socket->bytesAvailable() > 0) {
            const qint64 n = socket->read(chunk.data(), kChunkSize);
            if (n <= 0) break;
            buffer.append(chunk.data(), static_cast<std::size_t>(n));
        }
        // Only this request's reply counts; any other is logged and dropped.
        std::size_t start = 0;
        std::size_t end;
        while ((end = buffer.find('\n', scanned)) != std::string::npos) {
            const std::string_view text(buffer.data() + start, end - start);
            start = end + 1;
            scanned = start;
            if (text.empty()) continue;
            Response response = Response::decode(text, maxBytes);
            if (response.id == id) co_return std::move(response).interpret();
            qCCritical(lcAbletonClient, "Response for unknown request ID: %s, status: %s",
                       loggable(response.id.value_or("")).c_str(), loggable(response.status).c_str());
        }
        buffer.erase(0, start);
        scanned = buffer.size();
        // What remains is one unfinished line; past the limit it is given up and not collected
        // further.
        if (buffer.size() > maxBytes) throw ConnectionError::responseTooLarge();
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            // The peer's hang-up and a socket without a specific error both become "connection
            // closed"; another error keeps its own code and text.
            if (socket && socket->error() != QAbstractSocket::RemoteHostClosedError &&
                socket->error() != QAbstractSocket::UnknownSocketError)
                throw socketError(socket);
            throw ConnectionError::connectionClosed();
        }
        if (token.isCancelled()) throw ConnectionError::shuttingDown();
        const double left = std::chrono::duration<double>(deadline - Clock::current().now()).count();
        if (left <= 0) {
            // A reply that never came leaves the stream in an unknown place: close it.
            if (!life.expired()) dropConnection(conn);
            throw ConnectionError::timeout(type, timeout);
        }
        co_await waitForSocketActivity(socket, left, token);
        if (life.expired()) throw ConnectionError::shuttingDown();
    }
}

// Sends over a link served by the read loop and sleeps until routeLine, the deadline or the end of
// the link settles the request. Several may be under way at once, as replies are matched by id and
// not by order.
QCoro::Task<Json> AbletonClient::asyncSendCommand(std::string type, std::optional<Json> params, bool& written) {
    auto life = lifetime();
    auto conn = m_connection;
    if (!conn || !conn->socket) throw ConnectionError::notConnected();
    const std::string id = Command::makeId();
    const std::string line = Command::line(id, type, params);
    const double timeout = commandTimeout(type);

    auto pending = std::make_shared<PendingRequest>(m_resumeContext);
    pending->type = type;
    // Entered before writing, so that a link failing during the write or the flush finds this
    // request in the table and fails it.
    m_pendingRequests.emplace(id, pending);
    QPointer<QTcpSocket> socket = conn->socket;
    if (socket->write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size())) {
        // No deadline exists yet, so the table entry is all there is to undo.
        m_pendingRequests.erase(id);
        throw socketError(socket);
    }
    written = true;
    pending->timeout = timeout;
    // The map is ordered by time, which puts the next request to expire at its front.
    pending->deadline = m_deadlines.emplace(Clock::current().now() + toDuration(timeout), id);
    pending->hasDeadline = true;
    armDeadlineTimer();
    // On its way now rather than on the loop's next turn: the reply is what the
    // caller waits for. A write that fails here fails this request with the link,
    // and nothing of the client is touched after it.
    socket->flush();

    co_await pending->trigger;
    // A reply or an error already delivered wins even if the client is gone by now. Only a wake
    // with neither is reported as a shutdown.
    if (life.expired() && !pending->response && !pending->error) throw ConnectionError::shuttingDown();
    if (pending->error) std::rethrow_exception(pending->error);
    co_return std::move(*pending->response).interpret();
}

// Nothing loops or blocks here: the "loop" is the readyRead handler together with the state that
// says which connection it serves. While one link is served, a second call changes nothing.
void AbletonClient::startReadLoop(ConnectionPtr conn) {
    if (m_readLoopRunning) return;
    // A half-received line from an earlier link must not be joined to the first bytes of this one.
    m_receiveBuffer.clear();
    m_readLoopRunning = true;
    m_readLoopConnection = conn;
    // The table is empty here; anything left belongs to a connection that is gone.
    failAllPending(errorPtr(ConnectionError::connectionClosed()));
    std::weak_ptr<Connection> weak = conn;
    QObject::connect(conn->socket.data(), &QTcpSocket::readyRead, this, [this, weak] {
        if (auto c = weak.lock()) onSocketReadyRead(std::move(c));
    });
    // Bytes that came before the handler was attached raise no signal of their own. They are
    // handled on the next turn of the event loop, after tryConnect has gone on.
    if (conn->socket->bytesAvailable() > 0) {
        QTimer::singleShot(0, this, [this, weak] {
            if (auto c = weak.lock()) onSocketReadyRead(std::move(c));
        });
    }
}

void AbletonClient::onSocketReadyRead(ConnectionPtr conn) {
    onReadyRead(std::move(conn));
    if (m_answered.empty()) return;
    // The callers whose replies came are resumed here, in this turn of the loop,
    // and last: what they do next (another command, closing the client, ending
    // it) meets nothing of this client still in use.
    const std::weak_ptr<void> life = lifetime();
    // Taken out of the member first: a resumed caller may cause another read that fills
    // m_answered, or destroy the client that owns it.
    const std::vector<std::shared_ptr<PendingRequest>> answered = std::exchange(m_answered, {});
    // Tells the destructor that it may be running inside this socket's signal. If it did run, the
    // flag is gone with the client and is not reset.
    m_resumingCallers = true;
    for (const std::shared_ptr<PendingRequest>& pending : answered) pending->trigger.fireHere();
    if (!life.expired()) m_resumingCallers = false;
}

// Drains the socket through the line splitter, which hands over complete lines and the start of an
// over-long one. It resumes no answered caller itself: endReadLoop uses it too and wakes them in
// another way.
void AbletonClient::onReadyRead(ConnectionPtr conn) {
    if (!conn) return;
    // Allocated on the first read and reused by the later ones.
    if (!m_readChunk) m_readChunk = std::make_unique<char[]>(kChunkSize);
    char* chunk = m_readChunk.get();
    // Tested again on every turn, so the reading stops when the loop moves to another link or the
    // socket goes.
    while (m_readLoopConnection == conn && conn->socket && conn->socket->bytesAvailable() > 0) {
        const qint64 n = conn->socket->read(chunk, kChunkSize);
        if (n <= 0) break;
        m_receiveBuffer.feed(std::string_view(chunk, static_cast<std::size_t>(n)),
                             [this](std::string_view line, bool overLong) {
                                 if (overLong) refuseOverLongReply(line);
                                 else routeLine(line);
                             });
    }
}

void AbletonClient::refuseOverLongReply(std::string_view head) {
    qCCritical(lcAbletonClient, "Receive buffer exceeded %ld bytes, clearing",
               static_cast<long>(m_config.maxBufferSize));
    // The request it answers fails now, rather than at its time-out: by the id the
    // reply's first bytes carry, else the one request waiting, if only one is.
    std::optional<std::string> id;
    // The cut-off reply is not valid JSON as a whole, so the text of its "id" member is picked out
    // and parsed alone. An id that is not a string is ignored.
    if (const std::optional<std::string> written = jsonMemberTextInPrefix(head, "id")) {
        if (const std::optional<Json> parsed = parseJson(*written); parsed && parsed->is_string())
            id = parsed->get<std::string>();
    }
    // Used only when no id could be read. An id that was read but matches nothing, such as one
    // already timed out, is not pinned on the remaining request.
    if (!id && m_pendingRequests.size() == 1) id = m_pendingRequests.begin()->first;
    if (!id || !m_pendingRequests.count(*id)) {
        qCCritical(lcAbletonClient, "The reply past the limit names no waiting request");
        return;
    }
    cancelPendingRequest(*id, errorPtr(ConnectionError::responseTooLarge()));
}

void AbletonClient::routeLine(std::string_view line) {
    if (line.empty()) return;
    Response response;
    try {
        // One chunk wider than the limit given to the splitter, so a line that just passed there
        // is not refused here for its size.
        response = Response::decode(line, m_config.maxBufferSize + kChunkSize);
    } catch (const std::exception& e) {
        // The line is dropped and the link stays up. Without an id it cannot be tied to a request,
        // which is left to its deadline.
        qCCritical(lcAbletonClient, "Invalid JSON from Ableton: %s", loggable(e.what()).c_str());
        return;
    }
    if (!response.id || response.id->empty()) {
        qCCritical(lcAbletonClient, "Received response without ID, cannot route");
        return;
    }
    const auto it = m_pendingRequests.find(*response.id);
    // Happens when a reply arrives after its request has timed out: the request has left the
    // table, and the late reply is logged and dropped.
    if (it == m_pendingRequests.end()) {
        qCCritical(lcAbletonClient, "Response for unknown request ID: %s, status: %s", loggable(*response.id).c_str(),
                   loggable(response.status).c_str());
        return;
    }
    auto pending = it->second;
    // Out of the table and off the deadline map before the reply is stored, so neither a time-out
    // nor the end of the link can settle it a second time.
    m_pendingRequests.erase(it);
    resolvePending(*pending);
    pending->response = std::move(response);
    // Resumed once the read is done (onSocketReadyRead), or from the loop when the
    // read ends the loop.
    m_answered.push_back(std::move(pending));
}

// Stops serving `conn` and fails what still waits with `reason`; then, if it is still the current
// link, announces the loss. Repeated calls are harmless because both halves test their state.
// Callers that cleared m_connection beforehand skip the second half and announce the change
// themselves.
void AbletonClient::endReadLoop(ConnectionPtr conn, std::exception_ptr reason) {
    if (!conn) return;
    if (m_readLoopRunning && m_readLoopConnection == conn) {
        // Replies that came in with the end of the stream still count; their callers
        // are resumed from the loop, not in the middle of ending it.
        onReadyRead(conn);
        for (const std::shared_ptr<PendingRequest>& pending : std::exchange(m_answered, {})) pending->trigger.fire();
        // Removes the reading handler alone; the handlers set by installMonitor stay until the
        // caller takes them off.
        if (conn->socket) QObject::disconnect(conn->socket.data(), &QTcpSocket::readyRead, this, nullptr);
        // After the last read, which needs the loop's connection still set, and before the
        // requests are failed, so that they are resumed with the loop already marked as stopped.
        m_readLoopRunning = false;
        m_readLoopConnection.reset();
        m_receiveBuffer.clear();
        failAllPending(reason);
        qCDebug(lcAbletonClient, "Read loop exited");
    }
    if (m_connection == conn) {
        m_connection.reset();
        m_activePort = 0;
        setConnected(false);
        invalidateBrowserCache();
    }
}

// Fails one request and leaves the link and the others alone. An id no longer in the table was
// settled already and is ignored.
void AbletonClient::cancelPendingRequest(const std::string& id, std::exception_ptr error) {
    const auto it = m_pendingRequests.find(id);
    if (it == m_pendingRequests.end()) return;
    auto pending = it->second;
    m_pendingRequests.erase(it);
    resolvePending(*pending);
    pending->error = std::move(error);
    pending->trigger.fire();
}

void AbletonClient::failAllPending(std::exception_ptr reason) {
    // The table is emptied before anyone is woken, so requests sent from then on are not failed
    // with the old ones. The clear is there because a moved-from map is not guaranteed to be
    // empty.
    auto taken = std::move(m_pendingRequests);
    m_pendingRequests.clear();
    for (auto& [id, pending] : taken) {
        resolvePending(*pending);
        pending->error = reason;
        pending->trigger.fire();
    }
}

// Takes the request off the deadline map. The flag makes a second call do nothing, where erasing
// through the stale iterator would be undefined behaviour.
void AbletonClient::resolvePending(PendingRequest& pending) {
    // The shared timer stays armed; when it fires with nothing due it moves on.
    if (pending.hasDeadline) {
        m_deadlines.erase(pending.deadline);
        pending.hasDeadline = false;
    }
}

// Aims the timer at the earliest deadline.
void AbletonClient::armDeadlineTimer() {
    if (m_deadlines.empty()) return;
    const Clock::TimePoint next = m_deadlines.begin()->first;
    // A timer already set for that moment or an earlier one is left alone. Armed for second 20, it
    // stays when a deadline at 30 is added, but restarts for one at 10.
    if (m_deadlineTimer.isActive() && m_armedDeadline && *m_armedDeadline <= next) return;
    m_armedDeadline = next;
    const auto interval = Clock::current().realInterval(next - Clock::current().now());
    m_deadlineTimer.start(static_cast<int>(std::min<long long>(interval.count(), std::numeric_limits<int>::max())));
}

void AbletonClient::onDeadline() {
    // The timer has fired, so the remembered moment is void and the final call can arm it afresh.
    m_armedDeadline.reset();
    const Clock::TimePoint now = Clock::current().now();
    // Handles whatever is due by now, possibly several requests. If the request the timer was set
    // for has been answered, nothing may be due, and only the rearming remains.
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        // A copy, because cancelling the request erases the map entry that holds this text.
        const std::string id = m_deadlines.begin()->second;
        const auto it = m_pendingRequests.find(id);
        // An entry without a request is removed here; left in place it would stay at the front and
        // the loop would not end.
        if (it == m_pendingRequests.end()) {
            m_deadlines.erase(m_deadlines.begin());
            continue;
        }
        // Holds the request while its type and time-out go into the error. Only this request
        // fails: the link stays, since later replies still find their way by id.
        const auto pending = it->second;
        cancelPendingRequest(id, errorPtr(ConnectionError::timeout(pending->type, pending->timeout)));
    }
    armDeadlineTimer();
}

}  // namespace melko
