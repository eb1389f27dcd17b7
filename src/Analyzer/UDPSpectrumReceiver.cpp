/*
 * start() binds the loopback socket on the caller's thread and hands the descriptor to a Reader
 * living on a QThread, which from then on reads it and closes it. For each datagram
 * Reader::drain() has SenderCheck judge the sending user, then gives the bytes to the processor
 * and, if that accepts them, to the broker. The two threads share a block of atomic counters,
 * which stats() copies. stop() deletes the Reader on its own thread before ending that thread.
 * When the port is already taken, the code at the end uses lsof and ps to name its holder in the
 * error message.
 */
#include "Analyzer/UDPSpectrumReceiver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QStandardPaths>
#include <QThread>

#include <fmt/format.h>

#include "Analyzer/RefusalLog.h"
#include "Analyzer/SpectrumDatagramBroker.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Support/Clock.h"
#include "Support/Descriptor.h"
#include "Support/Log.h"
#include "Support/ThreadStart.h"
#include "Support/Utf8.h"

namespace melko {

// Atomic because the Reader's thread writes while stats() may read from another. The block is made
// once, in the receiver's constructor, so the datagram counts run on across a stop() and a new
// start().
struct UDPSpectrumReceiver::Counters {
    std::atomic<std::uint64_t> received{0}, accepted{0}, rejected{0}, empty{0}, truncated{0}, kernelDrops{0},
        foreign{0}, unverified{0};
    std::atomic<int> receiveBufferBytes{0};
};

namespace {

using Endpoint = LoopbackPeers::Endpoint;

// Whose programs sent to the port: the kernel's answer per sender address and port,
// believed for a second. A verdict is one lookup a second per sender at most, so a
// burst of datagrams costs a hash lookup each.
class SenderCheck {
public:
    explicit SenderCheck(UDPSpectrumReceiver::SenderLookup lookup, std::uint16_t port)
        : m_lookup(std::move(lookup)), m_user(::geteuid()) {
        sockaddr_in us{};
        us.sin_family = AF_INET;
        us.sin_port = htons(port);
        us.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_us = LoopbackPeers::endpointOf(us);
    }

    enum class Verdict { ours, foreign, unverified };

    // Fills *said on every path, so the caller can log the user or the error. An answer's age
    // counts from its lookup, not from the last datagram: asked at 0 s, it serves a datagram at
    // 0.4 s, and one at 1.0 s asks again, however steady the stream.
    Verdict judge(const sockaddr_in& from, LoopbackPeer* said) {
        const std::uint64_t key = (std::uint64_t(from.sin_addr.s_addr) << 16) | from.sin_port;
        const Clock::TimePoint now = Clock::current().now();
        if (const auto it = m_known.find(key); it != m_known.end() && now - it->second.since < recheck) {
            *said = LoopbackPeer::of(it->second.user);
            return it->second.user == m_user ? Verdict::ours : Verdict::foreign;
        }
        const LoopbackPeers::Sender sender = m_lookup(LoopbackPeers::endpointOf(from), m_us);
        *said = sender.owner;
        if (sender.owner.kind != LoopbackPeer::Kind::user) {
            // An expired answer must not outlive a failed query. Nothing is stored in its place,
            // so the sender's next datagram asks again.
            m_known.erase(key);
            return Verdict::unverified;
        }
        // Bounded: senders are the tracks' plug-ins, a few hundred at most.
        if (m_known.size() >= maxSenders) m_known.clear();
        m_known[key] = {sender.owner.user, now};
        return sender.owner.user == m_user ? Verdict::ours : Verdict::foreign;
    }

