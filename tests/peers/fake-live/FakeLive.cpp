#include "FakeLive.h"

#include <algorithm>
#include <functional>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "Support/LineSplitter.h"

namespace melko::fakelive {

CommandError::CommandError(std::string code_, std::string message_, std::optional<std::string> guidance_,
                           bool recoverable_)
    : std::runtime_error(message_),
      code(std::move(code_)),
      message(std::move(message_)),
      guidance(std::move(guidance_)),
      recoverable(recoverable_) {}

struct FakeLive::Client {
    QPointer<QTcpSocket> socket;
    LineSplitter framer{{64 * 1024 * 1024, LineSplitter::LineEnds::lineFeed, LineSplitter::OverLong::dropBuffered}};
    int serial = 0;
};

namespace {

long long intParam(const Json& params, const char* key, long long fallback) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end()) {
            if (auto value = jsonToInt(*it)) return *value;
            throw CommandError("INVALID_PARAMETER", std::string(key) + " must be an integer");
        }
    }
    return fallback;
}

long long requireInt(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    return intParam(params, key, 0);
}

std::string stringParam(const Json& params, const char* key, const std::string& fallback) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end()) {
            if (!it->is_string()) throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a string");
            return it->get<std::string>();
        }
    }
    return fallback;
}

double requireDouble(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key))
        throw CommandError("MISSING_PARAMETER", std::string("Missing parameter: ") + key);
    if (auto value = jsonToDouble(params.at(key))) return *value;
    throw CommandError("INVALID_PARAMETER", std::string(key) + " must be a number");
}

LiveTrack& addressedTrack(FakeLive& live, const Json& params) {
    const std::string type = stringParam(params, "track_type", "track");
    const long long index = type == "master" ? 0 : requireInt(params, "track_index");
    LiveTrack* track = live.set().track(type, index);
    if (!track)
        throw CommandError("INVALID_TRACK_INDEX", "Track index " + std::to_string(index) + " out of range",
                           "Call get_session_info to list the tracks");
    return *track;
}

Json createTrack(FakeLive& live, const Json& params, const char* kind) {
    auto& tracks = live.set().tracks;
    long long index = intParam(params, "index", -1);
    if (index < 0 || index > static_cast<long long>(tracks.size())) index = static_cast<long long>(tracks.size());
    const std::string name = std::to_string(tracks.size() + 1) + (std::string(kind) == "midi" ? "-MIDI" : "-Audio");
    tracks.insert(tracks.begin() + index, LiveTrack{name, kind});
    return {{"index", index}, {"name", name}};
}

}  // namespace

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
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeLive::port() const {
    return m_server->serverPort();
}

QString FakeLive::errorString() const {
    return m_server->errorString();
}

void FakeLive::close() {
    m_server->close();
    dropConnections();
}

void FakeLive::dropConnections() {
    auto clients = std::move(m_clients);
    m_clients.clear();
    for (auto& client : clients) {
        if (client->socket) {
            client->socket->disconnect(this);
            client->socket->close();
            client->socket->deleteLater();
        }
    }
}

int FakeLive::connectionCount() const {
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), [](const auto& c) {
        return c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakeLive::addCommand(const std::string& name, Handler handler) {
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

void FakeLive::holdReplies(int count) {
    m_holdCount = count;
    m_held.clear();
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
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->serial = ++m_serial;
        m_clients.push_back(client);
        std::weak_ptr<Client> weak = client;
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto c = weak.lock()) onReadyRead(c);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            auto c = weak.lock();
            if (!c) return;
            std::erase(m_clients, c);
            if (c->socket) c->socket->deleteLater();
        });
        if (!m_greeting.empty()) socket->write(m_greeting.data(), static_cast<qint64>(m_greeting.size()));
    }
}

void FakeLive::onReadyRead(const std::shared_ptr<Client>& client) {
    char chunk[65536];
    while (client->socket && client->socket->bytesAvailable() > 0) {
        const qint64 n = client->socket->read(chunk, sizeof chunk);
        if (n <= 0) break;
        client->framer.feed(std::string_view(chunk, static_cast<std::size_t>(n)),
                            [&](std::string_view line) { handleLine(client, line); });
    }
}

