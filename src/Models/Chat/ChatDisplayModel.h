#pragma once
// Folds a conversation's flat message list into what the chat draws: each user
// and assistant message, and each run of tool messages as one action or a group.

#include <cstddef>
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
        // Made in place from what makes the action: an item copies its messages once.
        template <typename... Args>
        explicit ToolAction(Args&&... args) : action(std::forward<Args>(args)...) {}
        ChatToolAction action;
    };
    struct ToolGroup {
        QUuid id;
        std::int64_t startIndex = 0;
        std::vector<ChatToolAction> actions;  // two or more
    };
    std::variant<Message, ToolAction, ToolGroup> kind;

    // Braces, not parentheses: clang before 16 cannot make an aggregate from parentheses.
    template <typename T, typename... Args>
    explicit ChatDisplayItem(std::in_place_type_t<T> type, Args&&... args)
        : kind(type, T{std::forward<Args>(args)...}) {}

    // Stable across calls: a message's id, an action's id, a group's first action's id.
    QUuid id() const;
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
};

// Where one display item stands in the message list: the messages [begin, end) it
// is folded from (one message, or one run of tool messages), found without copying
// any. Every item's id is the id of its first message.
struct ChatDisplaySpan {
    // The index of the item's alternative in ChatDisplayItem::kind.
    static constexpr std::size_t message = 0;
    static constexpr std::size_t toolAction = 1;
    static constexpr std::size_t toolGroup = 2;
    std::size_t kind = message;
    std::size_t begin = 0;
    std::size_t end = 0;
    QUuid id;
    bool operator==(const ChatDisplaySpan&) const = default;
};

namespace ChatDisplayModel {

std::vector<ChatDisplayItem> items(const ChatMessages& messages);
// The items' places alone, in the same order; costs no copy of a message's text.
std::vector<ChatDisplaySpan> spans(const ChatMessages& messages);
// The item of one of those places, copying only its own messages.
ChatDisplayItem item(const ChatMessages& messages, const ChatDisplaySpan& span);

}  // namespace ChatDisplayModel

}  // namespace melko
