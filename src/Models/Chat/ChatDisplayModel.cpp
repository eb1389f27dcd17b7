#include "Models/Chat/ChatDisplayModel.h"

namespace melko {

QUuid ChatDisplayItem::id() const {
    return std::visit(
        [](const auto& item) -> QUuid {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, Message>) return item.message.id;
            else if constexpr (std::is_same_v<T, ToolAction>) return item.action.id;
            else return item.id;
        },
        kind);
}

namespace ChatDisplayModel {

namespace {

// An action while its run is folded: where its messages stand, nothing copied yet.
struct PendingAction {
    const ChatMessage* call = nullptr;
    std::int64_t callIndex = 0;
    const ChatMessage* result = nullptr;
    std::int64_t resultIndex = 0;

    bool isOpen() const { return result == nullptr; }
    ChatToolAction action() const { return ChatToolAction(call, callIndex, result, resultIndex); }
};

// Open actions only, newest first: by call id, else by name, else the newest.
std::optional<std::size_t> matchingToolUseIndex(const ChatMessage& result, const std::vector<PendingAction>& actions) {
    for (std::size_t i = actions.size(); i-- > 0;) {
        const PendingAction& action = actions[i];
        if (!action.isOpen()) continue;
        const ChatMessage* call = action.call;
        if (result.toolCallID) {
            if (call && call->toolCallID == result.toolCallID) return i;
        } else if (result.toolName) {
            if (call && call->toolName == result.toolName) return i;
        } else {
            return i;
        }
    }
    return std::nullopt;
}

// Adds one message of a run to its actions; a matched result fills its call's action in place.
void coalesce(std::int64_t index, const ChatMessage& message, std::vector<PendingAction>& actions) {
    if (message.role == ChatMessage::Role::toolUse) {
        actions.push_back({&message, index, nullptr, 0});
    } else if (message.role == ChatMessage::Role::toolResult) {
        if (const auto match = matchingToolUseIndex(message, actions)) {
            actions[*match].result = &message;
            actions[*match].resultIndex = index;
        } else {
            actions.push_back({nullptr, 0, &message, index});
        }
    }
}

}  // namespace

// The run's actions keep only positions until it ends, so each message is copied
// once, straight into the item that shows it.
std::vector<ChatDisplayItem> items(const std::vector<ChatMessage>& messages) {
    std::vector<ChatDisplayItem> items;
    items.reserve(messages.size());
    std::vector<PendingAction> run;
    const auto flush = [&] {
        if (run.size() >= 2) {
            std::vector<ChatToolAction> actions;
            actions.reserve(run.size());
            for (const PendingAction& p : run) actions.emplace_back(p.call, p.callIndex, p.result, p.resultIndex);
            const QUuid id = actions.front().id;
            const std::int64_t start = actions.front().startIndex;
            items.emplace_back(std::in_place_type<ChatDisplayItem::ToolGroup>, id, start, std::move(actions));
        } else if (run.size() == 1) {
            items.emplace_back(std::in_place_type<ChatDisplayItem::ToolAction>, run.front().action());
        }
        run.clear();
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        const auto index = static_cast<std::int64_t>(i);
        if (message.role == ChatMessage::Role::toolUse || message.role == ChatMessage::Role::toolResult) {
            coalesce(index, message, run);
        } else {
            flush();
            items.emplace_back(std::in_place_type<ChatDisplayItem::Message>, index, message);
        }
    }
    flush();
    return items;
}

}  // namespace ChatDisplayModel

}  // namespace melko
