/*
 * Sends Messages requests over Qt's network stack, either awaiting one whole reply or delivering
 * events as they arrive. Both paths build the request with makeURLRequest, log it with requestLine
 * and hand it to HttpTransfer; quickAsk is a thin layer over the awaited path. Awaited requests
 * share m_session, while each stream brings a manager of its own. The identifier made at the start
 * of a request ties its header to its diagnostics lines.
 */
#include "Agent/WindowsClaudeClient.h"

#include <cmath>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include "Agent/AgentTransportRetryPolicy.h"
#include "Agent/ChatAPIClient.h"
#include "Agent/ClaudeClientError.h"
#include "Agent/ClaudeSSEStreamState.h"
#include "Agent/HttpTransfer.h"
#include "Agent/ProviderErrors.h"
#include "Agent/ServiceEndpoints.h"
#include "Support/Clock.h"
#include "Support/Graphemes.h"
#include "Support/Json.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

constexpr const char* kFullMode = "full-urlsession";
constexpr const char* kStreamMode = "stream-urlsession";

// Truncates to whole milliseconds: 1.2349 s gives 1234.
std::int64_t millisecondsSince(Clock::TimePoint start) {
    return static_cast<std::int64_t>(std::trunc(Clock::current().secondsSince(start) * 1000.0));
}

// One streaming request: its own network manager, the transfer and the state.
struct StreamingRequest {
    std::unique_ptr<QNetworkAccessManager> manager;
    std::unique_ptr<ClaudeSSEStreamState> state;
    std::unique_ptr<HttpTransfer> transfer;

    ~StreamingRequest() {
        // The transfer goes first, while the manager it was given as a raw pointer still exists.
        transfer.reset();
        // Its replies may be inside one of their own signals right now.
        if (manager) manager.release()->deleteLater();
    }
};

}  // namespace

WindowsClaudeClient::WindowsClaudeClient(std::string apiKey, std::string model, QUrl baseURL,
                                         WindowsClaudeAuthMode authMode, Diagnostics diagnostics)
    : m_apiKey(std::move(apiKey)),
      m_model(std::move(model)),
      m_baseURL(std::move(baseURL)),
      m_authMode(authMode),
      m_session(std::make_unique<QNetworkAccessManager>()),
      m_diagnostics(std::move(diagnostics)) {}

// sendMessage holds its own reference to the client, so the last one may go as that coroutine
// ends, possibly inside a signal of one of this manager's replies. Handing the manager to the
// event loop keeps it alive until that signal has returned.
WindowsClaudeClient::~WindowsClaudeClient() {
    if (m_session) m_session.release()->deleteLater();
}

std::shared_ptr<WindowsClaudeClient> WindowsClaudeClient::make(std::string apiKey, std::string model,
                                                               std::optional<QUrl> baseURL,
                                                               WindowsClaudeAuthMode authMode,
                                                               Diagnostics diagnostics) {
    // Only nullopt falls back to the default; an empty QUrl that is present is used as given.
    QUrl endpoint = baseURL ? *baseURL : AnthropicAPI::messagesEndpoint();
    // The constructor is private, so std::make_shared could not reach it. The client must live in
    // a shared_ptr because sendMessage calls shared_from_this.
    return std::shared_ptr<WindowsClaudeClient>(new WindowsClaudeClient(
        std::move(apiKey), std::move(model), std::move(endpoint), authMode, std::move(diagnostics)));
}

std::shared_ptr<WindowsClaudeClient> WindowsClaudeClient::melkoProxy(std::string token, std::string model,
                                                                     Diagnostics diagnostics) {
    return make(std::move(token), std::move(model),
                appendingPath(MelkoProxy::inferenceBaseURL(), QStringLiteral("v1/messages")),
                WindowsClaudeAuthMode::melkoProxyToken, std::move(diagnostics));
}

std::shared_ptr<WindowsClaudeClient> WindowsClaudeClient::replacing(std::optional<std::string> apiKey) const {
    // An empty string counts as a new key; only nullopt keeps the current one.
    return make(apiKey ? std::move(*apiKey) : m_apiKey, m_model, m_baseURL, m_authMode, m_diagnostics);
}

std::shared_ptr<WindowsClaudeClient> WindowsClaudeClient::reporting(Diagnostics diagnostics) const {
    return make(m_apiKey, m_model, m_baseURL, m_authMode, std::move(diagnostics));
}

std::string WindowsClaudeClient::newRequestID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

