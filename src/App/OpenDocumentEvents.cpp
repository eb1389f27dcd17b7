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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include "App/AppDelegate.h"
#include "Platform/InstallerVolumeEjector.h"
#include "Support/Descriptor.h"
#include "Support/Json.h"
#include "Support/Log.h"

namespace melko {

namespace {

const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
const QByteArray confirmation = QByteArrayLiteral("go\n");

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The user of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(int socket) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(socket, &user, &group) != 0) return std::nullopt;
    return user;
#endif
}

// The channel's folder, opened as it stands (a link is not followed) and checked:
// a folder of this user's. The copy that holds the lock makes it when it is missing
// and closes it to everyone else; a start that hands over only looks.
class ChannelFolder {
public:
    ChannelFolder(const QString& path, bool make) : m_path(path) {
        const QByteArray name = QFile::encodeName(path);
        if (make && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            m_problem = path + QStringLiteral(" could not be made (") + errorText(errno) + QLatin1Char(')');
            return;
        }
        m_fd.reset(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_fd.valid()) {
            const int error = errno;
            struct stat entry {};
            if (error == ENOENT) m_missing = true;
            else if (::lstat(name.constData(), &entry) == 0 && S_ISLNK(entry.st_mode))
                m_problem = path + QStringLiteral(" is a link, not a folder");
            else if (error == ENOTDIR) m_problem = path + QStringLiteral(" is not a folder");
            else m_problem = path + QStringLiteral(" could not be opened (") + errorText(error) + QLatin1Char(')');
            return;
        }
        struct stat folder {};
        if (::fstat(m_fd.get(), &folder) != 0) {
            m_problem = path + QStringLiteral(" could not be read (") + errorText(errno) + QLatin1Char(')');
        } else if (folder.st_uid != ::geteuid()) {
            m_problem = path + QStringLiteral(" belongs to another user");
        } else if (make && (folder.st_mode & 077) != 0 && ::fchmod(m_fd.get(), 0700) != 0) {
            m_problem =
                path + QStringLiteral(" could not be closed to other users (") + errorText(errno) + QLatin1Char(')');
        }
        if (!m_problem.isEmpty()) m_fd.reset();
    }

    bool ok() const { return m_fd.valid(); }
    bool missing() const { return m_missing; }
    const QString& problem() const { return m_problem; }
    int descriptor() const { return m_fd.get(); }
    int release() { return m_fd.release(); }
    QString socketPath() const {
        return m_path + QLatin1Char('/') + QLatin1String(LocalOpenDocumentEvents::socketName);
    }

    // The socket's address through the folder as it was opened: the same folder
    // whatever happens to its path meanwhile, and short whatever the path's length.
    static std::optional<sockaddr_un> address(int folder, const QString& path, QString* problem) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QByteArray text = "/proc/self/fd/" + QByteArray::number(folder) + '/' + LocalOpenDocumentEvents::socketName;
        if (!QFileInfo(QStringLiteral("/proc/self/fd")).isDir())
            text = QFile::encodeName(path) + '/' + LocalOpenDocumentEvents::socketName;
        if (text.size() >= qsizetype(sizeof address.sun_path)) {
            if (problem) *problem = path + QStringLiteral(" is too long a path for a local socket");
            return std::nullopt;
        }
        std::memcpy(address.sun_path, text.constData(), size_t(text.size()));
        return address;
    }

private:
    QString m_path;
    QString m_problem;
    bool m_missing = false;
    UniqueFd m_fd;
};

using Steady = std::chrono::steady_clock;

enum class Io { done, closed, timedOut };

// Writes all of `bytes` before the deadline.
Io sendAll(int socket, const QByteArray& bytes, Steady::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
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
    QByteArray buffer;
    std::optional<Request> request;  // answered, waiting for its confirmation
    bool finished = false;
};

