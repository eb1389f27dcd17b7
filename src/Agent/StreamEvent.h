#pragma once
// The provider-neutral event that every chat client's stream yields.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "Agent/MessageRequest.h"

namespace melko {

struct StreamEvent {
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
    struct ContentBlockStop {
        std::int64_t index;
    };
    struct InputJsonDelta {
        std::int64_t index;
        std::string partialJson;
    };
    struct MessageDelta {
        std::optional<std::string> stopReason;
        std::optional<Usage> usage;
    };
    // Reading or decoding failed; `description` is the text for the user.
    struct Error {
        std::string description;
        std::exception_ptr error;
    };
    struct MessageStop {};
    struct Ping {};

    std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop, InputJsonDelta, MessageDelta,
                 Error, MessageStop, Ping>
        kind;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }

    // A stable text form for tests and logs (no error pointers).
    std::string debugText() const;
};

}  // namespace melko
