#pragma once
// What the conversation list reads and drives of the chat's live agent loop, and
// the three members of the application state it reaches the loop through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "Agent/MessageRequest.h"
#include "Models/Chat/ChatMessage.h"
#include "Platform/DAW.h"

namespace melko {

struct SavedConversation;

class ChatLoop {
public:
    virtual ~ChatLoop() = default;

    virtual QUuid conversationId() const = 0;
    virtual const std::vector<ChatMessage>& chatMessages() const = 0;
    // The provider history (the loop's `conversation.messages`).
    virtual const std::vector<APIMessage>& providerHistory() const = 0;
    virtual std::optional<std::string> projectPath() const = 0;
    virtual std::int64_t totalInputTokens() const = 0;
    virtual std::int64_t totalOutputTokens() const = 0;
    virtual DAW daw() const = 0;

    // Cancels a running turn, empties the chat and takes a fresh conversation id.
    virtual void resetConversation() = 0;
    // Cancels a running turn and replaces the live conversation with `saved`.
    virtual void restoreFrom(const SavedConversation& saved) = 0;
};

class ChatListHost {
public:
    virtual ~ChatListHost() = default;

    // The chat's loop; null until the embedded chat is configured.
    virtual ChatLoop* agentLoop() = 0;
    // May set the loop at once or later, from the background.
    virtual void initializeEmbeddedChat() = 0;
    virtual void selectChatTab() = 0;
};

}  // namespace melko