    static constexpr auto recheck = UDPSpectrumReceiver::senderRecheck;
    // Reaching this count empties the whole table. That costs each live sender one fresh lookup
    // and changes no verdict.
    static constexpr std::size_t maxSenders = 4096;

private:
    struct Known {
        uid_t user;
        Clock::TimePoint since;
    };
    UDPSpectrumReceiver::SenderLookup m_lookup;
    const uid_t m_user;
    Endpoint m_us;
    std::unordered_map<std::uint64_t, Known> m_known;
};

}  // namespace

// Lives on the receiver's thread; reads until the socket would block.
class UDPSpectrumReceiver::Reader : public QObject {
public:
    Reader(int fd, std::shared_ptr<SpectrumDatagramProcessor> processor, std::shared_ptr<SpectrumDatagramBroker> broker,
           std::shared_ptr<Counters> counters, SenderLookup lookup, std::uint16_t port)
        : m_fd(fd),
          m_processor(std::move(processor)),
          m_broker(std::move(broker)),
          m_counters(std::move(counters)),
          m_senders(std::move(lookup), port),
          m_port(port),
          m_buffer(maxDatagramSize + 1) {}

    ~Reader() override { close(); }

    // Must run on the receiver's thread, after moveToThread(): a notifier and a timer belong to
    // the thread that creates them and fire from its event loop. drain() and summarise() therefore
    // run one after the other and need no lock between them.
    void open() {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
        m_summary = new QTimer(this);
        m_summary->setSingleShot(true);
        QObject::connect(m_summary, &QTimer::timeout, this, [this] { summarise(); });
    }

    // The notifier goes before the descriptor, or it would watch a closed number that the next
    // opened file may reuse. The null and -1 left behind make a second call do nothing.
    void close() {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            delete m_notifier;
            m_notifier = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    // One wake-up handles a whole burst, as the loop ends only when recvmsg fails. This relies on
    // the O_NONBLOCK set in start(): on a blocking socket the last recvmsg would hold up the event
    // loop, and with it the deletion that stop() queues there.
    void drain() {
        // Room for one 32-bit drop count, aligned because the CMSG macros read cmsghdr structures
        // in place.
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
        for (;;) {
            iovec iov{m_buffer.data(), m_buffer.size()};
            sockaddr_in from{};
            // Built anew for each datagram, because recvmsg overwrites the name length, the
            // control length and the flags with what it delivered.
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            // MSG_TRUNC makes the return value the datagram's real length even when it exceeds the
            // buffer, which the length check below depends on.
            const ssize_t n = ::recvmsg(m_fd, &msg, MSG_TRUNC);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // EAGAIN: drained; anything else ends this pass
            }
#ifdef SO_RXQ_OVFL
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    std::uint32_t dropped;
                    // Copied out, since the payload of a control message need not be aligned for a
                    // 32-bit read.
                    std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                    // Stored, not added: readings of 3 and then 5 mean five datagrams lost, not
                    // eight.
                    m_counters->kernelDrops = dropped;  // the kernel's running total
                }
            }
#endif
            // Counted before any check. Each datagram then adds to exactly one of foreign,
            // unverified, empty, truncated, accepted or rejected, so those six add up to received;
            // kernelDrops stands outside the sum.
            ++m_counters->received;
            // The sender is judged before the length, so an empty datagram from another user
            // counts as foreign, not as empty.
            if (!fromOurs(from)) continue;
            if (n == 0) {
                ++m_counters->empty;
                continue;
            }
            if ((msg.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(n) > maxDatagramSize) {
                ++m_counters->truncated;
                continue;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_buffer.data());
            if (m_processor->handleDatagram(bytes, static_cast<std::size_t>(n))) {
                ++m_counters->accepted;
                // The broker gets the same bytes the processor accepted, unchanged, and nothing
                // that was refused. It may be null, in which case there is no fan-out.
                if (m_broker) m_broker->publish(std::string_view(m_buffer.data(), static_cast<std::size_t>(n)));
            } else {
                ++m_counters->rejected;
            }
        }
    }

