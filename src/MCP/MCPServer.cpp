#include "MCP/MCPServer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>

#include "MCP/LineReader.h"
#include "Platform/AbletonTransport.h"
#include "Support/ErrorText.h"
#include "Support/Log.h"
#include "Support/QueuedWriter.h"
#include "Tools/JobManager.h"
#include "Tools/ToolRegistry.h"

namespace melko {

const char* const MCPServer::defaultProtocolVersion = "2025-03-26";
const char* const MCPServer::instructions =
    "Melko is an Ableton-native mixdown and mastering navigator. Mix analysis results include pre-computed "
    "group_eq_verdict fields \u2014 present these verdicts directly instead of re-checking group EQs yourself.";

// The output lock and the sink; the registry's hook holds it weakly.
struct MCPServer::Output {
    std::mutex lock;
    LineSink sink;

    void write(const std::string& line) {
        std::lock_guard guard(lock);
        sink(line);
    }
};

namespace {

constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;

// The wire form; throws for a string that is not UTF-8, unless `replace` puts
// U+FFFD in its place.
std::string wireText(const Json& message, bool replace = false) {
    return jsonWireText(message, replace ? InvalidUtf8::replace : InvalidUtf8::fail);
}

// A reply's result or error object, serialised outside the output lock.
std::string replyBodyText(const Json& body) {
    try {
        return wireText(body);
    } catch (const Json::exception&) {
        // Bytes that are not UTF-8 (from a tool's text): the client still gets its
        // reply, with U+FFFD in their place, rather than waiting for it forever.
        qCCritical(lcMCP, "MCP: failed to serialize JSON response");
        return wireText(body, true);
    }
}

std::string describe(const std::exception_ptr& error) {
    return errorText(error, "Unknown error");
}

bool holdsNumberBeyondRange(const Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (!value.is_structured()) return false;
    return std::any_of(value.begin(), value.end(), holdsNumberBeyondRange);
}

// A value as a refusal shows it, from the text the client wrote.
std::string shownText(const std::string& written) {
    return written.size() > 40 ? written.substr(0, 37) + "..." : written;
}

// The first \u escape of a surrogate without its partner in `written`, if any.
std::optional<std::string> loneSurrogateIn(const std::string& written) {
    std::string mended = written;
    if (!mendLoneSurrogateEscapes(mended)) return std::nullopt;
    const auto at = std::mismatch(written.begin(), written.end(), mended.begin()).first - written.begin();
    return written.substr(std::size_t(at) - 2, 6);  // the mend changes the four digits after "\u"
}

// Refuses what the client wrote for one argument the tool takes, where the parsed
// value would mislead the handler: half of a character (a name cut in the middle of
// an emoji, which the parser reads as U+FFFD), or an integer parameter's number past
// 64 bits (the parsed double may have rounded into the range, and is shown as the
// client wrote it).
void checkWrittenArgument(const ToolParam* declared, const std::string& key, const std::string& written,
                          bool mayHoldLoneSurrogates) {
    if (mayHoldLoneSurrogates) {
        if (const std::optional<std::string> half = loneSurrogateIn(written))
            throw ToolError::invalidParameter(
                key,
                "holds half of a character (" + *half +
                    ", a UTF-16 surrogate without its other half), so nothing was done. Send the whole character.");
    }
    if (!declared) return;
    if (declared->type == "integer" && ToolRegistry::integerTextOutOfRange(written))
        throw ToolRegistry::outOfRangeError(key, shownText(written));
    const bool integers =
        declared->type == "array" && declared->items && declared->items->value("type", "") == "integer";
    if (!integers) return;
    if (const auto elements = jsonElementTexts(written)) {
        for (const std::string& element : *elements)
            if (ToolRegistry::integerTextOutOfRange(element))
                throw ToolRegistry::outOfRangeError(key, shownText(element));
    }
}

// What the call's arguments are, as the client wrote them: absent (or null) is no
// arguments; anything else that is not an object is refused, as is a number no
// double holds (the parser reads it as an infinity). Read as absent, either would
// run the tool on its defaults: a double-encoded object meant for a dry run would
// do the real thing. An unknown tool is left to the registry to name. `written`:
// the arguments' text as the client wrote it, when it could be found.
Json callArguments(const ToolRegistry& registry, const std::string& tool, const Json& params,
                   const std::optional<std::string>& written) {
    const auto given = params.find("arguments");
    if (given == params.end() || given->is_null() || !registry.tools().count(tool)) return Json::object();
    if (!given->is_object()) {
        std::string sent = given->is_string()    ? "a string"
                           : given->is_array()   ? "an array"
                           : given->is_boolean() ? "a Boolean"
                                                 : "a number";
        if (given->is_string()) {
            const std::optional<Json> inner = parseJson(given->get_ref<const std::string&>());
            if (inner && inner->is_object()) sent = "the JSON text of an object, as a string; send the object itself";
        }
        const std::string shown = holdsNumberBeyondRange(*given) ? "beyond the range of a double-precision number"
                                                                 : ToolRegistry::shownValue(*given);
        throw ToolError::invalidParameter("arguments", "must be an object of " + tool + "'s parameters, got " + sent +
                                                           " (" + shown + "), so nothing was done.");
    }
    const ToolDef& definition = registry.tools().at(tool);
    // Looked for per key only where it can matter: the text is scanned once per key.
    const bool loneSurrogates = written && loneSurrogateIn(*written).has_value();
    for (auto it = given->begin(); it != given->end(); ++it) {
        // A key the tool does not take is the registry's to refuse, by its name.
        if (!ToolRegistry::takesArgument(definition, it.key(), registry.pinnedDAW.has_value())) continue;
        if (holdsNumberBeyondRange(it.value()))
            throw ToolError::invalidParameter(
                it.key(), "holds a number beyond the range of a double-precision number, so nothing was done.");
        const auto declared = std::find_if(definition.parameters.begin(), definition.parameters.end(),
                                           [&](const ToolParam& p) { return p.name == it.key(); });
        const ToolParam* parameter = declared == definition.parameters.end() ? nullptr : &*declared;
        const bool integral = parameter && (parameter->type == "integer" || parameter->type == "array");
        if (!written || (!loneSurrogates && !integral)) continue;
        if (const std::optional<std::string> text = jsonMemberText(*written, it.key()))
            checkWrittenArgument(parameter, it.key(), *text, loneSurrogates);
    }
    return *given;
}

const Json& resourceTable() {
    static const Json table = Json::array({
        {{"uri", "ableton://set/summary"},
         {"name", "Ableton Set Summary"},
         {"description", "Compact Live Set overview for a small MCP client."},
         {"mimeType", "application/json"}},
        {{"uri", "ableton://tracks"},
         {"name", "Ableton Tracks"},
         {"description", "Track, return-track, and master-track summaries."},
         {"mimeType", "application/json"}},
        {{"uri", "ableton://selected-track"},
         {"name", "Ableton Selected Track"},
         {"description", "Details for the currently selected track in Live."},
         {"mimeType", "application/json"}},
    });
    return table;
}

}  // namespace

std::shared_ptr<QueuedWriter> MCPServer::descriptorOutput(int fd) {
    return std::make_shared<QueuedWriter>(
        fd, QueuedWriter::Options{.roomBytes = outputRoomBytes, .onFailure = [](int error) {
                                      qCWarning(lcMCP, "MCP: failed to write to standard output (errno %d)", error);
                                  }});
}

MCPServer::MCPServer(ToolRegistry& registry, std::string version, LineSink output)
    : m_registry(registry), m_version(std::move(version)), m_output(std::make_shared<Output>()) {
    m_output->sink = std::move(output);
    std::weak_ptr<Output> weakOutput = m_output;
    m_registry.onToolsChanged = [weakOutput] {
        if (auto output = weakOutput.lock()) {
            output->write(wireText({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}));
            qCInfo(lcMCP, "MCP: sent tools/list_changed notification");
        }
    };  // The registry is complete by now: the list is made before any client asks for it.
    toolsListText();
}

MCPServer::~MCPServer() = default;

void MCPServer::sendToolsListChanged() {
    writeJSON({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
    qCInfo(lcMCP, "MCP: sent tools/list_changed notification");
}

QCoro::Task<void> MCPServer::run(int inputFd) {
    qCInfo(lcMCP, "MCP server starting on stdio");
    LineReader reader(inputFd, maxLineBytes);
    reader.start();
    for (;;) {
        // Awaited outside the condition: GCC miscompiles a co_await inside one.
        std::optional<LineReader::Line> line = co_await reader.next();
        if (!line) break;
        if (line->overLong) {
            rejectOverLongLine();
            continue;
        }
        if (line->text.empty()) continue;
        co_await handleMessage(std::move(line->text));
        if (m_waitForRoom) co_await m_waitForRoom();
    }
    qCInfo(lcMCP, "MCP server: stdin closed, shutting down");
    // Nobody is left to ask for them: no job outlives the input that started it.
    if (const auto& jobs = m_registry.context().jobManager) jobs->shutdown();
}

void MCPServer::rejectOverLongLine() {
    qCCritical(lcMCP, "MCP: ignoring invalid JSON-RPC message");
}

QCoro::Task<void> MCPServer::handleMessage(std::string line) {
    // A number past a double's range is valid JSON: the message is served (an id
    // goes back as written) and a tool refuses an argument that holds one.
    // A lone surrogate escape is grammatical JSON (clients send a string cut in the
    // middle of an emoji so): it reads as U+FFFD, and the message is served.
    const std::optional<Json> parsed = parseJsonMendingSurrogates(
        line, nullptr, JsonLimits{.maxBytes = maxLineBytes, .maxDepth = maxNestingDepth, .infinityBeyondRange = true});
    if (!parsed || !parsed->is_object() || !parsed->contains("method") || !(*parsed)["method"].is_string()) {
        qCCritical(lcMCP, "MCP: ignoring invalid JSON-RPC message");
        co_return;
    }
    const Json& message = *parsed;
    const std::string method = message["method"].get<std::string>();
    Id id;
    // Taken from the line as written: a parsed number or string may be written
    // back otherwise (1.2345678901234568e+29 for a 30-digit integer).
    if (auto it = message.find("id"); it != message.end()) {
        id = jsonMemberText(line, "id");
        if (!id) id = wireText(*it, true);
    }
    std::optional<Json> params;
    if (auto it = message.find("params"); it != message.end() && it->is_object()) params = *it;

    if (method == "initialize") {
        handleInitialize(id, params);
    } else if (method == "notifications/initialized") {
        qCInfo(lcMCP, "MCP: client initialized");
    } else if (method == "tools/list") {
        handleToolsList(id);
    } else if (method == "tools/call") {
        std::optional<std::string> arguments;
        if (params)
            if (const std::optional<std::string> written = jsonMemberText(line, "params"))
                arguments = jsonMemberText(*written, "arguments");
        co_await handleToolsCall(std::move(id), std::move(params), std::move(arguments));
    } else if (method == "resources/list") {
        handleResourcesList(id);
    } else if (method == "resources/read") {
        co_await handleResourcesRead(std::move(id), std::move(params));
    } else if (method == "ping") {
        writeResult(id, Json::object());
    } else {
        writeError(id, methodNotFound, "Method not found: " + method);
    }
}

void MCPServer::handleInitialize(const Id& id, const std::optional<Json>& params) {
    std::string protocolVersion = defaultProtocolVersion;
    if (params) {
        if (auto it = params->find("protocolVersion"); it != params->end() && it->is_string())
            protocolVersion = it->get<std::string>();
    }
    writeResult(id,
                {{"protocolVersion", protocolVersion},
                 {"capabilities",
                  {{"tools", {{"listChanged", true}}}, {"resources", {{"subscribe", false}, {"listChanged", false}}}}},
                 {"serverInfo", {{"name", "melko"}, {"version", m_version}}},
                 {"instructions", instructions}});
}

void MCPServer::handleToolsList(const Id& id) {
    if (!id) return;  // nothing to answer, nothing else to do
    const std::string& tools = toolsListText();
    // Keys in order: "id", "jsonrpc", "result"; the list goes in as the text it already is.
    std::string line;
    line.reserve(tools.size() + 64);
    line += "{\"id\":";
    line += *id;
    line += ",\"jsonrpc\":\"2.0\",\"result\":{\"tools\":";
    line += tools;
    line += "}}";
    m_output->write(line);
}

const std::string& MCPServer::toolsListText() {
    ToolsListCache& cache = m_toolsList;
    if (!cache.valid || cache.generation != m_registry.tableGeneration() || cache.pin != m_registry.pinnedDAW ||
        cache.categories != m_registry.activeCategories) {
        cache.text = wireText(m_registry.mcpToolDefinitions());
        cache.generation = m_registry.tableGeneration();
        cache.pin = m_registry.pinnedDAW;
        cache.categories = m_registry.activeCategories;
        cache.valid = true;
    }
    return cache.text;
}

void MCPServer::handleResourcesList(const Id& id) {
    writeResult(id, {{"resources", resourceTable()}});
}

QCoro::Task<void> MCPServer::handleToolsCall(Id id, std::optional<Json> params,
                                             std::optional<std::string> writtenArguments) {
    const Json* name = nullptr;
    if (params) {
        if (auto it = params->find("name"); it != params->end() && it->is_string()) name = &*it;
    }
    if (!name) {
        writeError(id, invalidParams, "Missing required parameter: name");
        co_return;
    }
    const std::string toolName = name->get<std::string>();
    std::string text;
    std::exception_ptr failure;
    try {
        Json arguments = callArguments(m_registry, toolName, *params, writtenArguments);
        text = co_await m_registry.execute(toolName, std::move(arguments));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string description = describe(failure);
        qCCritical(lcMCP, "MCP: tool '%s' failed: %s", toolName.c_str(), description.c_str());
        writeResult(id, {{"content", Json::array({{{"type", "text"}, {"text", description}}})}, {"isError", true}});
        co_return;
    }
    writeResult(id, {{"content", Json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", false}});
}

QCoro::Task<void> MCPServer::handleResourcesRead(Id id, std::optional<Json> params) {
    std::optional<std::string> uri;
    if (params) {
        if (auto it = params->find("uri"); it != params->end() && it->is_string()) uri = it->get<std::string>();
    }
    if (!uri) {
        writeError(id, invalidParams, "Missing required parameter: uri");
        co_return;
    }
    std::string text;
    std::exception_ptr failure;
    try {
        text = co_await readResource(*uri);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        writeError(id, invalidParams, describe(failure));
        co_return;
    }
    writeResult(id, {{"contents", Json::array({{{"uri", *uri}, {"mimeType", "application/json"}, {"text", text}}})}});
}

namespace {

Json valueOr(const Json& object, const char* key, Json fallback) {
    if (object.is_object()) {
        if (auto it = object.find(key); it != object.end()) return *it;
    }
    return fallback;
}

QCoro::Task<Json> objectReply(std::shared_ptr<AbletonTransport> client, std::string command) {
    Json reply = co_await client->sendCommand(command);
    if (!reply.is_object()) reply = Json::object();
    co_return reply;
}

}  // namespace

QCoro::Task<std::string> MCPServer::readResource(std::string uri) {
    const std::shared_ptr<AbletonTransport> client = m_registry.context().client;
    if (uri == "ableton://tracks") {
        Json session = co_await objectReply(client, "get_session_info");
        ToolRegistry::enrichSessionVolumes(session);
        co_return prettyJSONString(session);
    }
    if (uri == "ableton://selected-track") {
        Json track = co_await objectReply(client, "get_selected_track");
        ToolRegistry::enrichVolume(track);
        co_return prettyJSONString(track);
    }
    if (uri == "ableton://set/summary") {
        Json session = co_await objectReply(client, "get_session_info");
        ToolRegistry::enrichSessionVolumes(session);
        Json track = co_await objectReply(client, "get_selected_track");
        ToolRegistry::enrichVolume(track);
        Json summary = {
            {"tempo", valueOr(session, "tempo", nullptr)},
            {"signature_numerator", valueOr(session, "signature_numerator", nullptr)},
            {"signature_denominator", valueOr(session, "signature_denominator", nullptr)},
            {"track_count", valueOr(session, "track_count", 0)},
            {"return_track_count", valueOr(session, "return_track_count", 0)},
            {"selected_track",
             {{"name", valueOr(track, "name", nullptr)},
              {"track_type", valueOr(track, "track_type", nullptr)},
              {"track_index", valueOr(track, "track_index", nullptr)},
              {"volume_db", valueOr(track, "volume_db", nullptr)},
              {"device_count", valueOr(track, "device_count", 0)}}},
        };
        // The file path is a bonus: a failure leaves it out.
        std::optional<Json> file;
        try {
            file = co_await client->sendCommand("get_song_file_path");
        } catch (...) {
        }
        if (file && file->is_object()) {
            if (auto path = file->find("file_path");
                path != file->end() && path->is_string() && !path->get_ref<const std::string&>().empty())
                summary["file_path"] = *path;
        }
        co_return prettyJSONString(summary);
    }
    throw ResourceError(404, "Unknown resource: " + uri);
}

std::string MCPServer::prettyJSONString(const Json& payload) {
    if (!payload.is_object()) throw ResourceError(500, "Invalid JSON resource payload");
    try {
        return payload.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw ResourceError(500, "Could not encode resource payload");
    }
}

void MCPServer::writeResult(const Id& id, const Json& result) {
    if (!id) return;
    const std::string body = replyBodyText(result);
    // The keys in the wire form's sorted order: "id", "jsonrpc", "result".
    m_output->write("{\"id\":" + *id + ",\"jsonrpc\":\"2.0\",\"result\":" + body + "}");
}

void MCPServer::writeError(const Id& id, int code, const std::string& message) {
    if (!id) return;
    const std::string body = replyBodyText({{"code", code}, {"message", message}});
    // "error", "id", "jsonrpc".
    m_output->write("{\"error\":" + body + ",\"id\":" + *id + ",\"jsonrpc\":\"2.0\"}");
}

void MCPServer::writeJSON(const Json& message) {
    std::string text;
    try {
        text = wireText(message);  // serialised outside the lock
    } catch (const Json::exception&) {
        // Bytes that are not UTF-8 (from a tool's text): the client still gets its
        // reply, with U+FFFD in their place, rather than waiting for it forever.
        qCCritical(lcMCP, "MCP: failed to serialize JSON response");
        text = wireText(message, true);
    }
    m_output->write(text);
}

}  // namespace melko
