#pragma once
// A command refused because the client lost its link and reconnects in the background.

#include "Networking/LinkError.h"

namespace melko {

class ReconnectError : public LinkError {
public:
    ReconnectError(int attempt, int maxAttempts, double nextRetryIn);

    int attempt() const { return m_attempt; }
    int maxAttempts() const { return m_maxAttempts; }
    double nextRetryIn() const { return m_nextRetryIn; }

private:
    int m_attempt;
    int m_maxAttempts;
    double m_nextRetryIn;
};

}  // namespace melko
