/*
 * Lets a later start of the application hand its documents to the copy already running, over a
 * local socket in a private folder. The later start blocks in handOver() under one deadline: it
 * sends a line of JSON, waits for "ok", sends "go" and waits for "taken". The running copy calls
 * listen() and answers from its event loop, one exchange per connection, and emits its signals
 * only after the receipt has gone out. The confirmation and the receipt let either side withdraw
 * before the request is carried out. Closing the channel, at the latest when the application's
 * quit event arrives, hands unfinished requests back.
 */
#include "App/OpenDocumentEvents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include "App/AppDelegate.h"
#include "Platform/InstallerVolumeEjector.h"
#include "Support/Descriptor.h"
#include "Support/PeerCredentials.h"
#include "Support/PrivateFolder.h"
#include "Support/Json.h"
#include "Support/Log.h"

namespace melko {

namespace {

// Both ends compare these with their line breaks, so a change here changes what two running copies
// must agree on.
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
const QByteArray confirmation = QByteArrayLiteral("go\n");
const QByteArray receipt = QByteArrayLiteral("taken\n");

// What stands at the channel's name instead of a socket, as a start says it.
QString notASocket(const struct stat& entry) {
    if (S_ISDIR(entry.st_mode)) return QStringLiteral(" is a folder, not a socket");
    if (S_ISLNK(entry.st_mode)) return QStringLiteral(" is a link, not a socket");
    return QStringLiteral(" is a file, not a socket");
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

using Steady = std::chrono::steady_clock;

// Here closed covers the other side's end and any socket error that waiting cannot cure; timedOut
// means the deadline passed with the work incomplete.
enum class Io { done, closed, timedOut };

// Writes all of `bytes` before the deadline.
Io sendAll(int socket, const QByteArray& bytes, Steady::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // The socket does not block, so a send may take only part: if 60 of 100 bytes go, the next
        // round starts at byte 60. Without MSG_NOSIGNAL, a peer that has gone would end this
        // process with SIGPIPE.
        const ssize_t n = ::send(socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Io::closed;
        if (!waitForDescriptor(socket, POLLOUT, deadline)) return Io::timedOut;
    }
    return Io::done;
}

// Reads one line (up to its line break) before the deadline.
Io receiveLine(int socket, QByteArray& line, Steady::time_point deadline) {
    while (!line.contains('\n')) {
        char buffer[256];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n > 0) {
            line.append(buffer, n);
            // Bounds what a peer can make this side store: four full reads of 256 bytes reach 1024
            // and pass, a fifth gives up, even if it brought the line break.
            if (line.size() > 1024) return Io::closed;
            continue;
        }
        if (n == 0) return Io::closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::closed;
        if (!waitForDescriptor(socket, POLLIN, deadline)) return Io::timedOut;
    }
    return Io::done;
}

}  // namespace

// What the running copy holds of one connection.
struct LocalOpenDocumentEvents::Exchange {
    // Bytes not yet used up: the request line first, then, once that is cut off, the confirmation.
    QByteArray buffer;
    std::optional<Request> request;  // answered, waiting for its confirmation
    bool finished = false;
};

QString LocalOpenDocumentEvents::channelFolderBeside(const QString& lockPath) {
    const QFileInfo lock(lockPath);
    // Links are resolved so that starts naming the same lock folder by different paths meet at one
    // channel: a lock in /home/u/x gives /home/u/x/run. The canonical path is empty when the
    // folder does not exist, and the cleaned path then serves.
    const QString real = QFileInfo(lock.absolutePath()).canonicalFilePath();
    return (real.isEmpty() ? QDir::cleanPath(lock.absolutePath()) : real) + QStringLiteral("/run");
}

LocalOpenDocumentEvents::LocalOpenDocumentEvents(QString channelFolder, QObject* parent)
    : OpenDocumentEvents(parent), m_channelFolder(std::move(channelFolder)) {}

LocalOpenDocumentEvents::~LocalOpenDocumentEvents() {
    close();
}

QString LocalOpenDocumentEvents::socketPath() const {
    return m_channelFolder + QLatin1Char('/') + QLatin1String(socketName);
}

LocalOpenDocumentEvents::Handover LocalOpenDocumentEvents::handOver(const Request& request,
                                                                    const QString& channelFolder,
                                                                    std::chrono::milliseconds answerWithin,
                                                                    QString* problem) {
    // One deadline covers all four steps, so a slow first answer leaves less time for the rest.
    const auto deadline = Steady::now() + answerWithin;
    const auto unreachable = [problem](const QString& why) {
        if (problem) *problem = why;
        return Handover::unreachable;
    };
    const PrivateFolder folder(channelFolder, PrivateFolder::Mode::look);
    // Asked before ok(), so that an absent folder counts as no listener and not as a problem to
    // report.
    if (folder.missing()) return Handover::nobodyListens;
    if (!folder.ok()) return unreachable(folder.problem());
    QString tooLong;
    // A local socket's address has room for a short path only, so a deep folder can fail here.
    const std::optional<sockaddr_un> address = folder.socketAddress(socketName, &tooLong);
    if (!address) return unreachable(tooLong);
    // Something else in the socket's place never turns into one by waiting: no copy
    // can listen there until it is removed.
    struct stat entry {};
    if (::fstatat(folder.descriptor(), socketName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(entry.st_mode))
        return unreachable(folder.pathOf(socketName) + notASocket(entry));
    // Non-blocking, so that each wait goes through the deadline; the wrapper closes the socket on
    // every return below.
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return Handover::nobodyListens;
    // Nothing there, a socket nobody listens on, or one whose queue is full (a
    // copy that stopped taking connections): refused at once, nothing sent.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return Handover::nobodyListens;
    // Checked before the first byte goes out, so the document paths are not told to another user's
    // process.
    const std::optional<uid_t> peer = localPeerUser(socket.get());
    if (!peer || *peer != ::geteuid())
        return unreachable(QStringLiteral("what listens on ") + folder.pathOf(socketName) +
                           QStringLiteral(" is not a program of this user's"));
    // A copy that drops the connection before it answers (its quit has begun) took
    // nothing: the request may go again.
    switch (sendAll(socket.get(), encode(request), deadline)) {
    case Io::done: break;
    case Io::closed: return Handover::nobodyListens;
    case Io::timedOut: return Handover::noAnswer;
    }
    QByteArray reply;
    switch (receiveLine(socket.get(), reply, deadline)) {
    case Io::done: break;
    case Io::closed: return Handover::nobodyListens;
    case Io::timedOut: return Handover::noAnswer;
    }
    if (reply != acknowledgement) return Handover::noAnswer;
    // Confirmed only now: given up before this point, the request is not carried out.
    if (sendAll(socket.get(), confirmation, deadline) != Io::done) return Handover::nobodyListens;
    // Taken once the running copy says it holds the request: one whose quit began
    // after its answer lets the connection go instead, and the request may go again.
    QByteArray held;
    // A timeout from here on no longer shows whether the request was carried out: the confirmation
    // has gone, and the receipt may still be on its way.
    switch (receiveLine(socket.get(), held, deadline)) {
    case Io::done: break;
    case Io::closed: return Handover::nobodyListens;
    case Io::timedOut: return Handover::noAnswer;
    }
    return held == receipt ? Handover::taken : Handover::noAnswer;
}

// Call it only while holding the application's lock, since it removes whatever non-folder stands
// at the socket's name. A second call while listening changes nothing; a failure leaves the object
// not listening, with the reason in m_listenProblem.
bool LocalOpenDocumentEvents::listen() {
    if (m_listener >= 0) return true;
    m_listenProblem.clear();
    const auto fail = [this](const QString& problem) {
        m_listenProblem = problem;
        qCWarning(lcApp, "later starts cannot reach this copy: %s", qUtf8Printable(problem));
        return false;
    };
    PrivateFolder folder(m_channelFolder, PrivateFolder::Mode::make);
    if (!folder.ok()) return fail(folder.problem());
    QString tooLong;
    const std::optional<sockaddr_un> address = folder.socketAddress(socketName, &tooLong);
    if (!address) return fail(tooLong);
    // What stands at the name was left by a copy that died: the caller holds the lock.
    struct stat entry {};
    if (::fstatat(folder.descriptor(), socketName, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(entry.st_mode)) return fail(folder.pathOf(socketName) + QStringLiteral(" is a folder"));
        if (::unlinkat(folder.descriptor(), socketName, 0) != 0)
            return fail(folder.pathOf(socketName) + QStringLiteral(" could not be replaced (") + errorText(errno) +
                        QLatin1Char(')'));
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return fail(QStringLiteral("no local socket (") + errorText(errno) + QLatin1Char(')'));
    // The order matters: bind creates the socket's file, its mode is narrowed to the owner, its
    // identity is read, and only then does it listen, so no connection is taken under wider
    // permissions.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::fchmodat(folder.descriptor(), socketName, 0600, 0) != 0 ||
        ::fstatat(folder.descriptor(), socketName, &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::listen(listener, 16) != 0) {
        // Kept before the close, which may overwrite errno.
        const int error = errno;
        ::close(listener);
        return fail(folder.pathOf(socketName) + QStringLiteral(" could not be made (") + errorText(error) +
                    QLatin1Char(')'));
    }
    m_listener = listener;
    // The folder's descriptor is kept open so that close() works in this same folder, even if its
    // path has since come to mean another.
    m_folder = folder.release();
    // Device and inode identify this copy's own socket file when close() decides whether to remove
    // it.
    m_socketDevice = entry.st_dev;
    m_socketInode = entry.st_ino;
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
    m_notifier = new QSocketNotifier(qintptr(m_listener), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalOpenDocumentEvents::acceptConnections);
    qCInfo(lcApp, "listening for later starts on %s", qUtf8Printable(socketPath()));
    return true;
}

bool LocalOpenDocumentEvents::isListening() const {
    return m_listener >= 0;
}

void LocalOpenDocumentEvents::close() {
    if (m_listener < 0) return;
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
    // The notifier goes before the descriptor it watches is closed; the number could otherwise be
    // reused while still watched.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listener);
    // Marked closed before the exchanges end: onReadyRead() and endExchange() read this to tell a
    // quit from a start that gave up.
    m_listener = -1;
    // The starts being answered keep their requests.
    for (const auto& [socket, exchange] : std::exchange(m_exchanges, {}))
        if (socket) endExchange(socket, *exchange);
    // Only its own socket: a later copy may have made a new one there already.
    struct stat entry {};
    // If a later copy has put its own socket at the name, device or inode differ and the file
    // stays.
    if (::fstatat(m_folder, socketName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && quint64(entry.st_dev) == m_socketDevice &&
        quint64(entry.st_ino) == m_socketInode)
        ::unlinkat(m_folder, socketName, 0);
    ::close(m_folder);
    m_folder = -1;
}

bool LocalOpenDocumentEvents::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its other objects too, hence the check on the
    // watched object. Closing here, before the quit is handled, stops new requests from being
    // accepted by a copy that will not carry them out.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) close();
    return OpenDocumentEvents::eventFilter(watched, event);
}

void LocalOpenDocumentEvents::acceptConnections() {
    // One activation can stand for several waiting connections, so it accepts until none is left.
    // A connection that broke off while queued is passed over and does not end the loop.
    for (;;) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const std::optional<uid_t> peer = localPeerUser(connection);
        if (!peer || *peer != ::geteuid()) {
            qCWarning(lcApp, "refused a connection from a program of another user (uid %lld)",
                      peer ? static_cast<long long>(*peer) : -1LL);
            ::close(connection);
            continue;
        }
        serve(connection);
    }
}

void LocalOpenDocumentEvents::serve(int descriptor) {
    auto* socket = new QLocalSocket(this);
    // On success the socket owns the descriptor; on failure it is still ours to close.
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    // Shared with the handlers below, so the exchange stays valid for them even after its entry
    // has left the list.
    auto exchange = std::make_shared<Exchange>();
    // Ended exchanges are cleared out when the next connection comes, which keeps the list from
    // growing.
    std::erase_if(m_exchanges, [](const auto& open) { return !open.first || open.second->finished; });
    m_exchanges.emplace_back(socket, exchange);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, exchange] { onReadyRead(socket, *exchange); });
    // What came before the end counts; then the exchange is over.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, exchange] {
        onReadyRead(socket, *exchange);
        endExchange(socket, *exchange);
    });
    // A start that never finishes its part is dropped, after a last look at what it sent.
    QTimer::singleShot(exchangeBound, socket, [this, socket, exchange] {
        onReadyRead(socket, *exchange);
        endExchange(socket, *exchange);
    });
    // Bytes that arrived before the handlers were connected might bring no signal of their own.
    if (socket->bytesAvailable() > 0) onReadyRead(socket, *exchange);
}

