/*
 * Plays the remote script's side of a line-based JSON protocol on a localhost TCP port, with
 * faults that tests can inject. Bytes from a socket are split into lines, and each line is parsed,
 * recorded, matched with a fault and, unless the fault supplies the answer, run by the handler
 * registered under its type. Answers leave through one send routine, which can hold them back and
 * reverse their order. Commands that change the set keep a copy of it from before, which undo and
 * redo swap in. Everything runs from the object's event loop, so nothing is locked.
 */
#include "FakeLive.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include <QMetaMethod>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "CommandSupport.h"
#include "Support/LineSplitter.h"

namespace melko::fakelive {

CommandError::CommandError(std::string code_, std::string message_, std::optional<std::string> guidance_,
                           bool recoverable_)
    : std::runtime_error(message_),
      code(std::move(code_)),
      message(std::move(message_)),
      guidance(std::move(guidance_)),
      recoverable(recoverable_) {}

// State of one connection. The list of clients owns it, while callbacks and postponed replies hold
// it weakly, so a reply for a connection that has gone is dropped instead of written. The socket
// pointer clears itself when Qt deletes the socket.
struct FakeLive::Client {
    QPointer<QTcpSocket> socket;
    LineSplitter framer{{64 * 1024 * 1024, LineSplitter::LineEnds::lineFeed, LineSplitter::OverLong::dropBuffered}};
    int serial = 0;
};

FakeLive::FakeLive(LiveSet set, QObject* parent)
    : QObject(parent),
      m_set(std::move(set)),
      m_server(new QTcpServer(this)),
      m_started(std::chrono::steady_clock::now()) {
    QObject::connect(m_server, &QTcpServer::newConnection, this, &FakeLive::onNewConnection);
    installDefaultCommands();
}

FakeLive::~FakeLive() {
    close();
}

bool FakeLive::listen(quint16 port) {
    // Reachable from this machine only. With port 0 the system picks a free port, which port()
    // then reports.
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeLive::port() const {
    return m_server->serverPort();
}

QString FakeLive::errorString() const {
    return m_server->errorString();
}

void FakeLive::close() {
    // Stops listening first, so no new client can arrive while the present ones are dropped.
    m_server->close();
    dropConnections();
}

void FakeLive::dropConnections() {
    // Taken out of the member first, so the loop walks a list that nothing else can alter.
    auto clients = std::move(m_clients);
    m_clients.clear();
    for (auto& client : clients) {
        if (client->socket) {
            // Without this, close() would emit disconnected and run the handler from
            // onNewConnection in the middle of this loop.
            client->socket->disconnect(this);
            client->socket->close();
            client->socket->deleteLater();
        }
    }
}

int FakeLive::connectionCount() const {
    // Sockets that are still closing stay in the list until they report disconnected, so the state
    // is checked as well.
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), [](const auto& c) {
        return c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakeLive::addCommand(const std::string& name, Handler handler) {
    // A second registration under the same name replaces the first, which lets a test override a
    // built-in command.
    m_commands[name] = std::move(handler);
}

bool FakeLive::hasCommand(const std::string& name) const {
    return m_commands.contains(name);
}

void FakeLive::setFault(const std::string& command, Fault fault) {
    m_faults[command] = std::move(fault);
}

void FakeLive::clearFaults() {
    m_faults.clear();
}

// Starts collecting replies until `count` of them are waiting, at which point sendReply writes
// them in reverse order. Replies still held from an earlier call are discarded.
void FakeLive::holdReplies(int count) {
    m_holdCount = count;
    m_held.clear();
}

int FakeLive::releaseHeld() {
    // Emptied before sending, so each reply goes out at most once. The number returned includes
    // replies whose client has since disconnected.
    auto waiting = std::exchange(m_unreleased, {});
    for (auto& reply : waiting)
        if (auto c = reply.client.lock()) sendReply(c, reply.bytes, reply.dropAfter);
    return static_cast<int>(waiting.size());
}

void FakeLive::setHealthOverrides(Json overrides) {
    m_healthOverrides = std::move(overrides);
}

void FakeLive::setGreeting(std::string bytes) {
    m_greeting = std::move(bytes);
}

void FakeLive::setSilent(bool silent) {
    m_silent = silent;
}

int FakeLive::receivedCount(const std::string& type) const {
    return static_cast<int>(
        std::count_if(m_received.begin(), m_received.end(), [&](const auto& r) { return r.type == type; }));
}

void FakeLive::onNewConnection() {
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->serial = ++m_serial;
        m_clients.push_back(client);
        // The callbacks capture a weak pointer, so a signal that arrives after the client has left
        // the list does nothing.
        std::weak_ptr<Client> weak = client;
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto c = weak.lock()) onReadyRead(c);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            auto c = weak.lock();
            if (!c) return;
            // The local shared pointer keeps the client alive past its removal from the list, so
            // its socket can still be reached below. Deletion is deferred because the socket is
            // still emitting this signal.
            std::erase(m_clients, c);
            if (c->socket) c->socket->deleteLater();
        });
        if (!m_greeting.empty()) socket->write(m_greeting.data(), static_cast<qint64>(m_greeting.size()));
    }
}