    // Whether the datagram came from a program of this user's; another's is dropped,
    // counted and said.
    bool fromOurs(const sockaddr_in& from) {
        LoopbackPeer said;
        const SenderCheck::Verdict verdict = m_senders.judge(from, &said);
        if (verdict == SenderCheck::Verdict::ours) return true;
        const auto now = std::chrono::steady_clock::now();
        const std::uint16_t port = m_port;
        if (verdict == SenderCheck::Verdict::foreign) {
            ++m_counters->foreign;
            const auto user = static_cast<long long>(said.user);
            // The key holds the uid, so each foreign user has an entry of its own. The callback
            // captures plain values because `from` and `said` end with this call; a count of 0
            // words the message for one datagram, a larger one for a summary.
            m_refusals.note(
                fmt::format("user {}", user),
                [user, port](std::uint64_t more) {
                    if (more == 0)
                        qCWarning(lcUDPReceiver,
                                  "UDP receiver dropped a datagram from a program of another user (uid %lld) sent to "
                                  "127.0.0.1:%hu",
                                  user, port);
                    else
                        qCWarning(lcUDPReceiver,
                                  "UDP receiver dropped %llu more datagrams from programs of another user (uid %lld) "
                                  "in the last second",
                                  static_cast<unsigned long long>(more), user);
                },
                now);
        } else {
            ++m_counters->unverified;
            // 0 stands for a sender whose socket is gone; only the unknowable kind carries an
            // errno. The log key and the wording below both follow from this one value.
            const int error = said.kind == LoopbackPeer::Kind::unknowable ? said.error : 0;
            m_refusals.note(
                error ? "unknowable" : "gone",
                [error](std::uint64_t more) {
                    // Put together inside the callback, so the text is built only when a line is
                    // really logged.
                    const std::string why = error == 0                 ? std::string("its sender had closed its socket")
                                            : isDescriptorLimit(error) ? descriptorLimitText()
                                                                       : std::string(std::strerror(error));
                    if (more == 0)
                        qCWarning(lcUDPReceiver,
                                  "UDP receiver dropped a datagram whose sender's user could not be told: %s",
                                  why.c_str());
                    else
                        qCWarning(lcUDPReceiver,
                                  "UDP receiver dropped %llu more datagrams whose sender's user could not be told in "
                                  "the last second: %s",
                                  static_cast<unsigned long long>(more), why.c_str());
                },
                now);
        }
        // A running timer is left alone. Restarting it for each refusal would let a stream of one
        // every 100 ms push the summary back for as long as it lasted.
        if (!m_summary->isActive()) m_summary->start(1000);
        return false;
    }

    void summarise() {
        const auto now = std::chrono::steady_clock::now();
        // flush() gives the time of the next summary due, or nothing, and then the timer rests
        // until the next refusal. The wait is rounded up so that it cannot fire early: 250.3 ms
        // becomes 251, and a time already past becomes 1.
        if (const auto next = m_refusals.flush(now))
            m_summary->start(static_cast<int>(
                std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count())));
    }

    // Owned from construction on; -1 once closed.
    int m_fd;
    std::shared_ptr<SpectrumDatagramProcessor> m_processor;
    std::shared_ptr<SpectrumDatagramBroker> m_broker;
    std::shared_ptr<Counters> m_counters;
    SenderCheck m_senders;
    std::uint16_t m_port;
    // Reused for each datagram. The processor and the broker receive pointers into it, and the
    // next recvmsg overwrites what they point to.
    std::vector<char> m_buffer;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_summary = nullptr;
    RefusalLog m_refusals;
};

// Opens nothing yet. The processor must not be null, as start() and the Reader use it unchecked;
// the broker may be null, and an empty lookup is replaced in start().
UDPSpectrumReceiver::UDPSpectrumReceiver(std::uint16_t port, std::shared_ptr<SpectrumDatagramProcessor> processor,
                                         std::shared_ptr<SpectrumDatagramBroker> broker, SenderLookup lookup)
    : m_port(port),
      m_processor(std::move(processor)),
      m_broker(std::move(broker)),
      m_lookup(std::move(lookup)),
      m_counters(std::make_shared<Counters>()) {}

UDPSpectrumReceiver::~UDPSpectrumReceiver() {
    // Must come before the members are destroyed: m_reader is a raw pointer to an object living on
    // m_thread.
    stop();
}

