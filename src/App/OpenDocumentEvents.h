#pragma once
// Live Sets that the system or another program asks this application to open. On
// macOS they arrive as file-open events (the window layer feeds them in); on Linux
// they are the document paths on the command line, and a second start of the
// windowed application by the same user (one per home folder, see SingleInstance)
// hands them, and the ones that are not Live Sets, to the running one over a
// local socket and exits. The receiver filters what it is given; nothing here trusts a
// path.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

class QLocalSocket;
class QSocketNotifier;

namespace melko {

class OpenDocumentEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void filesOpened(const QStringList& paths);
    // Another start of the application reached this one: its window comes forward
    // and says which of the paths that start named are not Live Sets (none: all were).
    void startedAgain(const QStringList& missing);
};

// The Linux form: command-line documents and the running copy's local socket.
// The socket ("window.socket") lives in a folder beside the home folder's lock
// that only its user may enter ("run", made owner-only by the copy that holds the
// lock), and is reached through that folder as it was opened and checked, so its
// path is never too long for a local socket however long the home folder's is.
// Each end checks that the other is a process of the same user. A request takes
// effect only once the sending start confirms it after the answer: a start that
// gives up on a copy that does not answer takes its request back whole.
class LocalOpenDocumentEvents : public OpenDocumentEvents {
    Q_OBJECT
public:
    // A message larger than this is dropped unread.
    static constexpr qint64 maxMessageBytes = 64 * 1024;
    // How long the running copy waits for a request and its confirmation.
    static constexpr std::chrono::seconds exchangeBound{5};
    static constexpr const char* socketName = "window.socket";

    // What one start asks of the running copy: the Live Sets to open, and those it
    // was given that are not Live Sets (nothing there, a folder, another kind of
    // file). An empty request only brings the window forward.
    struct Request {
        QStringList open;
        QStringList missing;
        bool operator==(const Request&) const = default;
    };

    // What became of a request handed to the running copy.
    enum class Handover {
        taken,          // the running copy answered, the request was confirmed, and it holds it now
        nobodyListens,  // no running copy listens, or it let the request go: nothing was handed over
        noAnswer,       // one took the connection but did not answer in time: the request was taken back
        unreachable,    // the channel's folder, or what listens there, is not this user's own: nothing was sent
    };

    // The channel's folder for the lock at `lockPath`: "run" beside it, by the real
    // path of the lock's folder when it exists.
    static QString channelFolderBeside(const QString& lockPath);

    explicit LocalOpenDocumentEvents(QString channelFolder, QObject* parent = nullptr);
    ~LocalOpenDocumentEvents() override;

    // Hands the request to the running copy, waiting at most `answerWithin` for its
    // answer once connected. Blocks: used at start-up, before any window exists.
    // `problem` says why for `unreachable`.
    static Handover handOver(const Request& request, const QString& channelFolder,
                             std::chrono::milliseconds answerWithin = std::chrono::seconds(2),
                             QString* problem = nullptr);

    // Becomes the running copy: listens for forwarded requests. A socket left behind
    // by a copy that died is replaced: only the copy that holds the home folder's lock
    // may call it. False when the channel cannot be made (listenProblem() says why).
    bool listen();
    bool isListening() const;
    const QString& listenProblem() const { return m_listenProblem; }
    const QString& channelFolder() const { return m_channelFolder; }
    QString socketPath() const;
    // Stops listening and removes its socket: a start from now on finds no running
    // copy here (the quit has begun), and the starts being answered keep their
    // requests. Also on the application's quit request, once listening.
    void close();

    // The document arguments of a command line: every argument after the program
    // that is not a flag and not the installer volume's value, and every one after
    // a "--" that ends the options, made absolute.
    static QStringList documentArguments(const QStringList& arguments, const QString& workingDirectory);
    // The documents that are not Live Sets as the application opens them (see
    // AppDelegate::liveSetsAmong()), in their order.
    static QStringList notLiveSetsAmong(const QStringList& documents);

    // Announces the command line's documents (when there are any) from the event loop.
    void deliverCommandLine(const QStringList& arguments, const QString& workingDirectory);

    // The wire form: one JSON line {"open": [paths], "missing": [paths]} ("missing"
    // may be left out); the answer is "ok\n", the sender's confirmation "go\n", and
    // the receipt "taken\n" once the running copy holds the request.
    static QByteArray encode(const Request& request);
    // None for anything but that form in valid UTF-8.
    static std::optional<Request> decode(const QByteArray& message);

protected:
    // The application's quit request closes the channel at once: what arrives while
    // the quit runs is not taken.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Exchange;
    void acceptConnections();
    void serve(int descriptor);
    void onReadyRead(QLocalSocket* socket, Exchange& exchange);
    void endExchange(QLocalSocket* socket, Exchange& exchange);

    QString m_channelFolder;
    QString m_listenProblem;
    int m_listener = -1;
    int m_folder = -1;  // the channel's folder while listening
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<std::pair<QPointer<QLocalSocket>, std::shared_ptr<Exchange>>> m_exchanges;
};

// Tests: delivers what it is told to.
class ScriptedOpenDocumentEvents : public OpenDocumentEvents {
    Q_OBJECT
public:
    using OpenDocumentEvents::OpenDocumentEvents;
    void open(const QStringList& paths) { Q_EMIT filesOpened(paths); }
};

}  // namespace melko
