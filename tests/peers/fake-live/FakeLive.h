#pragma once
// fake-live: a stand-in for the control-surface script inside Ableton Live. It
// listens on 127.0.0.1, reads one JSON request per line, answers from a table of
// command handlers over an in-memory LiveSet, and can be scripted per command to
// misbehave: delays, error replies, silence, dropped connections, garbage or
// oversize lines, replies out of order, another protocol on the port.
//
// Teaching it a command: in commands/<Family>.cpp (see README.md),
//     server.addCommand("get_clip_notes", [](FakeLive& live, const Json& params) {
//         ... read or change live.set() ...; return Json{{"notes", ...}};  // or throw CommandError
//     });

#include <chrono>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "LiveSet.h"
#include "Support/Json.h"

class QTcpServer;
class QTcpSocket;

namespace melko::fakelive {

// Thrown by a handler: the reply becomes {"status": "error", "code", "message", ...}.
struct CommandError : std::runtime_error {
    CommandError(std::string code, std::string message, std::optional<std::string> guidance = std::nullopt,
                 bool recoverable = false);
    std::string code;
    std::string message;
    std::optional<std::string> guidance;
    bool recoverable;
};

// How to misbehave on one command (or on every command, under the name "*").
struct Fault {
    std::chrono::milliseconds delay{0};  // answer late
    bool untilReleased = false;          // answer once releaseHeld() is called (a command Live is still busy with)
    std::optional<CommandError> error;   // answer with this error instead of running the handler
    bool noReply = false;                // never answer
    bool dropBeforeReply = false;        // close the connection instead of answering
    bool dropAfterReply = false;         // answer, then close the connection
    std::optional<std::string> rawLine;  // send these bytes instead of the reply (no line feed added)
    bool rawBeforeReply = false;         // send rawLine first, then the real reply
    std::optional<std::string> replyId;  // answer under this "id" (empty: none at all)
    std::optional<Json> reply;           // answer with this object (the request's "id" added unless it has one)
    int times = -1;                      // commands it applies to; -1: all
};

struct ReceivedCommand {
    std::string id;
    std::string type;
    std::optional<Json> params;
    int connection = 0;  // serial number of the connection it came on
};

class FakeLive : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Json(FakeLive& live, const Json& params)>;

    explicit FakeLive(LiveSet set = LiveSet::demo(), QObject* parent = nullptr);
    ~FakeLive() override;

    // Listens on 127.0.0.1:port (0: an ephemeral port). False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;
    // Stops listening and closes every connection.
    void close();

    LiveSet& set() { return m_set; }

    // The command table. Handlers return the reply's "result" object, or throw CommandError.
    void addCommand(const std::string& name, Handler handler);
    bool hasCommand(const std::string& name) const;
    // A command that changes the set: when it succeeds, the set as it was before is
    // kept for undo(), and what was undone is forgotten.
    // With `changes`, only requests it holds for do (a get-or-set command's "set").
    void addChangingCommand(const std::string& name, Handler handler,
                            std::function<bool(const Json& params)> changes = {});
    // Back to the set before the last change, or forward again; false when there is none.
    bool undo();
    bool redo();

    void setFault(const std::string& command, Fault fault);
    void clearFaults();
    // The next `count` replies are held back and then sent together in reverse order.
    void holdReplies(int count);
    // Sends the replies of the commands whose fault says untilReleased, in the order
    // they came; returns how many.
    int releaseHeld();
    // Merged into the health_check result; a null value removes the key.
    void setHealthOverrides(Json overrides);
    // Bytes sent to every new connection at once (another protocol's greeting).
    void setGreeting(std::string bytes);
    // Reads requests but never answers anything, health_check included.
    void setSilent(bool silent);

    const std::vector<ReceivedCommand>& received() const { return m_received; }
    int receivedCount(const std::string& type) const;
    void clearReceived() { m_received.clear(); }
    int connectionCount() const;
    int totalConnections() const { return m_serial; }
    // Closes every open connection (the server keeps listening).
    void dropConnections();

    // What play_and_capture does besides moving the playhead: the executable's
    // --analyzer-port sends the analyzers' frames for the range here, before the reply.
    using CaptureFrames = std::function<void(const LiveSet& set, double beatStart, double beatEnd)>;
    void setCaptureFrames(CaptureFrames capture) { m_captureFrames = std::move(capture); }
    const CaptureFrames& captureFrames() const { return m_captureFrames; }

    // Where received commands are logged (the executable prints them on stderr).
    void setLogger(std::function<void(const std::string&)> logger) { m_logger = std::move(logger); }

Q_SIGNALS:
    void commandReceived(const QString& type);

private:
    struct Client;
    void onNewConnection();
    void onReadyRead(const std::shared_ptr<Client>& client);
    void handleLine(const std::shared_ptr<Client>& client, std::string_view line);
    void sendReply(const std::shared_ptr<Client>& client, const std::string& bytes, bool dropAfter);
    std::optional<Fault> takeFault(const std::string& command);
    Json runHandler(const std::string& type, const Json& params);
    void installDefaultCommands();

    LiveSet m_set;
    std::vector<LiveSet> m_undo;
    std::vector<LiveSet> m_redo;
    QTcpServer* m_server;
    std::unordered_map<std::string, Handler> m_commands;
    std::map<std::string, Fault> m_faults;
    std::vector<std::shared_ptr<Client>> m_clients;
    std::vector<ReceivedCommand> m_received;
    Json m_healthOverrides = Json::object();
    std::string m_greeting;
    bool m_silent = false;
    int m_holdCount = 0;
    std::vector<std::pair<std::weak_ptr<Client>, std::string>> m_held;
    struct Unreleased {
        std::weak_ptr<Client> client;
        std::string bytes;
        bool dropAfter = false;
    };
    std::vector<Unreleased> m_unreleased;
    int m_serial = 0;
    std::chrono::steady_clock::time_point m_started;
    std::function<void(const std::string&)> m_logger;
    CaptureFrames m_captureFrames;
};

}  // namespace melko::fakelive
