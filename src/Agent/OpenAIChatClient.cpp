/*
 * Turns a chat request into a chat-completions POST and its streamed reply into events.
 * createMessageStream drives it: the local-service check, then buildRequest, which calls the
 * translate functions for the JSON body, then the options that MessageStream::open consumes. From
 * there the decoder works line by line, passing each line to a translator that carries state from
 * one to the next. A status other than 200 becomes an error through validateResponse, a failure
 * inside the stream through the decoder.
 */
#include "Agent/OpenAIChatClient.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include "Agent/StreamTranslatorState.h"
#include "Networking/LoopbackService.h"
#include "Support/Clock.h"
#include "Support/Json.h"

namespace melko {

Q_LOGGING_CATEGORY(lcOpenAIChatClient, "app.melko.OpenAIChatClient")

namespace {

class OpenAIDecoder : public StreamDecoder {
public:
    explicit OpenAIDecoder(std::string model) : m_translator(std::move(model)) {}

    // Events the translator produced from the failing line stay in `out`: MessageStream queues
    // them ahead of the error event, so the consumer still gets them.
    std::exception_ptr consumeLine(std::string_view line, std::vector<StreamEvent>& out) override {
        m_translator.processLine(line, out);
        if (m_translator.providerError())
            return std::make_exception_ptr(OpenAIChatError::streamingError(*m_translator.providerError()));
        return nullptr;
    }

    std::exception_ptr finish(std::vector<StreamEvent>& out) override {
        // The translator finishes first, as the check below reads the state this call leaves
        // behind.
        m_translator.finish(out);
        // A reply cut short must not read as a finished answer.
        if (m_translator.messageStopped()) return nullptr;
        return std::make_exception_ptr(
            OpenAIChatError::streamingError("The reply ended before it was complete. Please try again."));
    }

