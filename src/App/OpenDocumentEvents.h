#pragma once
// Live Sets that the system or another program asks this application to open. On
// macOS they arrive as file-open events (the window layer feeds them in); on Linux
// they are the document paths on the command line, and a second start of the
// windowed application by the same user (one per home folder, see SingleInstance)
// hands them, and the ones it could not find, to the running one over a local
// socket and exits. The receiver filters what it is given; nothing here trusts a
// path.

#include <chrono>
#include <optional>

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace melko {

class OpenDocumentEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void filesOpened(const QStringList& paths);
    // Another start of the application reached this one: its window comes forward
    // and says which Live Sets that start named but could not find (none: all were there).
    void startedAgain(const QStringList& missing);
};

// The Linux form: command-line documents and the running copy's local socket.
class LocalOpenDocumentEvents : public OpenDocumentEvents {
    Q_OBJECT
public:
    // A message larger than this is dropped unread.
    static constexpr qint64 maxMessageBytes = 64 * 1024;

    // What one start asks of the running copy: the Live Sets to open, and those it
    // was given that do not exist. An empty request only brings the window forward.
    struct Request {
        QStringList open;
        QStringList missing;
        bool operator==(const Request&) const = default;
    };

    // What became of a request handed to the running copy.
    enum class Handover {
        taken,          // the running copy answered that it took it
        nobodyListens,  // no running copy listens on the socket
        noAnswer,       // one took the connection but did not answer in time
    };

    // The socket name of this user's running copy (one per home folder).
    static QString defaultServerName();

    explicit LocalOpenDocumentEvents(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~LocalOpenDocumentEvents() override;

    // Hands the request to the running copy, waiting at most `answerWithin` for its
    // answer once connected. Blocks: used at start-up, before any window exists.
    static Handover handOver(const Request& request, const QString& serverName,
                             std::chrono::milliseconds answerWithin = std::chrono::seconds(2));
    // The same, true when it was taken.
    static bool forwardToRunningInstance(const Request& request, const QString& serverName, int timeoutMs = 2000);

    // Becomes the running copy: listens for forwarded requests. A socket left behind
    // by a copy that died is replaced: only the copy that holds the home folder's lock
    // may call it. False when the socket cannot be made.
    bool listen();
    bool isListening() const;
    const QString& serverName() const { return m_serverName; }
    // Stops listening: a start from now on finds no running copy here (the quit has begun).
    void close();

    // The document arguments of a command line: every argument after the program
    // that is not a flag and not the installer volume's value, and every one after
    // a "--" that ends the options, made absolute.
    static QStringList documentArguments(const QStringList& arguments, const QString& workingDirectory);
    // The documents that name nothing that exists, in their order.
    static QStringList missingAmong(const QStringList& documents);

    // Announces the command line's documents (when there are any) from the event loop.
    void deliverCommandLine(const QStringList& arguments, const QString& workingDirectory);

    // The wire form: one JSON line {"open": [paths], "missing": [paths]} ("missing"
    // may be left out); the reply is "ok\n".
    static QByteArray encode(const Request& request);
    // None for anything but that form in valid UTF-8.
    static std::optional<Request> decode(const QByteArray& message);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QString m_serverName;
    QLocalServer* m_server = nullptr;
};

// Tests: delivers what it is told to.
class ScriptedOpenDocumentEvents : public OpenDocumentEvents {
    Q_OBJECT
public:
    using OpenDocumentEvents::OpenDocumentEvents;
    void open(const QStringList& paths) { Q_EMIT filesOpened(paths); }
};

}  // namespace melko