// Does nothing when already running. There is no lock around the thread, the Reader or the last
// error, so start(), stop() and the error getters belong on one thread. m_running turns true only
// once the Reader is listening.
void UDPSpectrumReceiver::start() {
    if (m_running) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        const int err = errno;
        m_lastStartError =
            "Failed to create UDP socket: " +
            (isDescriptorLimit(err) ? descriptorLimitText() : fmt::format("{} (errno {})", std::strerror(err), err));
        qCCritical(lcUDPReceiver, "%s", m_lastStartError->c_str());
        return;
    }
    // No address reuse: a second bind must fail so that one process owns the port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close() and the search for the owner can change errno.
        const int err = errno;
        ::close(fd);
        std::optional<PortOwner> owner;
        std::string message;
        if (err == EADDRINUSE) {
            // Only a port in use has a holder to name. The search runs external tools and blocks
            // this thread until they end or time out.
            owner = processHoldingPort(m_port);
            message = portConflictMessage(m_port, owner ? std::optional(owner->description()) : std::nullopt,
                                          owner && owner->otherUser);
        } else {
            message =
                fmt::format("Failed to bind UDP socket on port {}: {} (errno {})", m_port, std::strerror(err), err);
        }
        qCCritical(lcUDPReceiver, "%s", message.c_str());
        m_lastStartError = message;
        m_lastPortOwner = owner;
        return;
    }
    // A burst from every track at once must fit; the kernel may cap the request.
    int size = requestedReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int granted = 0;
    socklen_t len = sizeof granted;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
#ifdef SO_RCVBUFFORCE
    // Linux caps the plain request at a system limit and reports back double the capped value: a
    // limit of 212992 reads as 425984, below the 4194304 asked for. The forced option passes the
    // limit but needs a privilege, so its result is judged by reading the size again. A small
    // buffer is only warned about.
    if (granted < requestedReceiveBuffer) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
    }
#endif
    if (granted < requestedReceiveBuffer)
        qCWarning(lcUDPReceiver, "UDP receive buffer is %d bytes (asked for %d)", granted, requestedReceiveBuffer);
    m_counters->receiveBufferBytes = granted;
#ifdef SO_RXQ_OVFL
    // Asks the kernel to attach its drop count to received messages; without it drain() finds no
    // such control message and kernelDrops stays 0.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
#endif
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("app.melko.udp.receiver"));
    if (const auto refused = ThreadStart::start(*m_thread)) {
        // No Reader exists yet to own the descriptor, so this path must close it itself.
        ThreadStart::stop(m_thread);
        ::close(fd);
        m_lastStartError = "UDP receiver not started: " + *refused;
        m_lastPortOwner.reset();
        qCCritical(lcUDPReceiver, "%s", m_lastStartError->c_str());
        return;
    }
    // The thread is running but has no Reader, so no datagram can reach the processor while it
    // resets.
    m_processor->reset();
    // Made here, so that its query socket is open before descriptors may run out.
    SenderLookup lookup = m_lookup;
    // The shared_ptr keeps the lambda copyable, as std::function requires, with one LoopbackPeers
    // behind all copies. m_lookup itself stays empty, so each start makes a fresh one.
    if (!lookup)
        lookup = [peers = std::make_shared<LoopbackPeers>()](const Endpoint& sender, const Endpoint& us) {
            return peers->udpSender(sender, us);
        };
    // Created without a parent, since Qt does not move an object that has one to another thread.
    // From here on the Reader closes the descriptor.
    m_reader = new Reader(fd, m_processor, m_broker, m_counters, std::move(lookup), m_port);
    m_reader->moveToThread(m_thread.get());
    // Waits until open() has run, so the notifier is in place before start() reports success.
    // Called from the receiver's own thread, this would deadlock.
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader] { reader->open(); }, Qt::BlockingQueuedConnection);

    m_running = true;
    m_lastStartError.reset();
    m_lastPortOwner.reset();
    // A broker that fails to start is only logged: the receiver stays running and the processor
    // still gets its datagrams.
    if (m_broker && !m_broker->start()) {
        const auto error = m_broker->lastStartError().value_or("unknown broker error");
        qCCritical(lcUDPReceiver, "UDP receiver started without analyzer broker fan-out: %s", error.c_str());
    }
    qCInfo(lcUDPReceiver, "UDP receiver listening on 127.0.0.1:%hu", m_port);
}