void FakeLive::onReadyRead(const std::shared_ptr<Client>& client) {
    char chunk[65536];
    // The socket is checked on each round, since handling a line may have closed it.
    while (client->socket && client->socket->bytesAvailable() > 0) {
        const qint64 n = client->socket->read(chunk, sizeof chunk);
        if (n <= 0) break;
        // A chunk may hold several lines or only part of one. The framer keeps an unfinished line
        // for the next read and calls back once for each complete one.
        client->framer.feed(std::string_view(chunk, static_cast<std::size_t>(n)),
                            [&](std::string_view line) { handleLine(client, line); });
    }
}

// Finds the fault for a command and uses up one of its turns. One set under the command's own name
// wins over one under "*", and only the one returned is counted down.
std::optional<Fault> FakeLive::takeFault(const std::string& command) {
    if (m_faults.empty()) return std::nullopt;
    for (const std::string_view key : {std::string_view(command), std::string_view("*")}) {
        auto it = m_faults.find(std::string(key));
        if (it == m_faults.end()) continue;
        // Copied because the entry may be erased on the next line. With times 2 the first request
        // leaves 1 and the second reaches 0 and removes it; a count that starts at 0 or below
        // stays until replaced or cleared.
        Fault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void FakeLive::addChangingCommand(const std::string& name, Handler handler,
                                  std::function<bool(const Json& params)> changes) {
    addCommand(name, [handler = std::move(handler), changes = std::move(changes)](FakeLive& live, const Json& params) {
        // Requests that only read must not add an undo step or clear the redo history. Without a
        // `changes` test, each call counts as a change.
        if (changes && !changes(params)) return handler(live, params);
        // The copy is taken before the handler runs but stored only after it returns, so a command
        // that throws adds no step to the history.
        LiveSet before = live.m_set;
        Json result = handler(live, params);
        // Live keeps a long but finite history.
        constexpr std::size_t depth = 100;
        // The oldest step goes first: the 101st change discards the state from before the 1st.
        if (live.m_undo.size() == depth) live.m_undo.erase(live.m_undo.begin());
        live.m_undo.push_back(std::move(before));
        // A new change makes the undone states unreachable, since they followed from a set that no
        // longer exists.
        live.m_redo.clear();
        return result;
    });
}

// Swaps whole sets: the present one moves to the redo list and the newest saved one takes its
// place. References into the set taken before the call must not be used after it. With nothing to
// undo it changes nothing and returns false.
bool FakeLive::undo() {
    if (m_undo.empty()) return false;
    m_redo.push_back(std::move(m_set));
    m_set = std::move(m_undo.back());
    m_undo.pop_back();
    return true;
}

bool FakeLive::redo() {
    if (m_redo.empty()) return false;
    m_undo.push_back(std::move(m_set));
    m_set = std::move(m_redo.back());
    m_redo.pop_back();
    return true;
}

// Throws for an unknown name, which handleLine turns into an error reply. A handler with nothing
// to report may return null, and the client then gets an empty object as its result.
Json FakeLive::runHandler(const std::string& type, const Json& params) {
    const auto it = m_commands.find(type);
    if (it == m_commands.end())
        throw CommandError("UNKNOWN_COMMAND", "Unknown command: " + type, "Update the Melko Remote Script");
    Json result = it->second(*this, params);
    return result.is_null() ? Json::object() : result;
}

// Order matters here: a request is recorded, logged and signalled before silence or faults apply,
// so a test can see that a command arrived even when it gets no answer.
void FakeLive::handleLine(const std::shared_ptr<Client>& client, std::string_view line) {
    if (line.empty()) return;
    std::string parseError;
    auto request = parseJson(line, &parseError);
    // The object test must come first, as the key lookups after it assume an object.
    if (!request || !request->is_object() || !request->contains("type") || !(*request)["type"].is_string()) {
        if (m_logger) m_logger("invalid request: " + parseError);
        if (m_silent) return;
        const Json reply = {{"status", "error"}, {"code", "INVALID_REQUEST"}, {"message", "Invalid request"}};
        sendReply(client, jsonWireText(reply) + "\n", false);
        return;
    }
    ReceivedCommand received;
    received.type = (*request)["type"].get<std::string>();
    // An id that is not a string is treated as absent, and the reply then carries none.
    if (auto id = request->find("id"); id != request->end() && id->is_string()) received.id = id->get<std::string>();
    if (auto params = request->find("params"); params != request->end()) received.params = std::move(*params);
    received.connection = client->serial;
    m_received.push_back(received);
    if (m_logger) {
        m_logger("received " + received.type + (received.params ? " " + jsonCompactText(*received.params) : "") +
                 " (id " + received.id + ", connection " + std::to_string(received.connection) + ")");
    }
    // Skips building the QString when nobody listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&FakeLive::commandReceived)))
        Q_EMIT commandReceived(QString::fromStdString(received.type));
    if (m_silent) return;

    const auto fault = takeFault(received.type);
    Json reply = Json::object();
    std::optional<Json> result;  // a handler's answer, when it gave one
    // A fault can answer under another id: with replyId "7", a request sent as "3" is answered as
    // "7".
    const std::string replyId = fault && fault->replyId ? *fault->replyId : received.id;
    if (!replyId.empty()) reply["id"] = replyId;
    if (fault && fault->reply) {
        // Replaces the whole reply, and the id is added only if the given one has none. The
        // handler does not run for this or for an injected error, so the set stays as it was.
        reply = *fault->reply;
        if (!reply.contains("id") && !replyId.empty()) reply["id"] = replyId;
    } else if (fault && fault->error) {
        reply["status"] = "error";
        reply["code"] = fault->error->code;
        reply["message"] = fault->error->message;
        if (fault->error->guidance) reply["guidance"] = *fault->error->guidance;
        reply["recoverable"] = fault->error->recoverable;
    } else {
        try {
            // Handlers take params by reference, so a request without any gets this shared empty
            // object.
            static const Json none = Json::object();
            result = runHandler(received.type, received.params ? *received.params : none);
        } catch (const CommandError& e) {
            reply["status"] = "error";
            reply["code"] = e.code;
            reply["message"] = e.message;
            if (e.guidance) reply["guidance"] = *e.guidance;
            reply["recoverable"] = e.recoverable;
        } catch (const std::exception& e) {
            reply["status"] = "error";
            reply["code"] = "INTERNAL_ERROR";
            reply["message"] = e.what();
        }
    }

    std::string bytes;
    if (result) {
        // A success, written as it goes out (keys in order: "id", "result", "status").
        JsonWireWriter out(bytes);
        out.raw('{');
        if (!replyId.empty()) {
            out.raw("\"id\":");
            out.string(replyId);
            out.raw(',');
        }
        out.raw("\"result\":");
        out.value(*result);
        out.raw(",\"status\":\"success\"}\n");
    } else {
        bytes = jsonWireText(reply) + "\n";
    }
    bool dropAfter = false;
    if (fault) {
        // The handler has already run by now, so the command takes effect although the client
        // hears nothing.
        if (fault->noReply) return;
        if (fault->dropBeforeReply) {
            bytes.clear();
            dropAfter = true;
        }
        // The raw line is sent as given, with no line feed added. It goes in front of the normal
        // reply or replaces it, and since it is applied after dropBeforeReply it is still sent
        // before that drop.
        if (fault->rawLine) bytes = fault->rawBeforeReply ? *fault->rawLine + bytes : *fault->rawLine;
        dropAfter = dropAfter || fault->dropAfterReply;
    }
    // Tested before the delay, so a fault with both set waits for releaseHeld and its delay is
    // ignored.
    if (fault && fault->untilReleased) {
        m_unreleased.push_back({client, bytes, dropAfter});
        return;
    }
    if (fault && fault->delay.count() > 0) {
        // Held weakly, because the client may disconnect before the timer fires.
        std::weak_ptr<Client> weak = client;
        QTimer::singleShot(fault->delay, this, [this, weak, bytes, dropAfter] {
            if (auto c = weak.lock()) sendReply(c, bytes, dropAfter);
        });
        return;
    }
    sendReply(client, bytes, dropAfter);
}

void FakeLive::sendReply(const std::shared_ptr<Client>& client, const std::string& bytes, bool dropAfter) {
    // Only ordinary replies are held. One with no bytes, or one that ends the connection, goes
    // straight through and does not count towards the number awaited.
    if (m_holdCount > 0 && !bytes.empty() && !dropAfter) {
        m_held.emplace_back(client, bytes);
        if (static_cast<int>(m_held.size()) < m_holdCount) return;
        // With a count of 3, replies A, B and C go out as C, B, A once C arrives. The count
        // returns to 0 first, so later replies are sent at once.
        auto held = std::move(m_held);
        m_held.clear();
        m_holdCount = 0;
        std::reverse(held.begin(), held.end());
        for (auto& [weak, text] : held)
            if (auto c = weak.lock(); c && c->socket) c->socket->write(text.data(), static_cast<qint64>(text.size()));
        return;
    }
    if (!client->socket) return;
    if (!bytes.empty()) client->socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (dropAfter) {
        client->socket->flush();
        // Closes only after the bytes still waiting have been written, unlike an abort, so a reply
        // sent just before the drop is not cut off.
        client->socket->disconnectFromHost();
    }
}

// The protocol's own commands here; the Live Set's in commands/<Family>.cpp.
void FakeLive::installDefaultCommands() {
    addCommand("health_check", [](FakeLive& live, const Json&) {
        const double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - live.m_started).count();
        Json status = {
            {"healthy", true},           {"protocol_version", 2},       {"port", live.port()},
            {"uptime_seconds", uptime},  {"server_thread_alive", true}, {"client_count", live.connectionCount()},
            {"last_heartbeat_age", 0.1}, {"version", "fake-live 1.0"}};
        // A null override removes the field, and any other value replaces it or adds a new one.
        // Applied on each request, so overrides set later still take effect.
        for (const auto& [key, value] : live.m_healthOverrides.items()) {
            if (value.is_null()) status.erase(key);
            else status[key] = value;
        }
        return status;
    });
    // Returns the params unchanged under "params", so a client can check that its data survives
    // the round trip.
    addCommand("echo", [](FakeLive&, const Json& params) {
        Json result = Json::object();
        result["params"] = params;
        return result;
    });
    installCommandFamilies(*this);
}

}  // namespace melko::fakelive