QString LocalOpenDocumentEvents::channelFolderBeside(const QString& lockPath) {
    const QFileInfo lock(lockPath);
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
    const auto deadline = Steady::now() + answerWithin;
    const auto unreachable = [problem](const QString& why) {
        if (problem) *problem = why;
        return Handover::unreachable;
    };
    const ChannelFolder folder(channelFolder, false);
    if (folder.missing()) return Handover::nobodyListens;
    if (!folder.ok()) return unreachable(folder.problem());
    QString tooLong;
    const std::optional<sockaddr_un> address = ChannelFolder::address(folder.descriptor(), channelFolder, &tooLong);
    if (!address) return unreachable(tooLong);
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return Handover::nobodyListens;
    // Nothing there, a socket nobody listens on, or one whose queue is full (a
    // copy that stopped taking connections): refused at once, nothing sent.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return Handover::nobodyListens;
    const std::optional<uid_t> peer = peerUser(socket.get());
    if (!peer || *peer != ::geteuid())
        return unreachable(QStringLiteral("what listens on ") + folder.socketPath() +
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
    return Handover::taken;
}

bool LocalOpenDocumentEvents::listen() {
    if (m_listener >= 0) return true;
    m_listenProblem.clear();
    const auto fail = [this](const QString& problem) {
        m_listenProblem = problem;
        qCWarning(lcApp, "later starts cannot reach this copy: %s", qUtf8Printable(problem));
        return false;
    };
    ChannelFolder folder(m_channelFolder, true);
    if (!folder.ok()) return fail(folder.problem());
    QString tooLong;
    const std::optional<sockaddr_un> address = ChannelFolder::address(folder.descriptor(), m_channelFolder, &tooLong);
    if (!address) return fail(tooLong);
    // What stands at the name was left by a copy that died: the caller holds the lock.
    struct stat entry {};
    if (::fstatat(folder.descriptor(), socketName, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(entry.st_mode)) return fail(folder.socketPath() + QStringLiteral(" is a folder"));
        if (::unlinkat(folder.descriptor(), socketName, 0) != 0)
            return fail(folder.socketPath() + QStringLiteral(" could not be replaced (") + errorText(errno) +
                        QLatin1Char(')'));
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return fail(QStringLiteral("no local socket (") + errorText(errno) + QLatin1Char(')'));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::fchmodat(folder.descriptor(), socketName, 0600, 0) != 0 ||
        ::fstatat(folder.descriptor(), socketName, &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::listen(listener, 16) != 0) {
        const int error = errno;
        ::close(listener);
        return fail(folder.socketPath() + QStringLiteral(" could not be made (") + errorText(error) + QLatin1Char(')'));
    }
    m_listener = listener;
    m_folder = folder.release();
    m_socketDevice = entry.st_dev;
    m_socketInode = entry.st_ino;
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
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listener);
    m_listener = -1;
    // Only its own socket: a later copy may have made a new one there already.
    struct stat entry {};
    if (::fstatat(m_folder, socketName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && quint64(entry.st_dev) == m_socketDevice &&
        quint64(entry.st_ino) == m_socketInode)
        ::unlinkat(m_folder, socketName, 0);
    ::close(m_folder);
    m_folder = -1;
}

void LocalOpenDocumentEvents::acceptConnections() {
    for (;;) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const std::optional<uid_t> peer = peerUser(connection);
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
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    auto exchange = std::make_shared<Exchange>();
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
    if (socket->bytesAvailable() > 0) onReadyRead(socket, *exchange);
}

QStringList LocalOpenDocumentEvents::notLiveSetsAmong(const QStringList& documents) {
    QStringList others;
    for (const QString& document : documents)
        if (AppDelegate::liveSetsAmong({document}).isEmpty()) others << document;
    return others;
}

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
            ++i;  // its value is a volume, not a document
            continue;
        }
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(QLatin1Char('-')))) continue;
        documents << QDir::cleanPath(base.absoluteFilePath(argument));
    }
    return documents;
}

void LocalOpenDocumentEvents::deliverCommandLine(const QStringList& arguments, const QString& workingDirectory) {
    const QStringList documents = documentArguments(arguments, workingDirectory);
    if (documents.isEmpty()) return;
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
    return QByteArray::fromStdString(message.dump()) + '\n';
}

std::optional<LocalOpenDocumentEvents::Request> LocalOpenDocumentEvents::decode(const QByteArray& message) {
    QByteArray line = message;
    if (line.endsWith('\n')) line.chop(1);
    if (line.contains('\n')) return std::nullopt;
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
    if (!confirmation.startsWith(exchange.buffer.left(confirmation.size()))) return endExchange(socket, exchange);
    if (exchange.buffer.size() < confirmation.size()) return;
    const Request request = *exchange.request;
    exchange.request.reset();
    endExchange(socket, exchange);
    if (!request.open.isEmpty()) Q_EMIT filesOpened(request.open);
    Q_EMIT startedAgain(request.missing);
}

void LocalOpenDocumentEvents::endExchange(QLocalSocket* socket, Exchange& exchange) {
    if (exchange.finished) return;
    exchange.finished = true;
    if (exchange.request)
        qCInfo(lcApp, "a later start gave up before it confirmed its request; nothing of it is carried out");
    socket->abort();
    socket->deleteLater();
}

}  // namespace melko
