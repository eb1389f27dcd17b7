#pragma once
// The Anthropic Messages client: the product's hosted service, and OpenRouter for
// Anthropic models. Sends one streamed request per turn and turns its
// server-sent events into provider-neutral stream events.

#include <chrono>

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include "Agent/ChatAPIClient.h"
#include "Agent/ProviderErrorBody.h"
#include "Agent/ProviderErrors.h"

class QNetworkAccessManager;

namespace melko {

class OpenRouterClient : public ChatAPIClient {
    Q_OBJECT
public:
    // OpenRouter's API base; requests go to <base>/v1/messages.
    static QUrl defaultBaseURL();
    // The product's website, sent as "HTTP-Referer".
    static QByteArray websiteURL();

    // The key stays in memory; it is never logged.
    OpenRouterClient(QUrl baseURL, std::string apiKey, std::string model, QNetworkAccessManager* session,
                     QObject* parent = nullptr);

    QCoro::Task<std::shared_ptr<MessageStream>> createMessageStream(
        MessageRequest request, CancellationToken token = CancellationToken::none()) override;

    // The HTTP request and its body for one model request (stream flag as given).
    std::pair<QNetworkRequest, QByteArray> buildRequest(const MessageRequest& request) const;

    // None for 200; otherwise the error for the status and the error body read.
    static std::optional<OpenRouterError> validateResponse(const HttpResponseHead& head, const QByteArray& data);

    const QUrl& baseURL() const { return m_baseURL; }
    const std::string& model() const { return m_model; }
    // Idle time-out of a request (60 s; tests shorten it).
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Longest body line accepted (8 MiB).
    void setMaxLineBytes(std::size_t bytes) { m_maxLineBytes = bytes; }

private:
    QUrl m_baseURL;
    std::string m_apiKey;
    std::string m_model;
    QNetworkAccessManager* m_session;
    std::chrono::milliseconds m_timeout = std::chrono::seconds(60);
    std::size_t m_maxLineBytes = 8 * 1024 * 1024;
};

// The Anthropic stream decoder on its own (benchmarks, fuzzing, the standalone agent).
std::unique_ptr<StreamDecoder> makeAnthropicStreamDecoder();

}  // namespace melko