// The Reader goes first, while its event loop still runs, because its notifier and timer must be
// destroyed on their own thread. The broker is stopped last, after the thread that publishes to
// it. Without a running thread only the broker is stopped.
void UDPSpectrumReceiver::stop() {
    if (m_thread) {
        // Each wait bounded: a stop at a signal's end has little time.
        if (m_reader) ThreadStart::runThere(m_reader, [reader = m_reader] { delete reader; });
        m_reader = nullptr;
        ThreadStart::stop(m_thread);
    }
    if (m_broker) m_broker->stop();
    m_running = false;
}

// Each counter is read by itself, so this is no snapshot of one moment: during a burst, received
// can be ahead of the sum of the outcomes.
UDPSpectrumReceiver::Stats UDPSpectrumReceiver::stats() const {
    Stats s;
    s.received = m_counters->received;
    s.accepted = m_counters->accepted;
    s.rejected = m_counters->rejected;
    s.empty = m_counters->empty;
    s.truncated = m_counters->truncated;
    s.kernelDrops = m_counters->kernelDrops;
    s.foreign = m_counters->foreign;
    s.unverified = m_counters->unverified;
    s.receiveBufferBytes = m_counters->receiveBufferBytes;
    return s;
}

bool UDPSpectrumReceiver::PortOwner::isRecoverableMelkoProcess() const {
    // Another user's program is not this one's to quit, whatever its name.
    if (otherUser || pid == static_cast<std::int32_t>(::getpid())) return false;
    // ps may have given no name, so the lsof command stands in. The command is tested as well, and
    // a match anywhere in either is enough, in any case: "melko-helper" counts.
    const QString display = QString::fromStdString(processName.empty() ? command : processName);
    return display.contains(QLatin1String("Melko"), Qt::CaseInsensitive) ||
           QString::fromStdString(command).contains(QLatin1String("Melko"), Qt::CaseInsensitive);
}

std::string UDPSpectrumReceiver::PortOwner::description() const {
    if (otherUser) {
        const std::string name = processName.empty() ? command : processName;
        // processHoldingPort() leaves the name empty and the pid 0 when only the kernel's answer
        // is known; the text then gives just the uid.
        if (name.empty() || pid <= 0) return fmt::format("a program of another user (uid {})", *otherUser);
        return fmt::format("{} (PID {}), a program of another user (uid {})", name, pid, *otherUser);
    }
    if (isRecoverableMelkoProcess())
        return fmt::format("Melko (PID {}) \u2014 another Melko process may already own the analyzer receive port",
                           pid);
    return fmt::format("{} (PID {})", processName.empty() ? command : processName, pid);
}

std::vector<std::pair<std::string, std::int32_t>> UDPSpectrumReceiver::localPortOwnerCandidates(
    const std::string& output, std::uint16_t port, std::int32_t currentPID) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    // The colon ties the match to the whole port number: port 80 does not match a name ending in
    // ":8080".
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Starts at 1 because the first non-empty line is lsof's column header.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        std::size_t p = 0;
        const std::string& line = lines[i];
        while (p < line.size()) {
            const std::size_t q = line.find(' ', p);
            const std::string field = line.substr(p, q == std::string::npos ? std::string::npos : q - p);
            // Columns are padded with runs of spaces, which give empty pieces; dropping them keeps
            // the PID at index 1.
            if (!field.empty()) fields.push_back(field);
            if (q == std::string::npos) break;
            p = q + 1;
        }
        if (fields.size() < 2) continue;
        const std::string& pidText = fields[1];
        std::size_t digits = (pidText[0] == '+' || pidText[0] == '-') ? 1 : 0;
        if (digits >= pidText.size()) continue;
        bool numeric = true;
        long long value = 0;
        for (std::size_t k = digits; k < pidText.size() && numeric; ++k) {
            if (pidText[k] < '0' || pidText[k] > '9') numeric = false;
            else value = value * 10 + (pidText[k] - '0');
            // Stopping here keeps a long run of digits from overflowing. 2147483648 itself passes,
            // as it is valid after a minus sign; without one, the range check below refuses it.
            if (value > 2147483648ll) numeric = false;
        }
        if (pidText[0] == '-') value = -value;
        if (!numeric || value > INT32_MAX || value < INT32_MIN) continue;
        std::string name = fields.back();
        if (auto arrow = name.find("->"); arrow != std::string::npos) name = name.substr(0, arrow);
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (value == currentPID) continue;
        out.emplace_back(fields[0], static_cast<std::int32_t>(value));
    }
    return out;
}

