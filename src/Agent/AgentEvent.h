#pragma once
// What the standalone agent loop reports to its caller while a user turn runs.

#include <cstdint>
#include <string>
#include <variant>

#include "Agent/ConnectionFailureSource.h"

namespace melko {

struct AgentEvent {
    struct TextDelta {
        std::string text;
        bool operator==(const TextDelta&) const = default;
    };
    struct ThinkingDelta {
        std::string text;
        bool operator==(const ThinkingDelta&) const = default;
    };
    struct ToolCallStarted {
        std::string name;
        bool operator==(const ToolCallStarted&) const = default;
    };
    // `result` is the full text the loop recorded, before any compaction for the model.
    struct ToolCallFinished {
        std::string name;
        std::string result;
        bool isError = false;
        bool operator==(const ToolCallFinished&) const = default;
    };
    // Running totals of the current user turn.
    struct UsageUpdated {
        std::int64_t inputTokens = 0;
        std::int64_t outputTokens = 0;
        bool operator==(const UsageUpdated&) const = default;
    };
    struct RateLimited {
        double retryingInSeconds = 0;
        int attempt = 0;
        bool operator==(const RateLimited&) const = default;
    };
    struct TransportRetry {
        ConnectionFailureSource source = ConnectionFailureSource::melkoAI;
        double retryingInSeconds = 0;
        int attempt = 0;
        bool operator==(const TransportRetry&) const = default;
    };
    // The pieces already delivered for this response will come again.
    struct ResponseRestarted {
        ConnectionFailureSource source = ConnectionFailureSource::melkoAI;
        bool operator==(const ResponseRestarted&) const = default;
    };
    struct TransportFallback {
        ConnectionFailureSource source = ConnectionFailureSource::melkoAI;
        bool operator==(const TransportFallback&) const = default;
    };
    struct AuthExpired {
        bool refreshed = false;
        bool operator==(const AuthExpired&) const = default;
    };
    struct ServiceRefused {
        std::string message;
        bool operator==(const ServiceRefused&) const = default;
    };
    struct TurnCompleted {
        std::string stopReason;
        bool operator==(const TurnCompleted&) const = default;
    };

    std::variant<TextDelta, ThinkingDelta, ToolCallStarted, ToolCallFinished, UsageUpdated, RateLimited, TransportRetry,
                 ResponseRestarted, TransportFallback, AuthExpired, ServiceRefused, TurnCompleted>
        kind;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const AgentEvent&) const = default;

    // One line: the case's name and its payload as a JSON object.
    std::string debugText() const;
};

}  // namespace melko
