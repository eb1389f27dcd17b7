#pragma once
// One event of a streaming reply of the standalone Claude client.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace melko {

struct ClaudeStreamEvent {
    struct TextDelta {
        std::string text;
        bool operator==(const TextDelta&) const = default;
    };
    struct ThinkingDelta {
        std::string text;
        bool operator==(const ThinkingDelta&) const = default;
    };
    struct ToolUseStart {
        std::string id;
        std::string name;
        bool operator==(const ToolUseStart&) const = default;
    };
    // A piece of the current tool use's input JSON text.
    struct ToolInputDelta {
        std::string partialJson;
        bool operator==(const ToolInputDelta&) const = default;
    };
    // The side the server did not report in this event is 0.
    struct Usage {
        std::int64_t inputTokens = 0;
        std::int64_t outputTokens = 0;
        bool operator==(const Usage&) const = default;
    };
    struct MessageStop {
        std::optional<std::string> stopReason;
        bool operator==(const MessageStop&) const = default;
    };
    // An event that could not be read: the server's event type.
    struct Other {
        std::string eventType;
        bool operator==(const Other&) const = default;
    };

    std::variant<TextDelta, ThinkingDelta, ToolUseStart, ToolInputDelta, Usage, MessageStop, Other> kind;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const ClaudeStreamEvent&) const = default;

    // One line naming the case and its payload, for logs and tests.
    std::string debugText() const;
};

}  // namespace melko
