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

constexpr std::size_t messageKind = ChatDisplaySpan::message;
constexpr std::size_t actionKind = ChatDisplaySpan::toolAction;
constexpr std::size_t groupKind = ChatDisplaySpan::toolGroup;
static_assert(
    std::is_same_v<std::variant_alternative_t<messageKind, decltype(ChatDisplayItem::kind)>, ChatDisplayItem::Message>);
static_assert(std::is_same_v<std::variant_alternative_t<actionKind, decltype(ChatDisplayItem::kind)>,
                             ChatDisplayItem::ToolAction>);
static_assert(
    std::is_same_v<std::variant_alternative_t<groupKind, decltype(ChatDisplayItem::kind)>, ChatDisplayItem::ToolGroup>);

bool isTool(const ChatMessage& message) {
    return message.role == ChatMessage::Role::toolUse || message.role == ChatMessage::Role::toolResult;
}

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

// The actions of the run of tool messages [begin, end), each result on its call.
std::vector<PendingAction> foldRun(const ChatMessages& messages, std::size_t begin, std::size_t end) {
    std::vector<PendingAction> actions;
    for (std::size_t i = begin; i < end; ++i) {
        const ChatMessage& message = messages[i];
        const auto index = static_cast<std::int64_t>(i);
        if (message.role == ChatMessage::Role::toolUse) {
            actions.push_back({&message, index, nullptr, 0});
        } else if (const auto match = matchingToolUseIndex(message, actions)) {
            actions[*match].result = &message;
            actions[*match].resultIndex = index;
        } else {
            actions.push_back({nullptr, 0, &message, index});
        }
    }
    return actions;
}

// A run of one call and its own result, as every answered call makes: one action,
// found without folding the run.
bool isCallWithItsResult(const ChatMessages& messages, std::size_t begin, std::size_t end) {
    if (end - begin != 2) return false;
    const ChatMessage& call = messages[begin];
    const ChatMessage& result = messages[begin + 1];
    if (call.role != ChatMessage::Role::toolUse || result.role != ChatMessage::Role::toolResult) return false;
    // As matchingToolUseIndex matches the one open call.
    if (result.toolCallID) return call.toolCallID == result.toolCallID;
    if (result.toolName) return call.toolName == result.toolName;
    return true;
}

// The item of `span`, made where it is to stand.
void appendItem(std::vector<ChatDisplayItem>& out, const ChatMessages& messages, const ChatDisplaySpan& span) {
    if (span.kind == messageKind) {
        out.emplace_back(std::in_place_type<ChatDisplayItem::Message>, std::int64_t(span.begin), messages[span.begin]);
        return;
    }
    if (span.end - span.begin == 1) {
        const ChatMessage& only = messages[span.begin];
        const bool call = only.role == ChatMessage::Role::toolUse;
        const auto at = std::int64_t(span.begin);
        if (call) out.emplace_back(std::in_place_type<ChatDisplayItem::ToolAction>, &only, at, nullptr, 0);
        else out.emplace_back(std::in_place_type<ChatDisplayItem::ToolAction>, nullptr, 0, &only, at);
        return;
    }
    if (isCallWithItsResult(messages, span.begin, span.end)) {
        out.emplace_back(std::in_place_type<ChatDisplayItem::ToolAction>, &messages[span.begin],
                         std::int64_t(span.begin), &messages[span.begin + 1], std::int64_t(span.begin + 1));
        return;
    }
    const std::vector<PendingAction> run = foldRun(messages, span.begin, span.end);
    if (run.size() == 1) {
        out.emplace_back(std::in_place_type<ChatDisplayItem::ToolAction>, run.front().action());
        return;
    }
    std::vector<ChatToolAction> actions;
    actions.reserve(run.size());
    for (const PendingAction& p : run) actions.push_back(p.action());
    const QUuid id = actions.front().id;
    const std::int64_t start = actions.front().startIndex;
    out.emplace_back(std::in_place_type<ChatDisplayItem::ToolGroup>, id, start, std::move(actions));
}

}  // namespace

std::vector<ChatDisplaySpan> spans(const ChatMessages& messages) {
    std::vector<ChatDisplaySpan> out;
    out.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size();) {
        if (!isTool(messages[i])) {
            out.push_back({messageKind, i, i + 1, messages[i].id});
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < messages.size() && isTool(messages[end])) ++end;
        // A run's first message starts its first action: its id is the action's or the group's.
        const std::size_t actions =
            end - i == 1 || isCallWithItsResult(messages, i, end) ? 1 : foldRun(messages, i, end).size();
        out.push_back({actions >= 2 ? groupKind : actionKind, i, end, messages[i].id});
        i = end;
    }
    return out;
}

// The run's actions keep only positions until it ends, so each message is copied
// once, straight into the item that shows it.
ChatDisplayItem item(const ChatMessages& messages, const ChatDisplaySpan& span) {
    std::vector<ChatDisplayItem> one;
    one.reserve(1);
    appendItem(one, messages, span);
    return std::move(one.front());
}

// The places as spans() finds them, each item made as its place is found.
std::vector<ChatDisplayItem> items(const ChatMessages& messages) {
    std::vector<ChatDisplayItem> out;
    out.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size();) {
        std::size_t end = i + 1;
        if (isTool(messages[i]))
            while (end < messages.size() && isTool(messages[end])) ++end;
        // The item's kind among the tool items is found again as it is made.
        appendItem(out, messages, {isTool(messages[i]) ? actionKind : messageKind, i, end, messages[i].id});
        i = end;
    }
    return out;
}

}  // namespace ChatDisplayModel

}  // namespace melko
