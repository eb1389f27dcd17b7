#include "Models/Chat/ChatLoop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <type_traits>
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
    const auto answer = [&](const std::string& id) {
        if (!called) {
            called.emplace();
            for (const ChatMessage& message : chat)
                if (message.role == ChatMessage::Role::toolUse && message.toolCallID)
                    called->insert(*message.toolCallID);
        }
        return ContentBlock::toolResult(id, called->contains(id) ? unknownOutcomeText : notCalledText, true);
    };
    std::vector<const std::string*> calls;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].role != "assistant") continue;
        calls.clear();
        for (const ContentBlock& block : history[i].content)
            if (const auto* use = block.as<ContentBlock::ToolUse>()) calls.push_back(&use->id);
        if (calls.empty()) continue;
        std::vector<ContentBlock>* next =
            i + 1 < history.size() && history[i + 1].role == "user" ? &history[i + 1].content : nullptr;
        const bool holdsResults = next && std::any_of(next->begin(), next->end(), [](const ContentBlock& block) {
                                      return block.as<ContentBlock::ToolResult>() != nullptr;
                                  });
        if (!holdsResults) {
            // No call answered (a reply whose calls were out): each answered, in call order.
            std::vector<ContentBlock> answers;
            answers.reserve(calls.size() + (next ? next->size() : 0));
            for (const std::string* id : calls) answers.push_back(answer(*id));
            if (!next) {
                history.insert(history.begin() + std::ptrdiff_t(i) + 1, APIMessage{"user", std::move(answers)});
                continue;
            }
            answers.insert(answers.end(), std::make_move_iterator(next->begin()), std::make_move_iterator(next->end()));
            *next = std::move(answers);
            continue;
        }
        // Some answered: every call answered in call order, those answered with their
        // own answer; then the message's other blocks, results first.
        std::vector<std::optional<std::size_t>> at(calls.size());
        bool unanswered = false;
        for (std::size_t c = 0; c < calls.size(); ++c) {
            for (std::size_t b = 0; b < next->size() && !at[c]; ++b)
                if (const auto* result = (*next)[b].as<ContentBlock::ToolResult>();
                    result && result->toolUseId == *calls[c])
                    at[c] = b;
            unanswered = unanswered || !at[c];
        }
        if (!unanswered) continue;
        std::vector<ContentBlock> content;
        content.reserve(calls.size() + next->size());
        std::vector<bool> taken(next->size(), false);
        for (std::size_t c = 0; c < calls.size(); ++c) {
            // A call id met twice (a hand-edited file) takes the answer once.
            if (!at[c] || taken[*at[c]]) {
                content.push_back(answer(*calls[c]));
                continue;
            }
            content.push_back(std::move((*next)[*at[c]]));
            taken[*at[c]] = true;
        }
        for (const bool results : {true, false})
            for (std::size_t b = 0; b < next->size(); ++b)
                if (!taken[b] && ((*next)[b].as<ContentBlock::ToolResult>() != nullptr) == results)
                    content.push_back(std::move((*next)[b]));
        *next = std::move(content);
    }
}

// A message id met twice (a hand-edited file, or one from an older copy) gets an id
// of its own: the chat shows each message at the place its id names. Looked for in
// the ids' bytes, sorted: a long conversation is read on every open.
void makeIdsUnique(ChatMessages& messages) {
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    static_assert(std::is_trivially_copyable_v<QUuid> && sizeof(QUuid) == sizeof(Key));
    const auto keyOf = [](const QUuid& id) {
        std::uint64_t halves[2];
        std::memcpy(halves, &id, sizeof id);
        return Key{halves[0], halves[1]};
    };
    std::vector<Key> keys;
    keys.reserve(messages.size());
    for (const ChatMessage& message : messages) keys.push_back(keyOf(message.id));
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) return;
    std::set<Key> seen;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!seen.insert(keyOf(messages[i].id)).second) {
            QUuid fresh = QUuid::createUuid();
            while (std::binary_search(keys.begin(), keys.end(), keyOf(fresh)) || seen.contains(keyOf(fresh)))
                fresh = QUuid::createUuid();
            messages.edit(i).id = fresh;
            seen.insert(keyOf(fresh));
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
    std::optional<std::set<std::string>> answered;
    const auto isAnswered = [&](const std::string& id) {
        if (!answered) {
            answered.emplace();
            for (const ChatMessage& message : restored.chatMessages)
                if (message.role == ChatMessage::Role::toolResult && message.toolCallID)
                    answered->insert(*message.toolCallID);
        }
        return answered->contains(id);
    };
    for (std::size_t i = 0; i < restored.chatMessages.size(); ++i) {
        const ChatMessage& message = restored.chatMessages[i];
        // Nothing of a conversation just read runs: a call that got no result shows no
        // spinner for ever.
        if (message.role == ChatMessage::Role::toolUse &&
            message.toolCallStatus == ChatMessage::ToolCallStatus::running &&
            !(message.toolCallID && isAnswered(*message.toolCallID)))
            restored.chatMessages.edit(i).toolCallStatus = ChatMessage::ToolCallStatus::failed;
        if (message.role != ChatMessage::Role::assistant || ChatMessage::keepsTextWithoutActions(message.content))
            continue;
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
