#include "Models/Chat/ChatLoop.h"

#include <exception>
#include <utility>

#include "Agent/ConversationManager.h"
#include "Models/Chat/SavedConversation.h"

namespace melko {

LoopConversation LoopConversation::read(const SavedConversation& saved) {
    LoopConversation restored{.id = saved.id,
                              .projectPath = saved.projectPath,
                              .chatMessages = saved.chatMessages,
                              .history = {},
                              .totalInputTokens = saved.totalInputTokens,
                              .totalOutputTokens = saved.totalOutputTokens,
                              .daw = saved.daw};
    restored.history.reserve(saved.apiMessages.size());
    for (const AnyJSON& value : saved.apiMessages) {
        try {
            APIMessage message = APIMessage::fromJson(value);
            std::vector<APIMessage>& history = restored.history;
            if (!history.empty() && history.back().role == "user" && message.role == "user")
                ConversationManager::joinUserMessages(history.back(), std::move(message));
            else history.push_back(std::move(message));
        } catch (const std::exception&) {
        }
    }
    for (std::size_t i = 0; i < restored.chatMessages.size(); ++i) {
        const ChatMessage& message = restored.chatMessages[i];
        if (message.role != ChatMessage::Role::assistant) continue;
        auto extracted = ChatMessage::extractSuggestedActions(message.content);
        // A message left as read stays shared with the saved copy.
        const bool cleaned = extracted.cleanedText != message.content;
        if (!cleaned && !extracted.actions) continue;
        ChatMessage& changed = restored.chatMessages.edit(i);
        if (cleaned) changed.content = std::move(extracted.cleanedText);
        if (extracted.actions) changed.suggestedActions = std::move(extracted.actions);
    }
    return restored;
}

LoopConversation ChatLoop::keptConversation() const {
    return {.id = conversationId(),
            .projectPath = projectPath(),
            .chatMessages = chatMessages(),
            .history = providerHistory(),
            .totalInputTokens = totalInputTokens(),
            .totalOutputTokens = totalOutputTokens(),
            .daw = daw()};
}

}  // namespace melko
