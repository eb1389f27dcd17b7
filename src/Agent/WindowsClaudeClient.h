#pragma once
// The standalone Claude client: Anthropic Messages requests sent directly with an
// API key, or through the hosted inference service with the user's token. It
// builds each request (POST, 60 s without data as the time-out, headers, a body
// with sorted keys), sends it without streaming and decodes the reply, or streams
// it as a sequence of events, and reports every request as diagnostics lines
// ("ai request", "ai headers", "ai first_byte", "ai response", "ai failure") that
// never carry the key. It never retries and judges no status beyond 300; that is
// its caller's. Every field is fixed: a changed client is a new one, with a new
// network manager. Main thread (the thread that made it) only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>
#include <QCoroTask>

#include "Agent/ClaudeEventStream.h"
#include "Agent/ClaudeMessagesRequest.h"
#include "Agent/ClaudeMessagesResponse.h"

class QNetworkAccessManager;

namespace melko {

enum class WindowsClaudeAuthMode { anthropicAPIKey, melkoProxyToken };

class WindowsClaudeClient : public std::enable_shared_from_this<WindowsClaudeClient> {
public:
    // Receives the diagnostics lines.
    using Diagnostics = std::function<void(const std::string&)>;

    static constexpr std::chrono::seconds requestTimeout{60};

    // No endpoint: the Anthropic Messages API's.
    static std::shared_ptr<WindowsClaudeClient> make(std::string apiKey, std::string model, std::optional<QUrl> baseURL,
                                                     WindowsClaudeAuthMode authMode, Diagnostics diagnostics);
    // The hosted inference service's "v1/messages" with the user's token.
    static std::shared_ptr<WindowsClaudeClient> melkoProxy(std::string token, std::string model,
                                                           Diagnostics diagnostics);
    ~WindowsClaudeClient();

    // The same client with another key (or the same one) on a new network manager.
    std::shared_ptr<WindowsClaudeClient> replacing(std::optional<std::string> apiKey) const;
    // The same client reporting to another callback, on a new network manager.
    std::shared_ptr<WindowsClaudeClient> reporting(Diagnostics diagnostics) const;

    const std::string& model() const { return m_model; }
    const QUrl& baseURL() const { return m_baseURL; }
    WindowsClaudeAuthMode authMode() const { return m_authMode; }
    const QNetworkAccessManager* session() const { return m_session.get(); }

    struct URLRequest {
        QNetworkRequest request;
        QByteArray body;
    };
    // Throws what encoding the body throws.
    URLRequest makeURLRequest(const ClaudeMessagesRequest& request, bool streaming, const std::string& requestID) const;

    // One request without streaming. Throws the transport's HttpTransportError,
    // ClaudeClientError (status of 300 or more, an undecodable reply) or the encoder's error.
    QCoro::Task<ClaudeMessagesResponse> sendMessage(ClaudeMessagesRequest request);
    // One streaming request; never throws: every failure ends the sequence.
    ClaudeEventStream sendMessageStreaming(const ClaudeMessagesRequest& request);
    // One question with an optional system text; the reply's texts joined by line feeds.
    QCoro::Task<std::string> quickAsk(std::string user, std::optional<std::string> system);

    // A new request identifier: a random UUID, lower case, 36 characters.
    static std::string newRequestID();

private:
    WindowsClaudeClient(std::string apiKey, std::string model, QUrl baseURL, WindowsClaudeAuthMode authMode,
                        Diagnostics diagnostics);
    void requestLine(const std::string& id, const char* mode, const URLRequest& built,
                     const ClaudeMessagesRequest& request) const;

    std::string m_apiKey;
    std::string m_model;
    QUrl m_baseURL;
    WindowsClaudeAuthMode m_authMode;
    std::unique_ptr<QNetworkAccessManager> m_session;
    Diagnostics m_diagnostics;
};

}  // namespace melko
