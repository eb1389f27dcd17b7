/*
 * Passes spectrum datagrams on to local TCP subscribers, using two threads. The accepting thread
 * takes connections, asks which user's program made each and refuses those of other users or
 * beyond the limit; the rest go by queued call to the Server on the sending thread, which greets
 * and feeds them. publish() encodes a frame and queues it there too. Counters are atomics shared
 * by all sides. stop() ends accepting first, then the Server, then the sending thread, since the
 * Acceptor uses the Server.
 */
#include "Analyzer/SpectrumDatagramBroker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <fmt/format.h>

#include "Analyzer/BrokerFraming.h"
#include "Analyzer/RefusalLog.h"
#include "Support/Clock.h"
#include "Support/Descriptor.h"
#include "Support/Log.h"
#include "Support/PeerCredentials.h"
#include "Support/ThreadStart.h"

namespace melko {

// Atomic because the accepting thread, the sending thread and the callers of publish() and stats()
// all touch it. The broker makes it once, so its totals carry over a stop and a new start.
struct SpectrumDatagramBroker::Counters {
    std::atomic<std::uint64_t> published{0}, accepted{0}, dropped{0}, refused{0}, acceptFailures{0}, lookupFailures{0};
    std::atomic<int> subscribers{0};
    // Places taken: subscribers, and connections handed to the sending thread that it
    // has not greeted yet.
    std::atomic<int> places{0};
};

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The system's words for an error; the limit, and how much of it is used, for one
// of running out of descriptors.
std::string reasonFor(int error) {
    return isDescriptorLimit(error) ? descriptorLimitText() : std::string(std::strerror(error));
}

// A line that a flood of the same event would repeat: said at most every 10 s, with
// how many went unsaid since.
class SparseLog {
public:
    template <typename Say>
    void note(Say say) {
        // There is no timer behind this: the unsaid count comes out only with the next event after
        // the 10 s. One event at 0 s, five more by 9 s and another at 11 s give two lines, the
        // second with "5 more".
        const auto now = std::chrono::steady_clock::now();
        if (m_said && now - *m_said < std::chrono::seconds(10)) {
            ++m_unsaid;
            return;
        }
        const std::uint64_t unsaid = std::exchange(m_unsaid, 0);
        say(unsaid ? fmt::format(" ({} more since the last note)", unsaid) : std::string());
        m_said = now;
    }

private:
    std::optional<SteadyTime> m_said;
    std::uint64_t m_unsaid = 0;
};

}  // namespace

// Lives on the sending thread: the subscribers, greeted and fed.
class SpectrumDatagramBroker::Server : public QObject {
public:
    Server(std::shared_ptr<Counters> counters, Limits limits) : m_counters(std::move(counters)), m_limits(limits) {}

    ~Server() override { closeAll(); }

    // Has to run on the sending thread, where the timer must live.
    void begin() {
        auto* watch = new QTimer(this);
        const Clock& clock = Clock::current();
        // Looks twice per stall bound, so with a bound of 4 s a stalled subscriber goes at most
        // about 2 s late. The floor of 10 ms keeps a tiny bound from turning into a busy timer.
        watch->setInterval(std::max(std::chrono::milliseconds(10), clock.realInterval(m_limits.stall / 2)));
        QObject::connect(watch, &QTimer::timeout, this, [this] { dropStalled(); });
        watch->start();
    }

    // A connection of this user's program, its place already taken.
    void adopt(int fd) {
        auto* client = new QTcpSocket(this);
        // On success the socket owns the descriptor. On failure both the descriptor and the place
        // taken in consider() are given back here.
        if (!client->setSocketDescriptor(fd)) {
            ::close(fd);
            delete client;
            --m_counters->places;
            return;
        }
        greet(client);
    }

    void send(const QByteArray& frame) {
        // Loops over a copy because drop() takes clients out of m_clients. Their deletion is
        // deferred, so the pointers in the copy stay valid through the loop.
        const auto clients = m_clients;
        for (QTcpSocket* client : clients) {
            // Caught up until now: the time it may take for this frame starts here.
            if (client->bytesToWrite() == 0) m_progress[client] = Clock::current().now();
            // A subscriber gets whole frames or is cut off; no frame is skipped. With a limit of
            // 1000 bytes and 900 waiting, a frame of 200 drops it.
            if (client->bytesToWrite() + frame.size() > m_limits.pendingBytes || client->write(frame) != frame.size()) {
                drop(client);
                continue;
            }
            // Handed to the kernel now, not when this thread next waits: a burst of
            // frames queued for it must not count against a subscriber that reads.
            client->flush();
        }
    }

