/*
 * Builds the HTTP request for one model call, opens it as a stream and turns each parsed server
 * event into the provider-neutral form. createMessageStream puts the request, a decoder, a status
 * check and the limits into one options object and hands that over. The decoder passes lines to
 * the SSE parser and runs what comes back through EventMap, which appends an event, returns an
 * exception, or drops the event. The decoder keeps state from line to line, so each stream needs
 * one of its own.
 */
#include "Agent/OpenRouterClient.h"

#include <QNetworkAccessManager>

#include "Agent/AnthropicSSEParser.h"
#include "Agent/ServiceEndpoints.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "Support/Log.h"

namespace melko {

namespace {

// Visitor for one parsed event. The returned pointer is null as long as decoding may go on.
// Payloads are taken by non-const reference and moved out, so the parsed event's contents are
// spent after the visit.
struct EventMap {
    using A = AnthropicStreamEvent;
    using S = StreamEvent;
    std::vector<StreamEvent>& out;
    std::exception_ptr operator()(A::MessageStart& e) { return push(S::MessageStart{std::move(e.message)}); }
    std::exception_ptr operator()(A::ContentBlockStart& e) {
        return push(S::ContentBlockStart{e.index, std::move(e.contentBlock)});
    }
    std::exception_ptr operator()(A::ContentBlockDelta& e) {
        return push(S::ContentBlockDelta{e.index, std::move(e.text)});
    }
    std::exception_ptr operator()(A::ThinkingDelta&) { return nullptr; }  // reasoning is dropped
    std::exception_ptr operator()(A::InputJsonDelta& e) {
        return push(S::InputJsonDelta{e.index, std::move(e.partialJson)});
    }
    std::exception_ptr operator()(A::ContentBlockStop& e) { return push(S::ContentBlockStop{e.index}); }
    std::exception_ptr operator()(A::MessageDelta& e) {
        return push(S::MessageDelta{std::move(e.stopReason), std::move(e.usage)});
    }
    // A piece that does not parse becomes an Error event in the output, and null is returned: the
    // events before it stay in order and the decoder itself reports no failure. With type
    // "message_delta" and detail "bad value", the text given to the error is "Failed to parse
    // message_delta: bad value".
    std::exception_ptr operator()(A::DecodeFailure& e) {
        qCCritical(lcOpenRouterSSE, "SSE decode error: %s", e.detail.c_str());
        auto error = OpenRouterError::streamingError("Failed to parse " + e.eventType + ": " + e.detail);
        return push(S::Error{error.what(), std::make_exception_ptr(error)});
    }
    std::exception_ptr operator()(A::MessageStop&) { return push(S::MessageStop{}); }
    std::exception_ptr operator()(A::Ping&) { return push(S::Ping{}); }
    // Unlike a parse failure, an error reported by the provider is returned as the decoder's
    // failure, and nothing is appended for it.
    std::exception_ptr operator()(A::ProviderError& e) {
        return std::make_exception_ptr(OpenRouterError::streamingError(e.message));
    }
    // Returns null so that a mapping can append its event and report success in a single return
    // statement.
    template <typename T>
    std::exception_ptr push(T&& payload) {
        out.push_back(StreamEvent{std::forward<T>(payload)});
        return nullptr;
    }
};

class AnthropicDecoder : public StreamDecoder {
public:
    // Blank lines, which separate events in SSE, stop here, so the parser has to produce its
    // events from the other lines alone.
    std::exception_ptr consumeLine(std::string_view line, std::vector<StreamEvent>& out) override {
        if (line.empty()) return nullptr;
        auto event = m_parser.consumeLine(line);
        // No event is not a failure: the line simply gave nothing to pass on.
        if (!event) return nullptr;
        auto failure = std::visit(EventMap{out}, event->kind);
        // Asking for the type still works after the visit, since moving out of a variant's value
        // does not change which alternative it holds.
        if (event->as<AnthropicStreamEvent::MessageStop>()) m_stopped = true;
        return failure;
    }

    // Success depends only on having seen the stop event. A reply with no lines at all therefore
    // fails just like one cut off in the middle.
    std::exception_ptr finish(std::vector<StreamEvent>&) override {
        // A reply cut short must not read as a finished answer.
        if (m_stopped) return nullptr;
        return std::make_exception_ptr(
            OpenRouterError::streamingError("The reply ended before it was complete. Please try again."));
    }

