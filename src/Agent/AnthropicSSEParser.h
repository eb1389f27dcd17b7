#pragma once
// Server-sent event lines of an Anthropic Messages stream paired into typed
// events. An event is read as soon as both its "event:" and its "data:" line
// have arrived, in either order. Never fails: undecodable data becomes
// decodeFailure, anything unknown is passed over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Agent/MessageRequest.h"

namespace melko {

struct AnthropicStreamEvent {
    struct MessageStart {
        MessageResponse message;
    };
    struct ContentBlockStart {
        std::int64_t index;
        ContentBlock contentBlock;
    };
    struct ContentBlockDelta {
        std::int64_t index;
        std::string text;
    };
    struct ThinkingDelta {
        std::int64_t index;
        std::string thinking;
    };
    struct InputJsonDelta {
        std::int64_t index;
        std::string partialJson;
    };
    struct ContentBlockStop {
        std::int64_t index;
    };
    struct MessageDelta {
        std::optional<std::string> stopReason;
        std::optional<Usage> usage;
    };
    struct DecodeFailure {
        std::string eventType;
        std::string detail;
    };
    struct MessageStop {};
    struct Ping {};
    // The provider's own "error" event: the reply cannot go on.
    struct ProviderError {
        std::string message;
    };

    std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ThinkingDelta, InputJsonDelta, ContentBlockStop,
                 MessageDelta, DecodeFailure, MessageStop, Ping, ProviderError>
        kind;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
};

class AnthropicSSEParser {
public:
    // One line of the body without its line break.
    std::optional<AnthropicStreamEvent> consumeLine(std::string_view line);

    // Reads one event's data; the type "data" takes the type from the data's "type".
    static std::optional<AnthropicStreamEvent> parseEvent(std::string_view type, std::string_view data);

    const std::optional<std::string>& currentEvent() const { return m_currentEvent; }
    const std::optional<std::string>& currentData() const { return m_currentData; }

private:
    std::optional<std::string> m_currentEvent;
    std::optional<std::string> m_currentData;
};

// Detail text of a reading failure inside an event of type `eventType`.
std::string decodeFailureDetail(const DecodeError& error, std::string_view eventType);

}  // namespace melko
