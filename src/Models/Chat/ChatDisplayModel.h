#pragma once
// Folds a conversation's flat message list into what the chat draws: each user
// and assistant message, and each run of tool messages as one action or a group.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "Models/Chat/ChatToolAction.h"

namespace melko {

struct ChatDisplayItem {
    struct Message {
        std::int64_t index = 0;
        ChatMessage message;
    };
    struct ToolAction {
        ChatToolAction action;
    };
    struct ToolGroup {
        QUuid id;
        std::int64_t startIndex = 0;
        std::vector<ChatToolAction> actions;  // two or more
    };
    std::variant<Message, ToolAction, ToolGroup> kind;

    template <typename T, typename... Args>
    explicit ChatDisplayItem(std::in_place_type_t<T> type, Args&&... args) : kind(type, std::forward<Args>(args)...) {}

    // Stable across calls: a message's id, an action's id, a group's first action's id.
    QUuid id() const;
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
};

namespace ChatDisplayModel {

std::vector<ChatDisplayItem> items(const std::vector<ChatMessage>& messages);

}  // namespace ChatDisplayModel

}  // namespace melko
