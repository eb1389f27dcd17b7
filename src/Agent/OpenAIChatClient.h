#pragma once
// The chat-completions client (LM Studio, OpenRouter's non-Anthropic models):
// translates the Anthropic-form request into one chat-completions request and
// the streamed reply back into the same stream events.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QNetworkRequest>
#include <QUrl>

#include "Agent/ChatAPIClient.h"
#include "Agent/ProviderErrorBody.h"
#include "Agent/ProviderErrors.h"

class QNetworkAccessManager;

namespace melko {

class OpenAIChatClient : public ChatAPIClient {
    Q_OBJECT
public:
    // `additionalHeaders` are fixed by the caller (OpenRouter's referer and title).
    OpenAIChatClient(QUrl baseURL, std::string apiKey, QNetworkAccessManager* session,
                     std::map<std::string, std::string> additionalHeaders = {}, QObject* parent = nullptr);

    QCoro::Task<std::shared_ptr<MessageStream>> createMessageStream(
        MessageRequest request, CancellationToken token = CancellationToken::none()) override;

    std::pair<QNetworkRequest, QByteArray> buildRequest(const MessageRequest& request, bool stream) const;

    static Json translateMessages(const std::optional<std::vector<SystemContent>>& system,
                                  const std::vector<APIMessage>& messages);
    static void translateUserMessage(const APIMessage& message, Json& into);
    // What a tool's result says to the model: a failure marked "ERROR: ", once.
    static std::string toolResultText(const ContentBlock::ToolResult& result);
    static void translateAssistantMessage(const APIMessage& message, Json& into);
    // Tool definitions in their JSON form to chat-completions "tools".
    static Json translateTools(const std::vector<ToolDefinitionJson>& tools);

    static std::optional<OpenAIChatError> validateResponse(const HttpResponseHead& head, const QByteArray& data);

    // Idle time-out of a request: 60 s, or the LM Studio setting for its client,
    // asked as each request starts (a change applies to the next one).
    void setRequestTimeout(std::chrono::milliseconds timeout) {
        m_timeout = [timeout] { return timeout; };
    }
    void setRequestTimeout(std::function<std::chrono::milliseconds()> timeout) { m_timeout = std::move(timeout); }
    void setMaxLineBytes(std::size_t bytes) { m_maxLineBytes = bytes; }
    // Before each request, a local address is checked to be served by this user's
    // program (LM Studio's): another user's listener there is sent nothing, and the
    // request fails with ForeignListenerError naming it. `what` names the server.
    void checkLocalServer(std::string what) { m_localServer = std::move(what); }

private:
    QUrl m_baseURL;
    std::string m_apiKey;
    QNetworkAccessManager* m_session;
    std::map<std::string, std::string> m_additionalHeaders;
    std::function<std::chrono::milliseconds()> m_timeout = [] { return std::chrono::milliseconds(60000); };
    std::size_t m_maxLineBytes = 8 * 1024 * 1024;
    std::optional<std::string> m_localServer;
};

// The chat-completions stream decoder on its own (benchmarks, fuzzing).
std::unique_ptr<StreamDecoder> makeOpenAIStreamDecoder(std::string model);

}  // namespace melko