    void closeAll() {
        const auto clients = m_clients;
        for (QTcpSocket* client : clients) {
            // Forgotten before the abort, so the disconnected signal finds nothing left to do.
            // These do not count as dropped.
            forget(client);
            client->abort();
        }
        m_counters->subscribers = 0;
    }

private:
    void greet(QTcpSocket* client) {
        const qint64 written =
            client->write(BrokerFraming::greeting.data(), static_cast<qint64>(BrokerFraming::greeting.size()));
        // The client is not in m_clients yet, so forget() would not return its place; that is done
        // here by hand.
        if (written != static_cast<qint64>(BrokerFraming::greeting.size())) {
            client->abort();
            client->deleteLater();
            --m_counters->places;
            return;
        }
        m_clients.append(client);
        m_progress[client] = Clock::current().now();
        ++m_counters->accepted;
        m_counters->subscribers = static_cast<int>(m_clients.size());
        // Subscribers never speak; whatever they send is discarded.
        QObject::connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        // Becomes null when the socket is destroyed, so a late signal cannot reach a dead object.
        // Whichever of the handlers below comes first removes the client, and the others then do
        // nothing.
        QPointer<QTcpSocket> guard(client);
        QObject::connect(client, &QTcpSocket::bytesWritten, this, [this, guard] {
            // Any bytes taken restart the stall time, so a slow reader that keeps moving is held
            // only to the pending-bytes limit.
            if (guard) m_progress[guard] = Clock::current().now();
        });
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, guard] {
            if (guard) forget(guard);
        });
        QObject::connect(client, &QTcpSocket::errorOccurred, this, [this, guard] {
            if (guard) drop(guard);
        });
    }

    // A subscriber with frames waiting that took none of them within the bound.
    void dropStalled() {
        const Clock::TimePoint now = Clock::current().now();
        const auto clients = m_clients;
        for (QTcpSocket* client : clients) {
            // Without bytes waiting, a client is idle, not stalled, however old its last progress
            // is.
            if (client->bytesToWrite() > 0 && now - m_progress[client] > m_limits.stall) drop(client);
        }
    }

    void drop(QTcpSocket* client) {
        // abort() can emit signals that lead back here; without this check one subscriber could be
        // counted as dropped twice.
        if (!m_clients.contains(client)) return;
        forget(client);
        client->abort();  // its queue goes with it
        ++m_counters->dropped;
    }

    void forget(QTcpSocket* client) {
        // The place is returned only if the client was really in the list, so repeated calls
        // cannot return it twice.
        if (m_clients.removeAll(client) > 0) {
            client->deleteLater();
            --m_counters->places;
        }
        m_progress.erase(client);
        m_counters->subscribers = static_cast<int>(m_clients.size());
    }

    std::shared_ptr<Counters> m_counters;
    const Limits m_limits;
    QList<QTcpSocket*> m_clients;
    // When each client last took bytes, or last had none waiting as a new frame came.
    std::unordered_map<QTcpSocket*, Clock::TimePoint> m_progress;
};

// Runs the accepting thread: takes connections off the listening socket, asks
// whose program made each, and hands this user's to the sending thread. It
// waits in poll(), woken by its event descriptor when the broker stops.
class SpectrumDatagramBroker::Acceptor {
public:
    Acceptor(UniqueFd listening, UniqueFd wake, Server* server, std::shared_ptr<Counters> counters, Limits limits,
             PeerLookup lookup)
        : m_listening(std::move(listening)),
          m_wake(std::move(wake)),
          m_server(server),
          m_counters(std::move(counters)),
          m_limits(limits),
          m_lookup(std::move(lookup)),
          m_user(::geteuid()) {}

    ~Acceptor() {
        // The held connection is a plain int, which nothing else closes. It has not taken a place
        // yet, so none is returned.
        if (m_waiting >= 0) ::close(m_waiting);
    }