std::optional<Fault> FakeLive::takeFault(const std::string& command) {
    for (const std::string& key : {command, std::string("*")}) {
        auto it = m_faults.find(key);
        if (it == m_faults.end()) continue;
        Fault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

Json FakeLive::runHandler(const std::string& type, const Json& params) {
    const auto it = m_commands.find(type);
    if (it == m_commands.end())
        throw CommandError("UNKNOWN_COMMAND", "Unknown command: " + type, "Update the Melko Remote Script");
    Json result = it->second(*this, params);
    return result.is_null() ? Json::object() : result;
}

void FakeLive::handleLine(const std::shared_ptr<Client>& client, std::string_view line) {
    if (line.empty()) return;
    std::string parseError;
    auto request = parseJson(line, &parseError);
    if (!request || !request->is_object() || !request->contains("type") || !(*request)["type"].is_string()) {
        if (m_logger) m_logger("invalid request: " + parseError);
        if (m_silent) return;
        const Json reply = {{"status", "error"}, {"code", "INVALID_REQUEST"}, {"message", "Invalid request"}};
        sendReply(client, jsonWireText(reply) + "\n", false);
        return;
    }
    ReceivedCommand received;
    received.type = (*request)["type"].get<std::string>();
    if (auto id = request->find("id"); id != request->end() && id->is_string()) received.id = id->get<std::string>();
    if (auto params = request->find("params"); params != request->end()) received.params = *params;
    received.connection = client->serial;
    m_received.push_back(received);
    if (m_logger) {
        m_logger("received " + received.type + (received.params ? " " + jsonCompactText(*received.params) : "") +
                 " (id " + received.id + ", connection " + std::to_string(received.connection) + ")");
    }
    Q_EMIT commandReceived(QString::fromStdString(received.type));
    if (m_silent) return;

    const auto fault = takeFault(received.type);
    Json reply = Json::object();
    const std::string replyId = fault && fault->replyId ? *fault->replyId : received.id;
    if (!replyId.empty()) reply["id"] = replyId;
    if (fault && fault->reply) {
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
            reply["status"] = "success";
            reply["result"] = runHandler(received.type, received.params.value_or(Json::object()));
        } catch (const CommandError& e) {
            reply.erase("result");
            reply["status"] = "error";
            reply["code"] = e.code;
            reply["message"] = e.message;
            if (e.guidance) reply["guidance"] = *e.guidance;
            reply["recoverable"] = e.recoverable;
        } catch (const std::exception& e) {
            reply.erase("result");
            reply["status"] = "error";
            reply["code"] = "INTERNAL_ERROR";
            reply["message"] = e.what();
        }
    }

    std::string bytes = jsonWireText(reply) + "\n";
    bool dropAfter = false;
    if (fault) {
        if (fault->noReply) return;
        if (fault->dropBeforeReply) {
            bytes.clear();
            dropAfter = true;
        }
        if (fault->rawLine) bytes = fault->rawBeforeReply ? *fault->rawLine + bytes : *fault->rawLine;
        dropAfter = dropAfter || fault->dropAfterReply;
    }
    if (fault && fault->delay.count() > 0) {
        std::weak_ptr<Client> weak = client;
        QTimer::singleShot(fault->delay, this, [this, weak, bytes, dropAfter] {
            if (auto c = weak.lock()) sendReply(c, bytes, dropAfter);
        });
        return;
    }
    sendReply(client, bytes, dropAfter);
}

void FakeLive::sendReply(const std::shared_ptr<Client>& client, const std::string& bytes, bool dropAfter) {
    if (m_holdCount > 0 && !bytes.empty() && !dropAfter) {
        m_held.emplace_back(client, bytes);
        if (static_cast<int>(m_held.size()) < m_holdCount) return;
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
        client->socket->disconnectFromHost();
    }
}

void FakeLive::installDefaultCommands() {
    addCommand("health_check", [](FakeLive& live, const Json&) {
        const double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - live.m_started).count();
        Json status = {
            {"healthy", true},           {"protocol_version", 2},       {"port", live.port()},
            {"uptime_seconds", uptime},  {"server_thread_alive", true}, {"client_count", live.connectionCount()},
            {"last_heartbeat_age", 0.1}, {"version", "fake-live 1.0"}};
        for (const auto& [key, value] : live.m_healthOverrides.items()) {
            if (value.is_null()) status.erase(key);
            else status[key] = value;
        }
        return status;
    });
    addCommand("echo", [](FakeLive&, const Json& params) { return Json{{"params", params}}; });
    addCommand("get_session_info", [](FakeLive& live, const Json&) {
        const LiveSet& set = live.set();
        Json tracks = Json::array();
        for (std::size_t i = 0; i < set.tracks.size(); ++i)
            tracks.push_back({{"index", i},
                              {"name", set.tracks[i].name},
                              {"type", set.tracks[i].type},
                              {"raw_fader", set.tracks[i].volume},
                              {"mute", set.tracks[i].mute}});
        Json returns = Json::array();
        for (std::size_t i = 0; i < set.returnTracks.size(); ++i)
            returns.push_back(
                {{"index", i}, {"name", set.returnTracks[i].name}, {"raw_fader", set.returnTracks[i].volume}});
        return Json{{"tempo", set.tempo},
                    {"signature_numerator", set.signatureNumerator},
                    {"signature_denominator", set.signatureDenominator},
                    {"is_playing", set.playing},
                    {"track_count", set.tracks.size()},
                    {"return_track_count", set.returnTracks.size()},
                    {"tracks", tracks},
                    {"return_tracks", returns},
                    {"master_track",
                     {{"name", set.master.name}, {"volume", set.master.volume}, {"raw_fader", set.master.volume}}}};
    });
    // Every track's devices, numbered from 0 per list like the remote script; a
    // device is the analyzer when its name says so.
    addCommand("get_all_track_devices", [](FakeLive& live, const Json&) {
        auto entry = [](const LiveTrack& track, long long index, const char* type) {
            Json devices = Json::array();
            bool hasMelko = false;
            for (const auto& d : track.devices) {
                const bool melko = d.name.find("Melko") != std::string::npos;
                hasMelko = hasMelko || melko;
                devices.push_back({{"name", d.name}, {"class_name", d.className}, {"is_melko", melko}});
            }
            return Json{{"track_index", index},
                        {"track_type", type},
                        {"track_name", track.name},
                        {"devices", devices},
                        {"has_melko", hasMelko}};
        };
        const LiveSet& set = live.set();
        Json tracks = Json::array();
        for (std::size_t i = 0; i < set.tracks.size(); ++i)
            tracks.push_back(entry(set.tracks[i], static_cast<long long>(i), "track"));
        Json returns = Json::array();
        for (std::size_t i = 0; i < set.returnTracks.size(); ++i)
            returns.push_back(entry(set.returnTracks[i], static_cast<long long>(i), "return"));
        const Json master = entry(set.master, 0, "master");
        return Json{{"tracks", tracks}, {"return_tracks", returns}, {"master", master}};
    });
    addCommand("get_track_info", [](FakeLive& live, const Json& params) {
        const std::string type = stringParam(params, "track_type", "track");
        const long long index = type == "master" ? 0 : requireInt(params, "track_index");
        return LiveSet::trackJson(addressedTrack(live, params), index);
    });
    addCommand("create_midi_track",
               [](FakeLive& live, const Json& params) { return createTrack(live, params, "midi"); });
    addCommand("create_audio_track",
               [](FakeLive& live, const Json& params) { return createTrack(live, params, "audio"); });
    addCommand("delete_track", [](FakeLive& live, const Json& params) {
        const long long index = requireInt(params, "track_index");
        auto& tracks = live.set().tracks;
        if (index < 0 || index >= static_cast<long long>(tracks.size()))
            throw CommandError("INVALID_TRACK_INDEX", "Track index " + std::to_string(index) + " out of range");
        const std::string name = tracks[static_cast<std::size_t>(index)].name;
        tracks.erase(tracks.begin() + index);
        return Json{{"deleted", true}, {"index", index}, {"name", name}};
    });
    addCommand("set_track_name", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        track.name = stringParam(params, "name", track.name);
        return Json{{"name", track.name}};
    });
    addCommand("set_track_volume", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        track.volume = std::clamp(requireDouble(params, "volume"), 0.0, 1.0);
        return Json{{"volume", track.volume}};
    });
    addCommand("set_tempo", [](FakeLive& live, const Json& params) {
        const double tempo = requireDouble(params, "tempo");
        if (tempo < 20 || tempo > 999) throw CommandError("INVALID_PARAMETER", "Tempo must be between 20 and 999");
        live.set().tempo = tempo;
        return Json{{"tempo", tempo}};
    });
    // The selected track: the first regular track (the master when there is none),
    // numbered from 1 as the remote script reports it.
    addCommand("get_selected_track", [](FakeLive& live, const Json&) {
        const LiveSet& set = live.set();
        const bool master = set.tracks.empty();
        const LiveTrack& track = master ? set.master : set.tracks.front();
        return Json{{"name", track.name},
                    {"track_type", master ? "master" : "track"},
                    {"track_index", master ? 0 : 1},
                    {"raw_fader", track.volume},
                    {"device_count", track.devices.size()}};
    });
    addCommand("get_song_file_path", [](FakeLive& live, const Json&) {
        return Json{{"file_path", live.set().filePath}};
    });
    addCommand("inspect_objects", [](FakeLive&, const Json&) {
        return Json{{"Track", Json::array({"arm", "devices", "mute", "name", "solo"})},
                    {"ClipSlot", Json::array({"clip", "create_clip", "fire", "has_clip"})}};
    });
    addCommand("get_track_devices", [](FakeLive& live, const Json& params) {
        const LiveTrack& track = addressedTrack(live, params);
        Json devices = Json::array();
        for (std::size_t i = 0; i < track.devices.size(); ++i) {
            const auto& d = track.devices[i];
            devices.push_back({{"index", i}, {"name", d.name}, {"class_name", d.className}, {"type", d.type}});
        }
        return Json{{"devices", devices}, {"device_count", track.devices.size()}};
    });
    // Every loadable item under one browser category, flattened in browser order.
    addCommand("get_category_all_items", [](FakeLive& live, const Json& params) {
        static const std::map<std::string, std::string> folders = {{"instruments", "Instruments"},
                                                                   {"audio_effects", "Audio Effects"},
                                                                   {"midi_effects", "MIDI Effects"},
                                                                   {"plugins", "Plug-ins"}};
        const std::string category = stringParam(params, "category", "");
        auto folder = folders.find(category);
        if (folder == folders.end()) throw CommandError("INVALID_CATEGORY", "Unknown browser category: " + category);
        Json items = Json::array();
        std::function<void(const BrowserNode&)> walk = [&](const BrowserNode& node) {
            if (!node.isFolder) {
                items.push_back(
                    {{"name", node.name}, {"uri", node.uri}, {"is_loadable", node.isLoadable}, {"is_folder", false}});
            }
            for (const auto& child : node.children) walk(child);
        };
        for (const auto& top : live.set().browser) {
            if (top.name == folder->second) walk(top);
        }
        return Json{{"category", category}, {"items", items}};
    });
    // Loads the browser item with that uri onto the track as its last device.
    addCommand("load_device_to_track", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        const std::string uri = stringParam(params, "item_uri", "");
        const BrowserNode* found = nullptr;
        std::string category;
        std::function<void(const BrowserNode&, const std::string&)> walk = [&](const BrowserNode& node,
                                                                               const std::string& top) {
            if (!found && node.uri == uri && node.isLoadable && !node.isFolder) {
                found = &node;
                category = top;
            }
            for (const auto& child : node.children) walk(child, top);
        };
        for (const auto& top : live.set().browser) walk(top, top.name);
        if (!found) throw CommandError("ITEM_NOT_FOUND", "No loadable browser item at " + uri);
        const std::string type = category == "Instruments"    ? "instrument"
                                 : category == "MIDI Effects" ? "midi_effect"
                                                              : "audio_effect";
        track.devices.push_back(LiveDevice{found->name, found->name, type, {}});
        return Json{{"loaded", true}, {"device_name", found->name}, {"device_count", track.devices.size()}};
    });
    addCommand("get_browser_tree", [](FakeLive& live, const Json&) {
        Json categories = Json::array();
        for (const auto& node : live.set().browser) categories.push_back(LiveSet::browserJson(node));
        return Json{{"categories", categories}};
    });
}

}  // namespace melko::fakelive
