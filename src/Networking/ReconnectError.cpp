/*
 * Puts the attempt count into the message; the delay until the next try is left out of the text
 * and read through nextRetryIn.
 */
#include "Networking/ReconnectError.h"

#include <string>

namespace melko {

ReconnectError::ReconnectError(int attempt, int maxAttempts, double nextRetryIn)
    : LinkError("lost connection to Ableton, reconnecting (attempt " + std::to_string(attempt) + " of " +
                std::to_string(maxAttempts) + ")"),
      m_attempt(attempt),
      m_maxAttempts(maxAttempts),
      m_nextRetryIn(nextRetryIn) {}

}  // namespace melko