    std::exception_ptr streamingError(const std::string& text) override {
        return std::make_exception_ptr(OpenAIChatError::streamingError(text));
    }

private:
    StreamTranslatorState m_translator;
};

// What a schema's dictionary form leaves out: empty "enum" lists and "required".
Json schemaParameters(const Json& schema) {
    // A tool without an input schema arrives here as null and gets an empty object for its
    // parameters.
    if (!schema.is_object()) return Json::object();
    Json out = schema;
    if (auto required = out.find("required"); required != out.end() && required->is_array() && required->empty())
        out.erase(required);
    if (auto properties = out.find("properties"); properties != out.end() && properties->is_object()) {
        // Looks at direct properties and no deeper: an empty "enum" inside a nested object or an
        // array's items stays. Erasing from `property` leaves the map being walked untouched, so
        // the loop stays valid.
        for (auto& [name, property] : properties->items()) {
            (void)name;
            if (!property.is_object()) continue;
            auto values = property.find("enum");
            if (values != property.end() && values->is_array() && values->empty()) property.erase(values);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<StreamDecoder> makeOpenAIStreamDecoder(std::string model) {
    return std::make_unique<OpenAIDecoder>(std::move(model));
}

OpenAIChatClient::OpenAIChatClient(QUrl baseURL, std::string apiKey, QNetworkAccessManager* session,
                                   std::map<std::string, std::string> additionalHeaders, QObject* parent)
    : ChatAPIClient(parent),
      m_baseURL(std::move(baseURL)),
      m_apiKey(std::move(apiKey)),
      m_session(session),
      m_additionalHeaders(std::move(additionalHeaders)) {}

Json OpenAIChatClient::translateMessages(const std::optional<std::vector<SystemContent>>& system,
                                         const std::vector<APIMessage>& messages) {
    Json out = Json::array();
    if (system && !system->empty()) {
        // Blocks are joined with nothing between them: "Be brief." and "Use tools." become "Be
        // brief.Use tools.", so any separator must be part of a block's text.
        std::string text;
        for (const auto& block : *system) text += block.text;
        if (!text.empty()) out.push_back({{"role", "system"}, {"content", text}});
    }
    for (const auto& message : messages) {
        if (message.role == "user") translateUserMessage(message, out);
        else if (message.role == "assistant") translateAssistantMessage(message, out);
    }
    return out;
}

std::string OpenAIChatClient::toolResultText(const ContentBlock::ToolResult& result) {
    if (!result.isError) return result.content;
    // A tool's own failure already opens with "Error: ": it says so once.
    const std::string_view content = result.content;
    constexpr std::string_view said = "error:";
    // The size test comes first because std::equal reads six characters of the content unchecked.
    // "Error: no file" is kept as it is, "no file" becomes "ERROR: no file", and a bare "error" is
    // too short to match and gets the prefix. The cast keeps bytes above 127 from reaching tolower
    // as negative values.
    const bool saysSo = content.size() >= said.size() &&
                        std::equal(said.begin(), said.end(), content.begin(),
                                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    return saysSo ? result.content : "ERROR: " + result.content;
}

void OpenAIChatClient::translateUserMessage(const APIMessage& message, Json& into) {
    // Several texts in one user message are messages the user sent one after
    // another (the first found no reply): they read as paragraphs.
    std::optional<std::string> text;
    std::vector<const ContentBlock::ToolResult*> results;
    for (const auto& block : message.content) {
        if (auto t = block.as<ContentBlock::Text>()) text = text ? *text + "\n\n" + t->text : t->text;
        else if (auto r = block.as<ContentBlock::ToolResult>()) results.push_back(r);
    }
    // Results go out before the text wherever they stood among the blocks, because the protocol
    // wants the tool messages directly after the assistant message that made the calls. A message
    // with neither text nor results still yields a user message, with empty content.
    for (const auto* r : results)
        into.push_back({{"role", "tool"}, {"tool_call_id", r->toolUseId}, {"content", toolResultText(*r)}});
    // After tool results, what the user wrote next follows as their own message.
    if (results.empty() || (text && !text->empty())) into.push_back({{"role", "user"}, {"content", text.value_or("")}});
}

void OpenAIChatClient::translateAssistantMessage(const APIMessage& message, Json& into) {
    std::optional<std::string> text;
    std::vector<const ContentBlock::ToolUse*> uses;
    for (const auto& block : message.content) {
        // Unlike user texts, these are pieces of one reply and are joined without a break.
        if (auto t = block.as<ContentBlock::Text>()) text = text.value_or("") + t->text;
        else if (auto u = block.as<ContentBlock::ToolUse>()) uses.push_back(u);
    }
    // Without calls the content key is always written: null when there was no text block, "" when
    // there was an empty one.
    if (uses.empty()) {
        into.push_back({{"role", "assistant"}, {"content", text ? Json(*text) : Json(nullptr)}});
        return;
    }
    Json calls = Json::array();
    for (const auto* use : uses) {
        // The protocol carries arguments as JSON text inside a string, not as a nested object;
        // input that is not an object is sent as "{}".
        const Json input = use->input.is_object() ? use->input : Json::object();
        calls.push_back({{"id", use->id},
                         {"type", "function"},
                         {"function", {{"name", use->name}, {"arguments", jsonCompactText(input)}}}});
    }
    Json message_ = {{"role", "assistant"}, {"tool_calls", std::move(calls)}};
    if (text) message_["content"] = *text;
    into.push_back(std::move(message_));
}

Json OpenAIChatClient::translateTools(const std::vector<ToolDefinitionJson>& tools) {
    Json out = Json::array();
    for (const auto& tool : tools) {
        if (!tool.is_object()) continue;
        // contains() is asked first because operator[] on a const Json must not be given a missing
        // key.
        Json function = {
            {"name", tool.value("name", std::string())},
            {"description", tool.value("description", std::string())},
            {"parameters", schemaParameters(tool.contains("input_schema") ? tool["input_schema"] : Json())}};
        out.push_back({{"type", "function"}, {"function", std::move(function)}});
    }
    return out;
}

std::pair<QNetworkRequest, QByteArray> OpenAIChatClient::buildRequest(const MessageRequest& request,
                                                                      bool stream) const {
    QNetworkRequest http(appendingPath(m_baseURL, QStringLiteral("v1/chat/completions")));
    // A key that fails the check is replaced by an empty one, so the header is then just the
    // "Bearer " prefix.
    const QByteArray key = isSafeHeaderValue(m_apiKey) ? QByteArray::fromStdString(m_apiKey) : QByteArray();
    http.setRawHeader("Authorization", "Bearer " + key);
    http.setRawHeader("Content-Type", "application/json");
    // setRawHeader replaces an earlier value of the same name, so the order sets precedence:
    // additional headers override the two above, and the identity headers override both.
    for (const auto& [name, value] : m_additionalHeaders)
        if (isSafeHeaderValue(name) && isSafeHeaderValue(value))
            http.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    for (const auto& [name, value] : m_identity.headers()) http.setRawHeader(name, value);

    Json body = {{"model", request.model},
                 {"max_tokens", request.maxTokens},
                 {"stream", stream},
                 {"messages", translateMessages(request.system, request.messages)}};
    // Asks for token usage at the end of the stream; the option is valid only when streaming.
    if (stream) body["stream_options"] = {{"include_usage", true}};
    if (request.tools && !request.tools->empty()) body["tools"] = translateTools(*request.tools);
    return {http, QByteArray::fromStdString(jsonCompactText(body))};
}

std::optional<OpenAIChatError> OpenAIChatClient::validateResponse(const HttpResponseHead& head,
                                                                  const QByteArray& data) {
    if (head.statusCode == 200) return std::nullopt;
    // MessageStream passes a head with status 0 when the transfer ended before any head came, so
    // this is tested before the general HTTP error.
    if (head.statusCode == 0) return OpenAIChatError::invalidResponse("Not an HTTP response");
    return OpenAIChatError::httpError(head.statusCode, ProviderErrorBody::message(data, head));
}

// The request and token are taken by value: the coroutine suspends, and a reference could outlive
// the caller's object.
QCoro::Task<std::shared_ptr<MessageStream>> OpenAIChatClient::createMessageStream(MessageRequest request,
                                                                                  CancellationToken token) {
    // The conversation and the system prompt go nowhere another user's program listens.
    if (m_localServer) co_await refuseForeignLocalService(m_baseURL, *m_localServer);
    auto [http, body] = buildRequest(request, true);
    MessageStream::Options options;
    options.manager = m_session;
    options.request = http;
    options.body = body;
    options.decoder = makeOpenAIStreamDecoder(request.model);
    // Captures nothing, so the stream can call it without depending on this client still existing.
    options.rejectStatus = [](const HttpResponseHead& head, const QByteArray& data) -> std::exception_ptr {
        auto error = validateResponse(head, data);
        return error ? std::make_exception_ptr(*error) : nullptr;
    };
    options.maxLineBytes = m_maxLineBytes;
    // The limit follows the request's own token cap at 512 bytes a token: 4096 tokens allow
    // 2,097,152 bytes.
    options.maxReplyBytes = MessageStream::replyByteLimit(request.maxTokens);
    // Evaluated for each request, so one stream keeps the value it started with.
    options.noDataTimeout = m_timeout();
    options.log = &lcOpenAIChatClient;
    options.cancellation = std::move(token);
    co_return co_await MessageStream::open(std::move(options));
}

}  // namespace melko
