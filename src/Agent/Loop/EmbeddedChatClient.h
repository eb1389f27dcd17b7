#pragma once
// The embedded chat's provider client, built as the application builds it when it
// configures the chat: the chat-completions client where the catalogue says so
// (LM Studio on a session of its own with the LM Studio time-out; OpenRouter with
// its referer and title headers), else the Anthropic-format client.

#include <memory>
#include <string>

#include <QUrl>

#include "Agent/ChatAPIClient.h"
#include "Agent/ModelProvider.h"

class QNetworkAccessManager;

namespace melko {

struct EmbeddedChatClientOptions {
    QUrl baseURL;
    std::string apiKey;
    bool advancedModeEnabled = false;
    ModelProvider provider = ModelProvider::dezeda;
    std::string modelId;
    double lmStudioTimeoutSeconds = 120;
};

// `sharedSession` serves every client but LM Studio's, which owns a session of its own.
std::shared_ptr<ChatAPIClient> makeEmbeddedChatClient(const EmbeddedChatClientOptions& options,
                                                      QNetworkAccessManager* sharedSession);

}  // namespace melko