WindowsClaudeClient::URLRequest WindowsClaudeClient::makeURLRequest(const ClaudeMessagesRequest& request,
                                                                    bool streaming,
                                                                    const std::string& requestID) const {
    // Written once, straight from the request: the bytes of its JSON with "stream" set.
    const std::string body = request.wireText(streaming);

    QNetworkRequest http(m_baseURL);
    // A key that could end the header line is not sent at all.
    const QByteArray key = isSafeHeaderValue(m_apiKey) ? QByteArray::fromStdString(m_apiKey) : QByteArray();
    // A dropped key raises no error here: the request is still built, and in melkoProxyToken mode
    // Authorization then holds just the word Bearer.
    http.setRawHeader("Content-Type", "application/json");
    if (streaming) http.setRawHeader("Accept", "text/event-stream");
    switch (m_authMode) {
    case WindowsClaudeAuthMode::anthropicAPIKey: http.setRawHeader("x-api-key", key); break;
    case WindowsClaudeAuthMode::melkoProxyToken:
        http.setRawHeader("Authorization", "Bearer " + key);
        http.setRawHeader("x-api-key", key);
        http.setRawHeader("HTTP-Referer", MelkoWebsite::url());
        http.setRawHeader("X-Title", "Melko");
        break;
    }
    http.setRawHeader("anthropic-version", "2023-06-01");
    // The same value appears as "id=" in the diagnostics lines, so a request on the wire can be
    // matched to them.
    http.setRawHeader("X-Melko-Request-ID", QByteArray::fromStdString(requestID));
    return {http, QByteArray::fromStdString(body)};
}

// Reports sizes, counts and the host, not the message texts or the path and query of the URL.
void WindowsClaudeClient::requestLine(const std::string& id, const char* mode, const URLRequest& built,
                                      const ClaudeMessagesRequest& request) const {
    // Calling an empty std::function would throw, so each report is preceded by this test.
    if (!m_diagnostics) return;
    const QString host = m_baseURL.host();
    m_diagnostics("ai request id=" + id + " mode=" + mode + " bytes=" + std::to_string(built.body.size()) +
                  " messages=" + std::to_string(request.messages.size()) +
                  " tools=" + std::to_string(request.tools ? request.tools->size() : 0) +
                  " endpoint=" + (host.isEmpty() ? std::string("unknown") : host.toStdString()));
}

QCoro::Task<ClaudeMessagesResponse> WindowsClaudeClient::sendMessage(ClaudeMessagesRequest request) {
    // Keeps the client alive across the co_await, since m_session and m_diagnostics are used
    // during and after it.
    auto self = shared_from_this();
    const std::string id = newRequestID();
    // Built outside the try block: an encoding error goes straight to the caller, before any line
    // is logged.
    const URLRequest built = makeURLRequest(request, false, id);
    requestLine(id, kFullMode, built, request);
    const auto start = Clock::current().now();
    HttpTransfer::Reply reply;
    try {
        HttpTransfer::Options options{m_session.get(), built.request, built.body, Clock::Duration(requestTimeout)};
        reply = co_await HttpTransfer::collect(std::move(options), ClaudeSSEStreamState::maxErrorBodyBytes);
    } catch (...) {
        if (m_diagnostics) {
            const auto view = PlatformErrorView::of(std::current_exception());
            m_diagnostics("ai failure id=" + id + " mode=" + kFullMode + " elapsed_ms=" +
                          std::to_string(millisecondsSince(start)) + " domain=" + diagnosticsValue(view.domain) +
                          " code=" + std::to_string(view.code) + " error=" + diagnosticsValue(view.description));
        }
        // Rethrows the same exception object, so callers can still catch it by its own type.
        throw;
    }
    // Zero means that no HTTP status came with the reply, so there is nothing to judge or decode.
    if (reply.statusCode == 0) throw ClaudeClientError::decodeFailed("no HTTPURLResponse");
    if (m_diagnostics)
        m_diagnostics("ai response id=" + id + " mode=" + kFullMode + " status=" + std::to_string(reply.statusCode) +
                      " elapsed_ms=" + std::to_string(millisecondsSince(start)) +
                      " bytes=" + std::to_string(reply.body.size()));
    // A view into reply.body, not a copy; reply lives in the coroutine's frame and must stay
    // unchanged while the view is in use.
    const std::string_view bytes(reply.body.constData(), static_cast<std::size_t>(reply.body.size()));
    // Redirects count as failures too: a 304 is thrown here, while a 204 goes on to decoding.
    if (reply.statusCode >= 300) {
        throw ClaudeClientError::httpStatus(reply.statusCode, ClaudeClientError::bodyText(bytes, reply.bodyCut));
    }
    std::string problem;
    // Two kinds of failure meet here: text that does not parse leaves its reason in problem, and a
    // record that cannot be read throws. Both end in the one decodeFailed below.
    try {
        auto parsed = parseJson(bytes, &problem, JsonLimits{.maxBytes = 256 * 1024 * 1024, .maxDepth = 512});
        if (parsed) co_return ClaudeMessagesResponse::fromJson(JsonReader(*parsed));
    } catch (const std::exception& e) {
        problem = e.what();
    }
    // Cuts by grapheme rather than by byte, so the excerpt cannot end inside a character. A body
    // that is not valid UTF-8 is shown as nothing.
    const std::string shown = isValidUtf8(bytes) ? graphemePrefix(bytes, 500) : std::string();
    throw ClaudeClientError::decodeFailed(problem + " \u2014 body: " + shown);
}