    void wake() {
        // Called from another thread. The event is never read back, so it stays readable and run()
        // sees it even if it was set before poll() began.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    }

    void run() {
        for (;;) {
            const SteadyTime now = std::chrono::steady_clock::now();
            // Also tells when the next second of refusals ends, which bounds the wait below.
            std::optional<SteadyTime> until = m_refusals.flush(now);
            if (m_pausedUntil) {
                if (now >= *m_pausedUntil) {
                    m_pausedUntil.reset();
                    // The held connection goes before any new one. Its lookup may fail again and
                    // set a new pause, hence the fresh turn of the loop.
                    if (m_waiting >= 0) consider(std::exchange(m_waiting, -1));
                    continue;
                }
                until = std::min(until.value_or(SteadyTime::max()), *m_pausedUntil);
            }
            // During a pause the listening socket is watched for no input; otherwise connections
            // left in the queue would make poll() return at once, over and over.
            pollfd watched[2] = {{m_wake.get(), POLLIN, 0}, {m_listening.get(), short(m_pausedUntil ? 0 : POLLIN), 0}};
            int timeout = -1;
            // Rounded up and at least 1 ms: with 0.3 ms left, rounding down would give 0 and a
            // busy loop until the deadline. Without a deadline, -1 waits until something happens.
            if (until)
                timeout = static_cast<int>(
                    std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(*until - now).count()));
            // An interrupted wait leaves both revents at zero, so it falls through and the loop
            // goes round again.
            if (::poll(watched, 2, timeout) < 0 && errno != EINTR) {
                pause(errno, PauseCause::accept);
                continue;
            }
            if (watched[0].revents) return;
            if (watched[1].revents && !m_pausedUntil) acceptAll();
        }
    }

private:
    enum class PauseCause { accept, lookup };

