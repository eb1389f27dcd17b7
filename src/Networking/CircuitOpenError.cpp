#include "Networking/CircuitOpenError.h"

#include <cmath>
#include <string>

namespace melko {

namespace {

std::string describe(double seconds) {
    // Whole seconds, truncated toward zero; the breaker never reports a non-finite wait.
    const long long whole = std::isfinite(seconds) ? static_cast<long long>(std::trunc(seconds)) : 0;
    return "connection to Ableton is down, retrying in " + std::to_string(whole) + " seconds";
}

}  // namespace

CircuitOpenError::CircuitOpenError(double secondsUntilRetry)
    : LinkError(describe(secondsUntilRetry)), m_secondsUntilRetry(secondsUntilRetry) {}

}  // namespace melko