ClaudeEventStream WindowsClaudeClient::sendMessageStreaming(const ClaudeMessagesRequest& request) {
    const std::string id = newRequestID();
    URLRequest built;
    try {
        built = makeURLRequest(request, true, id);
    } catch (...) {
        // An encoding failure becomes a sequence with no events that ends in that error, so
        // callers handle failures in one place.
        return ClaudeEventStream::fromEvents({}, std::current_exception());
    }
    requestLine(id, kStreamMode, built, request);
    // Captures the locals by reference, so this function must run before sendMessageStreaming
    // returns.
    return ClaudeEventStream([&](const ClaudeEventStream::Continuation& continuation) {
        auto streaming = std::make_shared<StreamingRequest>();
        // With its own manager the transfer does not depend on m_session, which goes away with the
        // client.
        streaming->manager = std::make_unique<QNetworkAccessManager>();
        streaming->state = std::make_unique<ClaudeSSEStreamState>(continuation, id, kStreamMode, m_diagnostics);
        // The handlers end up inside the transfer, which the request owns. A strong pointer in
        // them would form a cycle, and the request would never be freed.
        std::weak_ptr<StreamingRequest> weak = streaming;
        HttpTransfer::Handlers handlers;
        // Each handler holds the request for the length of its call: ending the
        // sequence inside it releases everything else.
        handlers.onHead = [weak](int status) {
            auto keep = weak.lock();
            return keep && keep->state->receive(status);
        };
        handlers.onChunk = [weak](std::string_view chunk) {
            auto keep = weak.lock();
            return keep && keep->state->receive(chunk);
        };
        handlers.onEnd = [weak](std::exception_ptr failure) {
            auto keep = weak.lock();
            if (!keep) return;
            // An end with neither an error nor a status would otherwise reach finish looking like
            // a normal close.
            if (!failure && keep->state->httpStatus() == 0)
                failure = std::make_exception_ptr(
                    HttpTransportError(QNetworkReply::OperationCanceledError, "The response is not an HTTP response."));
            keep->state->finish(std::move(failure));
        };
        // This closure holds the lasting strong reference to the request. The test covers a
        // termination that comes before the post below has set the transfer.
        continuation.onTermination([streaming] {
            if (streaming->transfer) streaming->transfer->abort();
        });
        // Posted last, so that even an early callback finds the state and the termination handler
        // in place.
        streaming->transfer =
            HttpTransfer::post({streaming->manager.get(), built.request, built.body, Clock::Duration(requestTimeout)},
                               std::move(handlers));
    });
}

QCoro::Task<std::string> WindowsClaudeClient::quickAsk(std::string user, std::optional<std::string> system) {
    std::vector<ClaudeMessagesRequest::Message> messages;
    messages.emplace_back("user", AnyJSON(user));
    ClaudeMessagesRequest request(m_model, 1024, system, std::nullopt, std::move(messages), std::nullopt, std::nullopt,
                                  std::nullopt, false);
    const ClaudeMessagesResponse response = co_await sendMessage(std::move(request));
    std::string out;
    // A flag rather than out.empty(), so an empty first text still gets its separator: "" and "a"
    // give a line feed and then "a". Blocks of other types are skipped, and a reply without texts
    // gives an empty string.
    bool first = true;
    for (const auto& block : response.content) {
        if (block.type != "text" || !block.text) continue;
        if (!first) out += '\n';
        out += *block.text;
        first = false;
    }
    co_return out;
}

}  // namespace melko