    std::exception_ptr streamingError(const std::string& text) override {
        return std::make_exception_ptr(OpenRouterError::streamingError(text));
    }

private:
    AnthropicSSEParser m_parser;
    // Set by the stop event and never cleared, so a decoder used for a second reply would take
    // that one as complete from the start.
    bool m_stopped = false;
};

// Reads a wait in seconds: "30" gives 30.0 and " 1.5 " gives 1.5, while a missing, empty or
// non-numeric header gives none.
std::optional<double> parseRetryAfter(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    const QString text = QString::fromStdString(*header).trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);  // "C" locale: a date does not read
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::unique_ptr<StreamDecoder> makeAnthropicStreamDecoder() {
    return std::make_unique<AnthropicDecoder>();
}

QUrl OpenRouterClient::defaultBaseURL() {
    return QUrl(QStringLiteral("https://openrouter.ai/api"));
}

QByteArray OpenRouterClient::websiteURL() {
    return MelkoWebsite::url();
}

OpenRouterClient::OpenRouterClient(QUrl baseURL, std::string apiKey, std::string model, QNetworkAccessManager* session,
                                   QObject* parent)
    : ChatAPIClient(parent),
      m_baseURL(std::move(baseURL)),
      m_apiKey(std::move(apiKey)),
      m_model(std::move(model)),
      m_session(session) {}

std::pair<QNetworkRequest, QByteArray> OpenRouterClient::buildRequest(const MessageRequest& request) const {
    QNetworkRequest http(appendingPath(m_baseURL, QStringLiteral("v1/messages")));
    // A key with a line break would add a header of its own: send none then.
    const QByteArray key = isSafeHeaderValue(m_apiKey) ? QByteArray::fromStdString(m_apiKey) : QByteArray();
    // If the key was refused above, the request is still built, with nothing after "Bearer ".
    http.setRawHeader("Authorization", "Bearer " + key);
    http.setRawHeader("x-api-key", key);
    http.setRawHeader("anthropic-version", "2023-06-01");
    http.setRawHeader("Content-Type", "application/json");
    http.setRawHeader("HTTP-Referer", websiteURL());
    http.setRawHeader("X-Title", "Melko");
    // These go in last. Setting a raw header replaces an earlier one of the same name, so an
    // identity header would win over the fixed ones above.
    for (const auto& [name, value] : m_identity.headers()) http.setRawHeader(name, value);
    return {http, QByteArray::fromStdString(jsonCompactText(request.toJson()))};
}

// Only 200 counts as success; another 2xx status falls through to httpError. Status 0 is sorted
// out before the body is looked at.
std::optional<OpenRouterError> OpenRouterClient::validateResponse(const HttpResponseHead& head,
                                                                  const QByteArray& data) {
    if (head.statusCode == 200) return std::nullopt;
    if (head.statusCode == 0) return OpenRouterError::invalidResponse("Not an HTTP response");
    const std::string summary = ProviderErrorBody::message(data, head);
    switch (head.statusCode) {
    case 401: return OpenRouterError::unauthorized(summary);
    case 402: return OpenRouterError::insufficientCredits(summary);
    // The body's text is not used here, only the wait: a header of "30" gives rateLimited(30.0),
    // and a date gives rateLimited with no wait.
    case 429: return OpenRouterError::rateLimited(parseRetryAfter(head.retryAfter));
    // 529 is the status Anthropic's API uses for an overloaded service; it is not among the
    // standard HTTP codes.
    case 529: return OpenRouterError::overloaded();
    default: return OpenRouterError::httpError(head.statusCode, summary);
    }
}

// Both parameters are taken by value because a coroutine may be suspended after the caller's own
// objects are gone.
QCoro::Task<std::shared_ptr<MessageStream>> OpenRouterClient::createMessageStream(MessageRequest request,
                                                                                  CancellationToken token) {
    // Must come before buildRequest, which writes the flag into the body. Whatever the caller set
    // is overwritten.
    request.stream = true;
    auto [http, body] = buildRequest(request);
    MessageStream::Options options;
    options.manager = m_session;
    options.request = http;
    options.body = body;
    options.decoder = makeAnthropicStreamDecoder();
    // Captures nothing and calls a static function, so the check can still run after this client
    // is destroyed.
    options.rejectStatus = [](const HttpResponseHead& head, const QByteArray& data) -> std::exception_ptr {
        auto error = validateResponse(head, data);
        return error ? std::make_exception_ptr(*error) : nullptr;
    };
    options.maxLineBytes = m_maxLineBytes;
    // The limit on the whole reply follows from the token limit of this request, whereas the line
    // limit above is a setting of the client.
    options.maxReplyBytes = MessageStream::replyByteLimit(request.maxTokens);
    options.noDataTimeout = m_timeout;
    options.log = &lcOpenRouterSSE;
    // From here on nothing touches `this`: the stream owns what it needs.
    options.cancellation = std::move(token);
    co_return co_await MessageStream::open(std::move(options));
}

}  // namespace melko
