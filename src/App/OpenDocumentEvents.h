#pragma once
// Live Sets that the system or another program asks this application to open. On
// macOS they arrive as file-open events (the window layer feeds them in); on Linux
// they are the document paths on the command line, and a second copy of the
// windowed application started with files hands them to the running one over a
// local socket and exits. The receiver filters what it is given; nothing here
// trusts a path.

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
};

// The Linux form: command-line documents and the running copy's local socket.
class LocalOpenDocumentEvents : public OpenDocumentEvents {
    Q_OBJECT
public:
    // A message larger than this is dropped unread.
    static constexpr qint64 maxMessageBytes = 64 * 1024;

    // The socket name of this user's running copy (one per home folder).
    static QString defaultServerName();

    explicit LocalOpenDocumentEvents(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~LocalOpenDocumentEvents() override;

    // Hands the paths to the running copy; true when it took them. Blocks for at most
    // `timeoutMs` twice: used once at start-up, before any window exists.
    static bool forwardToRunningInstance(const QStringList& paths, const QString& serverName, int timeoutMs = 2000);

    // Becomes the running copy: listens for forwarded files. A socket left behind by
    // a copy that died is replaced. False when the socket cannot be made.
    bool listen();
    bool isListening() const;

    // The document arguments of a command line: every argument after the program
    // that is not a flag and not the installer volume's value, and every one after
    // a "--" that ends the options, made absolute.
    static QStringList documentArguments(const QStringList& arguments, const QString& workingDirectory);

    // Announces the command line's documents (when there are any) from the event loop.
    void deliverCommandLine(const QStringList& arguments, const QString& workingDirectory);

    // The wire form: one JSON line {"open": [paths]}; the reply is "ok\n".
    static QByteArray encode(const QStringList& paths);
    // None for anything but that form in valid UTF-8.
    static std::optional<QStringList> decode(const QByteArray& message);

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
