#pragma once
// The fixed limits of the standalone agent loop.

#include <cstdint>

namespace melko::AgentDefaults {

inline constexpr int maxToolTurns = 50;                     // model turns of one user message
inline constexpr std::int64_t maxTokens = 8192;             // "max_tokens" of every request
inline constexpr int maxTransportRetries = 3;               // after 429 or 529
inline constexpr int maxStreamingConnectionRetries = 1;     // streamed retries before the fallback
inline constexpr int maxFullResponseConnectionRetries = 3;  // non-streaming retries
inline constexpr double retryBaseDelay = 2.0;               // seconds: 2, 4, 8
inline constexpr double connectionRetryBaseDelay = 1.0;     // seconds: 1, 2, 4
inline constexpr std::int64_t maxContextTokens = 200000;

}  // namespace melko::AgentDefaults