// Works without a known owner: the sentence naming it is left out, while the closing advice
// depends on anotherUsers alone.
std::string UDPSpectrumReceiver::portConflictMessage(std::uint16_t port, const std::optional<std::string>& owner,
                                                     bool anotherUsers) {
    std::string message =
        fmt::format("Audio analysis unavailable \u2014 Melko could not bind its local UDP receive port {}.", port);
    if (owner) message += fmt::format(" Current local owner: {}.", *owner);
    message += " Normal Ableton/plugin UDP sends to this port do not occupy it; this only happens when another local "
               "receiver is already bound.";
    message += anotherUsers ? " It is not yours to quit: ask its user to quit it; Melko will retry automatically "
                              "where possible."
                            : " Quit the other receiver; Melko will retry automatically where possible.";
    return message;
}

namespace {

// Runs a system tool with an argument list (no shell); its standard output, or
// nothing when it could not run or did not print UTF-8.
std::optional<std::string> runTool(const QString& name, const QStringList& args) {
    // Looks in these four directories instead of PATH, so the result does not depend on the
    // environment the program was started with.
    const QString path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                               QStringLiteral("/sbin"), QStringLiteral("/bin")});
    if (path.isEmpty()) return std::nullopt;
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(path, args);
    if (!process.waitForStarted(2000)) return std::nullopt;
    // A tool that hangs is killed, and the second wait lets the process end before the QProcess is
    // destroyed. What it printed until then is still used.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
    }
    // The exit code is not looked at: a tool that finds nothing yields an empty string, which the
    // callers treat as no match.
    const QByteArray out = process.readAllStandardOutput();
    if (!isValidUtf8(std::string_view(out.constData(), static_cast<std::size_t>(out.size())))) return std::nullopt;
    return out.toStdString();
}

}  // namespace

// Combines two sources. If lsof shows a process, the result has its command and PID, plus the uid
// when the kernel names another user; if it shows none, another user's uid alone still makes a
// result. With neither, the result is empty.
std::optional<UDPSpectrumReceiver::PortOwner> UDPSpectrumReceiver::processHoldingPort(std::uint16_t port) {
    // Whose socket it is the kernel tells; lsof, which shows another user's
    // processes to root only, adds which process it is.
    const LoopbackPeer holder = LoopbackPeers().udpPortHolder(port);
    std::optional<std::uint32_t> otherUser;
    if (holder.kind == LoopbackPeer::Kind::user && holder.user != ::geteuid()) otherUser = holder.user;
    std::optional<PortOwner> owner;
    if (const auto output =
            runTool(QStringLiteral("lsof"), {QStringLiteral("-nP"), QStringLiteral("-iUDP:%1").arg(port)})) {
        const auto candidates = localPortOwnerCandidates(*output, port, static_cast<std::int32_t>(::getpid()));
        if (!candidates.empty()) {
            owner = PortOwner{candidates.front().first, candidates.front().second, {}, otherUser};
            // "comm=" prints the name without a header line, and trimming removes the newline. If
            // ps fails or the process has just ended, processName stays empty and the lsof command
            // is used for display.
            if (auto ps = runTool(QStringLiteral("ps"), {QStringLiteral("-p"), QString::number(owner->pid),
                                                         QStringLiteral("-o"), QStringLiteral("comm=")}))
                owner->processName = QString::fromStdString(*ps).trimmed().toStdString();
        }
    }
    if (!owner && otherUser) owner = PortOwner{{}, 0, {}, otherUser};
    return owner;
}

}  // namespace melko