QStringList LocalOpenDocumentEvents::notLiveSetsAmong(const QStringList& documents) {
    QStringList others;
    for (const QString& document : documents)
        if (AppDelegate::liveSetsAmong({document}).isEmpty()) others << document;
    return others;
}

// Picks the documents out of a command line and makes them absolute, since the running copy may
// have another working directory. From /home/u, the arguments "melko -v a.als -- -b.als" give
// /home/u/a.als and /home/u/-b.als: "-v" is an option, but "-b.als" follows the "--".
QStringList LocalOpenDocumentEvents::documentArguments(const QStringList& arguments, const QString& workingDirectory) {
    QStringList documents;
    const QDir base(workingDirectory);
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;  // whatever follows is a document, however it is spelled
            continue;
        }
        if (!optionsEnded && argument == QLatin1String(InstallerVolumeEjector::flag)) {
            // When the flag is the last argument, this steps past the end and the loop simply
            // stops.
            ++i;  // its value is a volume, not a document
            continue;
        }
        // Empty arguments are dropped even after "--", because an empty path would resolve to the
        // working directory itself.
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(QLatin1Char('-')))) continue;
        documents << QDir::cleanPath(base.absoluteFilePath(argument));
    }
    return documents;
}

void LocalOpenDocumentEvents::deliverCommandLine(const QStringList& arguments, const QString& workingDirectory) {
    const QStringList documents = documentArguments(arguments, workingDirectory);
    if (documents.isEmpty()) return;
    // Emitted from the event loop rather than from this call, so receivers connected later in the
    // same startup code still hear it.
    QTimer::singleShot(0, this, [this, documents] { Q_EMIT filesOpened(documents); });
}