    void acceptAll() {
        // Takes connections until the queue is empty. It must stop once consider() has paused,
        // since m_waiting has room for one descriptor and a second would overwrite it.
        while (!m_pausedUntil) {
            const int fd = ::accept4(m_listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                consider(fd);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // The connection went before it was taken: the next one may be there.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            // Out of descriptors or memory: the connections wait in the kernel's queue.
            pause(errno, PauseCause::accept);
        }
    }

    // Takes over the descriptor: each path holds it in m_waiting, closes it through refuse(), or
    // passes it to the Server.
    void consider(int fd) {
        const LoopbackPeer peer = m_lookup(fd);
        const SteadyTime now = std::chrono::steady_clock::now();
        switch (peer.kind) {
        case LoopbackPeer::Kind::unknowable:
            // Neither served nor refused: asked again once the pause is over.
            m_waiting = fd;
            pause(peer.error, PauseCause::lookup);
            return;
        case LoopbackPeer::Kind::gone:
            refuse(fd, "gone", "Analyzer broker refused a connection that its program had closed already",
                   "Analyzer broker refused {} more connections that their programs had closed already in the last "
                   "second",
                   now);
            return;
        case LoopbackPeer::Kind::user: break;
        }
        // The lookup has given an answer, so the run of failures is over, even if the connection
        // is refused next.
        resumed();
        if (peer.user != m_user) {
            const long long user = peer.user;
            // The kind includes the uid, so each user's refusals are counted apart. The doubled
            // braces come out as a plain {} here, for refuse() to fill with the count later.
            refuse(fd, fmt::format("user {}", user),
                   fmt::format("Analyzer broker refused a connection from a program of another user (uid {})", user),
                   fmt::format("Analyzer broker refused {{}} more connections from programs of another user (uid {}) "
                               "in the last second",
                               user),
                   now);
            return;
        }
        // The place is taken before the hand-over, so connections still queued for the Server
        // count too. With a limit of 8, the ninth makes it 9 and gives it back.
        if (++m_counters->places > m_limits.subscribers) {
            --m_counters->places;
            refuse(fd, "full",
                   fmt::format("Analyzer broker refused a subscriber: it serves {} already", m_limits.subscribers),
                   fmt::format("Analyzer broker refused {{}} more subscribers in the last second: it serves {} already",
                               m_limits.subscribers),
                   now);
            return;
        }
        // Queued events to an object are delivered in order, before the stop's delete.
        QMetaObject::invokeMethod(
            m_server, [server = m_server, fd] { server->adopt(fd); }, Qt::QueuedConnection);
    }

    // Closes a refused connection and says so: `first` at once, then `more` (its
    // "{}" the count) as each second of refusals of the same `kind` ends.
    void refuse(int fd, const std::string& kind, std::string first, std::string more, SteadyTime now) {
        m_refusals.note(
            kind,
            [first = std::move(first), more = std::move(more)](std::uint64_t count) {
                // The text is put together at run time, so fmt cannot check it while compiling;
                // `more` must hold a valid format with one slot for the count.
                const std::string line = count == 0 ? first : fmt::format(fmt::runtime(more), count);
                qCWarning(lcAnalyzerBroker, "%s", line.c_str());
            },
            now);
        ++m_counters->refused;
        ::close(fd);
    }

    // Takes the error as an argument because logging may change errno. Setting m_pausedUntil is
    // what stops acceptAll() and makes run() wait.
    void pause(int error, PauseCause cause) {
        const std::chrono::milliseconds pause = m_limits.acceptPause;
        ++m_failedTries;
        if (cause == PauseCause::accept) {
            ++m_counters->acceptFailures;
            m_acceptFailures.note([&](const std::string& more) {
                qCWarning(lcAnalyzerBroker,
                          "Analyzer broker accept failed: errno %d (%s); accepting again in %lld ms%s", error,
                          reasonFor(error).c_str(), static_cast<long long>(pause.count()), more.c_str());
            });
        } else {
            ++m_counters->lookupFailures;
            m_lookupFailures.note([&](const std::string& more) {
                qCWarning(lcAnalyzerBroker,
                          "Analyzer broker cannot tell which user's program connected: errno %d (%s); accepting "
                          "again in %lld ms%s",
                          error, reasonFor(error).c_str(), static_cast<long long>(pause.count()), more.c_str());
            });
        }
        m_pausedUntil = std::chrono::steady_clock::now() + Clock::current().realInterval(pause);
    }

    // A connection taken and its user told after failed tries.
    void resumed() {
        if (m_failedTries == 0) return;
        qCInfo(lcAnalyzerBroker, "Analyzer broker accepting again after %llu failed tries",
               static_cast<unsigned long long>(std::exchange(m_failedTries, 0)));
    }

    UniqueFd m_listening;
    UniqueFd m_wake;
    // Borrowed: stop() joins the accepting thread before it has the Server deleted.
    Server* m_server;
    std::shared_ptr<Counters> m_counters;
    const Limits m_limits;
    PeerLookup m_lookup;
    const uid_t m_user;
    int m_waiting = -1;  // accepted, its user not yet told
    std::optional<SteadyTime> m_pausedUntil;
    std::uint64_t m_failedTries = 0;
    RefusalLog m_refusals;
    SparseLog m_acceptFailures;
    SparseLog m_lookupFailures;
};

SpectrumDatagramBroker::SpectrumDatagramBroker(std::uint16_t port, Limits limits, PeerLookup lookup)
    : m_port(port), m_limits(limits), m_lookup(std::move(lookup)), m_counters(std::make_shared<Counters>()) {}

SpectrumDatagramBroker::~SpectrumDatagramBroker() {
    // Needed even if the owner never called stop(): destroying a std::thread that is still
    // joinable ends the program.
    stop();
}

// Opens everything that can fail before starting a thread. On an early return the UniqueFd objects
// close what was opened, and m_lastStartError says why.
bool SpectrumDatagramBroker::start() {
    if (m_running) return true;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd.valid()) {
        // Saved first, since the calls below may change errno.
        const int err = errno;
        m_lastStartError = isDescriptorLimit(err)
                               ? "Failed to create analyzer broker socket: " + descriptorLimitText()
                               : fmt::format("Failed to create analyzer broker socket: errno {}", err);
        return false;
    }
    // Lets a restarted broker bind again while connections of the last run still linger in the
    // system.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    // Loopback only, so programs on other machines cannot connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        m_lastStartError =
            fmt::format("Failed to bind analyzer broker on 127.0.0.1:{}: {}", m_port, std::strerror(errno));
        return false;
    }
    if (::listen(fd.get(), 128) != 0) {
        m_lastStartError = fmt::format("Failed to listen on analyzer broker port {}: {}", m_port, std::strerror(errno));
        return false;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        const int err = errno;
        m_lastStartError =
            fmt::format("Failed to make the analyzer broker's wake-up event: {}",
                        isDescriptorLimit(err) ? descriptorLimitText() : std::string(std::strerror(err)));
        return false;
    }
    // Made here, so that its query socket is open before descriptors may run out.
    PeerLookup lookup = m_lookup;
    // Shared ownership because std::function needs a target that can be copied. The default goes
    // into the local copy, leaving m_lookup empty, so each start makes its own.
    if (!lookup) lookup = [peers = std::make_shared<LoopbackPeers>()](int socket) { return peers->peerOf(socket); };
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("app.melko.spectrum.broker"));
    if (const auto refused = ThreadStart::start(*m_thread)) {
        ThreadStart::stop(m_thread);
        m_lastStartError = "Analyzer broker not started: " + *refused;
        return false;
    }
    // Made without a parent, as Qt does not move an object that has one to another thread.
    m_server = new Server(m_counters, m_limits);
    m_server->moveToThread(m_thread.get());
    // Waits until begin() has run, so the stall timer exists before a connection can arrive.
    QMetaObject::invokeMethod(
        m_server, [server = m_server] { server->begin(); }, Qt::BlockingQueuedConnection);
    m_acceptor =
        std::make_unique<Acceptor>(std::move(fd), std::move(wake), m_server, m_counters, m_limits, std::move(lookup));
    // std::thread throws when the system gives no thread. The sending thread already runs by then,
    // so stop() has to wind it down along with the Server.
    try {
        m_accepting = std::thread([acceptor = m_acceptor.get()] { acceptor->run(); });
    } catch (const std::system_error& e) {
        m_lastStartError = fmt::format("Failed to listen on analyzer broker port {}: {}", m_port, e.what());
        m_acceptor.reset();
        stop();
        return false;
    }
    // Set last: until then publish() discards what it is given.
    m_running = true;
    m_lastStartError.reset();
    qCInfo(lcAnalyzerBroker, "Analyzer broker listening on 127.0.0.1:%hu", m_port);
    return true;
}

