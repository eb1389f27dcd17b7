#include "App/OpenDocumentEvents.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include "Platform/InstallerVolumeEjector.h"
#include "Support/Json.h"

namespace melko {

namespace {

const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

}  // namespace

QString LocalOpenDocumentEvents::defaultServerName() {
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("melko-open-") +
           QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(16));
}

LocalOpenDocumentEvents::LocalOpenDocumentEvents(QString serverName, QObject* parent)
    : OpenDocumentEvents(parent), m_serverName(std::move(serverName)) {}

LocalOpenDocumentEvents::~LocalOpenDocumentEvents() = default;

LocalOpenDocumentEvents::Handover LocalOpenDocumentEvents::handOver(const Request& request, const QString& serverName,
                                                                    std::chrono::milliseconds answerWithin) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    // A socket nobody listens on refuses at once; a listening one accepts at once.
    if (!socket.waitForConnected(1000)) return Handover::nobodyListens;
    socket.write(encode(request));
    const auto deadline = std::chrono::steady_clock::now() + answerWithin;
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<qint64>(0, ms.count()));
    };
    if (!socket.waitForBytesWritten(left())) return Handover::noAnswer;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(left())) break;
        reply += socket.readAll();
    }
    return reply == acknowledgement ? Handover::taken : Handover::noAnswer;
}

bool LocalOpenDocumentEvents::forwardToRunningInstance(const Request& request, const QString& serverName,
                                                       int timeoutMs) {
    return handOver(request, serverName, std::chrono::milliseconds(timeoutMs)) == Handover::taken;
}

bool LocalOpenDocumentEvents::listen() {
    if (m_server) return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LocalOpenDocumentEvents::onNewConnection);
    if (m_server->listen(m_serverName)) return true;
    // Nobody answered on it (the caller asked first): a socket left by a copy that died.
    QLocalServer::removeServer(m_serverName);
    return m_server->listen(m_serverName);
}

bool LocalOpenDocumentEvents::isListening() const {
    return m_server && m_server->isListening();
}

void LocalOpenDocumentEvents::close() {
    if (m_server) m_server->close();
}

QStringList LocalOpenDocumentEvents::missingAmong(const QStringList& documents) {
    QStringList missing;
    for (const QString& document : documents)
        if (!QFileInfo::exists(document)) missing << document;
    return missing;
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

void LocalOpenDocumentEvents::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // A client that never finishes its line is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void LocalOpenDocumentEvents::onReadyRead(QLocalSocket* socket) {
    QByteArray buffer = socket->property("melkoBuffer").toByteArray();
    buffer += socket->readAll();
    if (buffer.size() > maxMessageBytes) {
        socket->abort();
        return;
    }
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        socket->setProperty("melkoBuffer", buffer);
        return;
    }
    const std::optional<Request> request = decode(buffer.left(end + 1));
    if (!request) {
        socket->abort();
        return;
    }
    socket->write(acknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    if (!request->open.isEmpty()) Q_EMIT filesOpened(request->open);
    Q_EMIT startedAgain(request->missing);
}

}  // namespace melko
