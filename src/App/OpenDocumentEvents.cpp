#include "App/OpenDocumentEvents.h"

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

bool LocalOpenDocumentEvents::forwardToRunningInstance(const QStringList& paths, const QString& serverName,
                                                       int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(encode(paths));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
        reply += socket.readAll();
    }
    return reply == acknowledgement;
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

QByteArray LocalOpenDocumentEvents::encode(const QStringList& paths) {
    Json list = Json::array();
    for (const QString& path : paths) list.push_back(path.toStdString());
    Json message = {{"open", list}};
    return QByteArray::fromStdString(message.dump()) + '\n';
}

std::optional<QStringList> LocalOpenDocumentEvents::decode(const QByteArray& message) {
    QByteArray line = message;
    if (line.endsWith('\n')) line.chop(1);
    if (line.contains('\n')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(line));
    if (utf8.hasError()) return std::nullopt;
    const std::optional<Json> parsed = parseJson(line.toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("open");
    if (it == parsed->end() || !it->is_array()) return std::nullopt;
    QStringList paths;
    for (const Json& entry : *it) {
        if (!entry.is_string()) return std::nullopt;
        paths << QString::fromStdString(entry.get<std::string>());
    }
    return paths;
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
    const std::optional<QStringList> paths = decode(buffer.left(end + 1));
    if (!paths) {
        socket->abort();
        return;
    }
    socket->write(acknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT filesOpened(*paths);
}

}  // namespace melko
