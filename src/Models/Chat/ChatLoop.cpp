#include "Models/Chat/ChatLoop.h"

#include <exception>
#include <set>
#include <utility>

#include "Agent/ConversationManager.h"
#include "Models/Chat/SavedConversation.h"

namespace melko {

namespace {

const std::string unknownOutcomeText =
    "Error: No result: Melko was closed while this tool ran, so it may or may not have taken effect.";

}  // namespace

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
    // Saved while a tool ran (the program quit then): the calls got no answer, and
    // every provider refuses a history that ends in one.
    if (std::vector<APIMessage>& history = restored.history; !history.empty() && history.back().role == "assistant") {
        std::vector<ContentBlock> answers;
        for (const ContentBlock& block : history.back().content)
            if (const auto* use = block.as<ContentBlock::ToolUse>())
                answers.push_back(ContentBlock::toolResult(use->id, unknownOutcomeText, true));
        if (!answers.empty()) history.push_back(APIMessage{"user", std::move(answers)});
    }
    std::set<std::string> answered;
    for (const ChatMessage& message : restored.chatMessages)
        if (message.role == ChatMessage::Role::toolResult && message.toolCallID) answered.insert(*message.toolCallID);
    for (std::size_t i = 0; i < restored.chatMessages.size(); ++i) {
        const ChatMessage& message = restored.chatMessages[i];
        // Nothing of a conversation just read runs: a call that got no result shows no
        // spinner for ever.
        if (message.role == ChatMessage::Role::toolUse &&
            message.toolCallStatus == ChatMessage::ToolCallStatus::running &&
            !(message.toolCallID && answered.contains(*message.toolCallID)))
            restored.chatMessages.edit(i).toolCallStatus = ChatMessage::ToolCallStatus::failed;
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
