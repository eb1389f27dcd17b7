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

using Run = std::vector<std::pair<std::int64_t, const ChatMessage*>>;

// Open actions only, newest first: by call id, else by name, else the newest.
std::optional<std::size_t> matchingToolUseIndex(const ChatMessage& result, const std::vector<ChatToolAction>& actions) {
    for (std::size_t i = actions.size(); i-- > 0;) {
        const ChatToolAction& action = actions[i];
        if (!action.isOpen()) continue;
        const std::optional<ChatMessage>& call = action.toolUse;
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

std::vector<ChatToolAction> coalescedToolActions(const Run& run) {
    std::vector<ChatToolAction> actions;
    for (const auto& [index, message] : run) {
        if (message->role == ChatMessage::Role::toolUse) {
            actions.emplace_back(ChatToolAction::Indexed{index, *message}, std::nullopt);
        } else if (message->role == ChatMessage::Role::toolResult) {
            if (const auto match = matchingToolUseIndex(*message, actions)) {
                ChatToolAction& open = actions[*match];
                std::optional<ChatToolAction::Indexed> call;
                if (open.toolUse) call.emplace(open.startIndex, std::move(*open.toolUse));
                open = ChatToolAction(std::move(call), ChatToolAction::Indexed{index, *message});
            } else {
                actions.emplace_back(std::nullopt, ChatToolAction::Indexed{index, *message});
            }
        }
    }
    return actions;
}

}  // namespace

std::vector<ChatDisplayItem> items(const std::vector<ChatMessage>& messages) {
    std::vector<ChatDisplayItem> items;
    items.reserve(messages.size());
    Run run;
    const auto flush = [&] {
        if (run.empty()) return;
        std::vector<ChatToolAction> actions = coalescedToolActions(run);
        run.clear();
        if (actions.size() >= 2) {
            const QUuid id = actions.front().id;
            const std::int64_t start = actions.front().startIndex;
            items.push_back({ChatDisplayItem::ToolGroup{id, start, std::move(actions)}});
        } else if (actions.size() == 1) {
            items.push_back({ChatDisplayItem::ToolAction{std::move(actions.front())}});
        }
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        const auto index = static_cast<std::int64_t>(i);
        if (message.role == ChatMessage::Role::toolUse || message.role == ChatMessage::Role::toolResult) {
            run.emplace_back(index, &message);
        } else {
            flush();
            items.push_back({ChatDisplayItem::Message{index, message}});
        }
    }
    flush();
    return items;
}

}  // namespace ChatDisplayModel

}  // namespace melko
