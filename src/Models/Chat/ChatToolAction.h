#pragma once
// A tool call paired with its result, as one row of the chat.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Models/Chat/ChatMessage.h"

namespace melko {

class ChatToolAction {
public:
    using Indexed = std::pair<std::int64_t, ChatMessage>;

    ChatToolAction(std::optional<Indexed> toolUse, std::optional<Indexed> toolResult);
    // The same from messages where they stand in a list (null for an absent one),
    // each copied once.
    ChatToolAction(const ChatMessage* toolUse, std::int64_t toolUseIndex, const ChatMessage* toolResult,
                   std::int64_t toolResultIndex);

    QUuid id;
    std::int64_t startIndex = 0;
    std::int64_t displayIndex = 0;
    std::optional<ChatMessage> toolUse;
    std::optional<ChatMessage> toolResult;

    bool isOpen() const { return !toolResult.has_value(); }
    // The result with the call's name, id and status where it has none of its
    // own; the call alone; or a placeholder call of "tool".
    ChatMessage displayMessage() const;
    std::string toolName() const;
    ChatMessage::ToolCallStatus status() const;
    // The result's text when there is a non-empty one.
    std::optional<std::string> detailText() const;

private:
    void identify(const ChatMessage* toolUse, std::int64_t toolUseIndex, const ChatMessage* toolResult,
                  std::int64_t toolResultIndex);
};

// The header line of a collapsed group of tool actions.
struct ChatToolGroupSummary {
    std::int64_t actionCount = 0;
    std::int64_t completedCount = 0;
    ChatMessage::ToolCallStatus status = ChatMessage::ToolCallStatus::succeeded;
    std::string title;

    explicit ChatToolGroupSummary(const std::vector<ChatToolAction>& actions);
    bool operator==(const ChatToolGroupSummary&) const = default;
};

}  // namespace melko