QByteArray LocalOpenDocumentEvents::encode(const Request& request) {
    const auto list = [](const QStringList& paths) {
        Json out = Json::array();
        for (const QString& path : paths) out.push_back(path.toStdString());
        return out;
    };
    Json message = Json::object();
    message["open"] = list(request.open);
    if (!request.missing.isEmpty()) message["missing"] = list(request.missing);
    // The dump escapes line breaks inside strings, so the only real one is the end mark that the
    // reader looks for. One document gives {"open":["/a/x.als"]} and a line break.
    return QByteArray::fromStdString(message.dump()) + '\n';
}

// Takes the whole message or nothing: a single entry that is not a string rejects it. "open" must
// be present, though it may be empty; "missing" may be absent, and other keys are ignored.
std::optional<LocalOpenDocumentEvents::Request> LocalOpenDocumentEvents::decode(const QByteArray& message) {
    QByteArray line = message;
    if (line.endsWith('\n')) line.chop(1);
    if (line.contains('\n')) return std::nullopt;
    // Only the decoder's error flag is wanted here; the text itself is thrown away.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(line));
    if (utf8.hasError()) return std::nullopt;
    const std::optional<Json> parsed = parseJson(line.toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto list = [&](const char* key, bool required, QStringList& into) {
        auto it = parsed->find(key);
        if (it == parsed->end()) return !required;
        if (!it->is_array()) return false;
        for (const Json& entry : *it) {
            if (!entry.is_string()) return false;
            into << QString::fromStdString(entry.get<std::string>());
        }
        return true;
    };
    Request request;
    if (!list("open", true, request.open) || !list("missing", false, request.missing)) return std::nullopt;
    return request;
}

// Runs for new data, at the disconnection, at the time limit and once from serve(), so it must
// cope with nothing new and with a message in pieces. Without a request it collects up to the
// first line break, decodes and answers "ok"; with one it waits for "go". Any departure from this
// ends the exchange.
void LocalOpenDocumentEvents::onReadyRead(QLocalSocket* socket, Exchange& exchange) {
    if (exchange.finished) return;
    exchange.buffer += socket->readAll();
    if (!exchange.request) {
        if (exchange.buffer.size() > maxMessageBytes) return endExchange(socket, exchange);
        const qsizetype end = exchange.buffer.indexOf('\n');
        if (end < 0) return;
        exchange.request = decode(exchange.buffer.left(end + 1));
        if (!exchange.request) return endExchange(socket, exchange);
        exchange.buffer.remove(0, end + 1);
        socket->write(acknowledgement);
        socket->flush();
        if (exchange.finished) return;  // the start had gone already
    }
    // A partial confirmation is no error: "g" matches the start of "go\n" and waits for more, an
    // empty buffer waits too, while "x" ends the exchange at once.
    if (!confirmation.startsWith(exchange.buffer.left(confirmation.size()))) return endExchange(socket, exchange);
    if (exchange.buffer.size() < confirmation.size()) return;
    // A copy whose quit has begun takes nothing more: the start hears no receipt and
    // keeps its request.
    if (m_listener < 0) return endExchange(socket, exchange);
    // Copied out and cleared before the receipt goes, so that endExchange() does not log a
    // confirmed request as given up or handed back.
    const Request request = *exchange.request;
    exchange.request.reset();
    socket->write(receipt);
    socket->flush();
    // Read before endExchange(), whose abort changes the socket's state. If the receipt did not
    // get out, the start may send its request again, and carrying it out here too would open the
    // documents twice.
    const bool told = socket->state() == QLocalSocket::ConnectedState && socket->bytesToWrite() == 0;
    endExchange(socket, exchange);
    if (!told) {
        qCInfo(lcApp, "a later start left before it heard its request was taken; nothing of it is carried out");
        return;
    }
    // Emitted last, when the exchange is over, so whatever the receivers do cannot disturb it. A
    // start without documents still emits startedAgain().
    if (!request.open.isEmpty()) Q_EMIT filesOpened(request.open);
    Q_EMIT startedAgain(request.missing);
}

void LocalOpenDocumentEvents::endExchange(QLocalSocket* socket, Exchange& exchange) {
    if (exchange.finished) return;
    // Set before the abort, which can signal the disconnection and so lead back into this method.
    exchange.finished = true;
    if (exchange.request && m_listener < 0)
        qCInfo(lcApp, "a later start's request came while this copy quits; it was handed back");
    else if (exchange.request)
        qCInfo(lcApp, "a later start gave up before it confirmed its request; nothing of it is carried out");
    socket->abort();
    // Deleted later, not here, because this often runs inside one of the socket's own signals.
    socket->deleteLater();
}

}  // namespace melko
