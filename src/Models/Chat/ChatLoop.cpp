#include "Models/Chat/ChatLoop.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "Agent/ConversationManager.h"
#include "Models/Chat/SavedConversation.h"

namespace melko {

namespace {

// Marked as an error by their result's flag: the chat-completions form adds its own prefix.
const std::string unknownOutcomeText =
    "No result: Melko was closed while this tool ran, so it may or may not have taken effect.";
const std::string notCalledText = "Not run: Melko was closed before this tool was called.";

// Saved while a reply's calls were out (the program quit then): a call got no
// answer, and every provider refuses a history where one does not answer every call
// of the reply before it. The chat shows a call from the moment it is made, so a
// call it does not hold was never made.
void answerUnansweredCalls(std::vector<APIMessage>& history, const ChatMessages& chat) {
    std::optional<std::set<std::string>> called;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].role != "assistant") continue;
        const bool nextIsUser = i + 1 < history.size() && history[i + 1].role == "user";
        const auto answerOf = [&](const std::string& id) -> const ContentBlock* {
            if (!nextIsUser) return nullptr;
            for (const ContentBlock& block : history[i + 1].content)
                if (const auto* result = block.as<ContentBlock::ToolResult>(); result && result->toolUseId == id)
                    return &block;
            return nullptr;
        };
        // Every call answered, in call order: those answered keep their answer.
        std::vector<ContentBlock> answers;
        bool unanswered = false;
        for (const ContentBlock& block : history[i].content) {
            const auto* use = block.as<ContentBlock::ToolUse>();
            if (!use) continue;
            if (const ContentBlock* answer = answerOf(use->id)) {
                answers.push_back(*answer);
                continue;
            }
            if (!called) {
                called.emplace();
                for (const ChatMessage& message : chat)
                    if (message.role == ChatMessage::Role::toolUse && message.toolCallID)
                        called->insert(*message.toolCallID);
            }
            answers.push_back(ContentBlock::toolResult(
                use->id, called->contains(use->id) ? unknownOutcomeText : notCalledText, true));
            unanswered = true;
        }
        if (!unanswered) continue;
        if (nextIsUser) ConversationManager::answerCalls(history[i + 1], answers);
        else history.insert(history.begin() + std::ptrdiff_t(i) + 1, APIMessage{"user", std::move(answers)});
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

void placeToolResultMessage(ChatMessages& messages, ChatMessage result) {
    auto at = messages.end();
    for (auto it = messages.end(); it != messages.begin();) {
        --it;
        if (it->role == ChatMessage::Role::toolUse && it->toolCallID == result.toolCallID) {
            at = std::find_if(it, messages.end(), [](const ChatMessage& m) {
                return m.role != ChatMessage::Role::toolUse && m.role != ChatMessage::Role::toolResult;
            });
            break;
        }
    }
    messages.insert(at, std::move(result));
}

bool LateToolResults::applyTo(ChatMessages& messages, std::vector<APIMessage>& history) const {
    const bool chat = applyToChat(messages);
    return ConversationManager::placeToolResults(history, answers) || chat;
}

bool LateToolResults::applyTo(SavedConversation& stored) const {
    bool changed = applyToChat(stored.chatMessages);
    const auto* first = answers.empty() ? nullptr : answers.front().as<ContentBlock::ToolResult>();
    if (!first) return changed;
    const auto read = [](const AnyJSON& value) -> std::optional<APIMessage> {
        try {
            return APIMessage::fromJson(value);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::vector<AnyJSON>& history = stored.apiMessages;
    for (std::size_t i = history.size(); i-- > 0;) {
        const std::optional<APIMessage> message = read(history[i]);
        if (!message || !ConversationManager::makesCall(*message, first->toolUseId)) continue;
        std::optional<APIMessage> next = i + 1 < history.size() ? read(history[i + 1]) : std::nullopt;
        if (next && next->role == "user") {
            if (!ConversationManager::answerCalls(*next, answers)) return changed;
            history[i + 1] = next->toJson();
        } else {
            history.insert(history.begin() + std::ptrdiff_t(i) + 1, APIMessage{"user", answers}.toJson());
        }
        return true;
    }
    return changed;
}

bool LateToolResults::applyToChat(ChatMessages& messages) const {
    bool changed = false;
    for (const ChatMessage& result : chatResults) {
        if (!result.toolCallID) continue;
        std::optional<std::size_t> call;
        bool shown = false;
        for (std::size_t i = messages.size(); i-- > 0;) {
            const ChatMessage& m = messages[i];
            if (m.toolCallID != result.toolCallID) continue;
            if (m.role == ChatMessage::Role::toolResult) shown = true;
            if (m.role == ChatMessage::Role::toolUse) {
                call = i;
                break;
            }
        }
        // A conversation without the call is not the one it was made in.
        if (!call) continue;
        if (messages[*call].toolCallStatus != result.toolCallStatus) {
            messages.edit(*call).toolCallStatus = result.toolCallStatus;
            changed = true;
        }
        if (!shown) {
            placeToolResultMessage(messages, result);
            changed = true;
        }
    }
    return changed;
}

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
    answerUnansweredCalls(restored.history, restored.chatMessages);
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
