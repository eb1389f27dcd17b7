#pragma once
// The least of the conversation model the agent loop needs until the full one
// (file form, display blocks, list inference of actions) lands: one message of the
// chat and the suggested actions pulled out of a reply.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUuid>

namespace melko {

struct SuggestedAction {
    std::string label;
    const std::string& id() const { return label; }
    bool operator==(const SuggestedAction&) const = default;
};

struct SuggestedActionsResult {
    std::string cleanedText;
    std::optional<std::vector<SuggestedAction>> actions;  // never an empty list
    bool operator==(const SuggestedActionsResult&) const = default;
};

class ChatMessage {
public:
    enum class Role { user, assistant, toolUse, toolResult };
    enum class ToolCallStatus { running, succeeded, failed };

    struct Extras {
        std::optional<std::string> fullContent;
        std::optional<std::string> toolName;
        std::optional<std::string> toolCallID;
        std::optional<ToolCallStatus> toolCallStatus;
        bool isStreaming = false;
        std::optional<std::vector<SuggestedAction>> suggestedActions;
    };

    // A fresh random id and the current time.
    ChatMessage(Role role, std::string content);
    ChatMessage(Role role, std::string content, Extras extras);

    QUuid id;
    Role role;
    std::string content;
    std::optional<std::string> fullContent;
    std::chrono::system_clock::time_point timestamp;
    std::optional<std::string> toolName;
    std::optional<std::string> toolCallID;
    std::optional<ToolCallStatus> toolCallStatus;
    bool isStreaming = false;
    std::optional<std::vector<SuggestedAction>> suggestedActions;

    static std::string stripThinkingBlocks(std::string_view text);
    // Thinking blocks stripped and trimmed; the tagged block's "- " lines become
    // the actions and the block leaves the text.
    static SuggestedActionsResult extractSuggestedActions(std::string_view text);
};

}  // namespace melko
