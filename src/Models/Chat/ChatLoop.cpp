#include "Models/Chat/ChatLoop.h"

#include <exception>
#include <set>
#include <utility>

#include "Agent/ConversationManager.h"
#include "Models/Chat/SavedConversation.h"

namespace melko {

namespace {

// Marked as an error by its result's flag: the chat-completions form adds its own prefix.
const std::string unknownOutcomeText =
    "No result: Melko was closed while this tool ran, so it may or may not have taken effect.";

// Saved while a tool ran (the program quit then, or the user sent a message after a
// stop): a call got no answer, and every provider refuses a history where one
// does not answer every call of the reply before it.
void answerUnansweredCalls(std::vector<APIMessage>& history) {
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].role != "assistant") continue;
        std::set<std::string> answered;
        const bool nextIsUser = i + 1 < history.size() && history[i + 1].role == "user";
        if (nextIsUser)
            for (const ContentBlock& block : history[i + 1].content)
                if (const auto* result = block.as<ContentBlock::ToolResult>()) answered.insert(result->toolUseId);
        std::vector<ContentBlock> answers;
        for (const ContentBlock& block : history[i].content)
            if (const auto* use = block.as<ContentBlock::ToolUse>(); use && !answered.contains(use->id))
                answers.push_back(ContentBlock::toolResult(use->id, unknownOutcomeText, true));
        if (answers.empty()) continue;
        if (nextIsUser) {
            // Results go before the text of the message that answers.
            auto& content = history[i + 1].content;
            content.insert(content.begin(), std::make_move_iterator(answers.begin()),
                           std::make_move_iterator(answers.end()));
        } else {
            history.insert(history.begin() + std::ptrdiff_t(i) + 1, APIMessage{"user", std::move(answers)});
        }
    }
}

// A message id met twice (a hand-edited file, or one from an older copy) gets an id
// of its own: the chat shows each message at the place its id names.
void makeIdsUnique(ChatMessages& messages) {
    std::set<QUuid> seen;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!seen.insert(messages[i].id).second) {
            QUuid fresh = QUuid::createUuid();
            while (seen.contains(fresh)) fresh = QUuid::createUuid();
            messages.edit(i).id = fresh;
            seen.insert(fresh);
        }
}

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
    answerUnansweredCalls(restored.history);
    makeIdsUnique(restored.chatMessages);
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
