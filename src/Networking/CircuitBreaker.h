#pragma once
// Counts hard connection failures; after a threshold it opens and refuses commands
// until a reset time-out has passed since the last failure, then admits trials and
// closes on the first success. Thread-safe; reads the replaceable clock.

#include <mutex>
#include <optional>
#include <string>

#include "Support/Clock.h"

namespace melko {

enum class CircuitState { closed, open, halfOpen };

// "CLOSED", "OPEN", "HALF_OPEN"
std::string circuitStateRawValue(CircuitState state);
std::optional<CircuitState> circuitStateFromRawValue(const std::string& raw);

struct CircuitBreakerConfig {
    int failureThreshold = 5;
    double resetTimeout = 30;  // seconds
};

struct CircuitStatus {
    CircuitState state = CircuitState::closed;
    int failureCount = 0;
    int failureThreshold = 0;
    double secondsUntilRetry = 0;
};

class CircuitBreaker {
public:
    explicit CircuitBreaker(CircuitBreakerConfig config = {});

    CircuitState state() const;
    // May a command run now; moves an open breaker whose time-out has passed to half open.
    bool canExecute();
    void recordSuccess();
    void recordFailure();
    CircuitStatus status() const;
    void reset();

private:
    mutable std::mutex m_mutex;
    CircuitState m_state = CircuitState::closed;
    int m_failureCount = 0;
    std::optional<Clock::TimePoint> m_lastFailureTime;
    int m_failureThreshold;
    double m_resetTimeout;
};

}  // namespace melko
