/*
 * Runs a three-state machine behind one mutex. Callers ask canExecute before a command and report
 * its outcome with recordSuccess or recordFailure; those reports and the clock decide whether the
 * next one is admitted.
 */
#include "Networking/CircuitBreaker.h"

namespace melko {

std::string circuitStateRawValue(CircuitState state) {
    switch (state) {
    case CircuitState::closed: return "CLOSED";
    case CircuitState::open: return "OPEN";
    case CircuitState::halfOpen: return "HALF_OPEN";
    }
    return "CLOSED";
}

std::optional<CircuitState> circuitStateFromRawValue(const std::string& raw) {
    if (raw == "CLOSED") return CircuitState::closed;
    if (raw == "OPEN") return CircuitState::open;
    if (raw == "HALF_OPEN") return CircuitState::halfOpen;
    return std::nullopt;
}

CircuitBreaker::CircuitBreaker(CircuitBreakerConfig config)
    : m_failureThreshold(config.failureThreshold), m_resetTimeout(config.resetTimeout) {}

CircuitState CircuitBreaker::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool CircuitBreaker::canExecute() {
    std::lock_guard lock(m_mutex);
    if (m_state != CircuitState::open) return true;
    // The comparison is strict: with a time-out of 30, a call exactly 30 seconds after the last
    // failure is still refused.
    if (!m_lastFailureTime || Clock::current().secondsSince(*m_lastFailureTime) > m_resetTimeout) {
        m_state = CircuitState::halfOpen;
        return true;
    }
    return false;
}

void CircuitBreaker::recordSuccess() {
    std::lock_guard lock(m_mutex);
    m_failureCount = 0;
    m_state = CircuitState::closed;
}

void CircuitBreaker::recordFailure() {
    std::lock_guard lock(m_mutex);
    ++m_failureCount;
    m_lastFailureTime = Clock::current().now();
    // One failure while half open reopens the breaker, and the time just stored restarts the full
    // wait. From closed, a threshold of 5 takes five failures with no success between them.
    if (m_state == CircuitState::halfOpen || m_failureCount >= m_failureThreshold) m_state = CircuitState::open;
}

CircuitStatus CircuitBreaker::status() const {
    std::lock_guard lock(m_mutex);
    double seconds = 0;
    if (m_state == CircuitState::open && m_lastFailureTime) {
        // The state stays open past the time-out until canExecute moves it, so 40 seconds into a
        // 30 second wait gives -10, reported as 0.
        const double left = m_resetTimeout - Clock::current().secondsSince(*m_lastFailureTime);
        seconds = left > 0 ? left : 0;
    }
    return {m_state, m_failureCount, m_failureThreshold, seconds};
}

void CircuitBreaker::reset() {
    std::lock_guard lock(m_mutex);
    m_state = CircuitState::closed;
    m_failureCount = 0;
    m_lastFailureTime.reset();
}

}  // namespace melko