void SpectrumDatagramBroker::publish(std::string_view datagram) {
    if (!m_running || !m_server) return;
    const std::string frame = BrokerFraming::encodeFrame(datagram);
    // An empty result means there is nothing to send, and it is not counted as published.
    if (frame.empty()) return;
    // Copies the bytes, as the queued call runs after `frame` is gone. From here on QByteArray
    // shares them instead of copying again.
    QByteArray bytes(frame.data(), static_cast<qsizetype>(frame.size()));
    ++m_counters->published;
    QMetaObject::invokeMethod(
        m_server, [server = m_server, bytes] { server->send(bytes); }, Qt::QueuedConnection);
}

// May be called twice or after a start that failed halfway: each step checks whether its part
// exists.
void SpectrumDatagramBroker::stop() {
    m_running = false;
    // Accepting ends first: nothing is handed to the sending thread after this.
    if (m_accepting.joinable()) {
        m_acceptor->wake();
        m_accepting.join();
    }
    // Only after the join, since run() uses it. This closes the listening socket and a connection
    // still held.
    m_acceptor.reset();
    if (m_thread) {
        // Each wait bounded: a stop at a signal's end has little time.
        if (m_server) ThreadStart::runThere(m_server, [server = m_server] { delete server; });
        m_server = nullptr;
        ThreadStart::stop(m_thread);
    }
    // Connections handed over but not adopted may still hold places; the next start must begin
    // with none taken.
    m_counters->places = 0;
}

SpectrumDatagramBroker::Stats SpectrumDatagramBroker::stats() const {
    // Each counter is read by itself, so the values need not belong to one moment.
    Stats s;
    s.published = m_counters->published;
    s.subscribersAccepted = m_counters->accepted;
    s.subscribersDropped = m_counters->dropped;
    s.connectionsRefused = m_counters->refused;
    s.acceptFailures = m_counters->acceptFailures;
    s.lookupFailures = m_counters->lookupFailures;
    s.subscribers = m_counters->subscribers;
    return s;
}

}  // namespace melko
