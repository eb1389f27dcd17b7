#pragma once
// A command refused without sending because the circuit breaker is open.

#include "Networking/LinkError.h"

namespace melko {

class CircuitOpenError : public LinkError {
public:
    explicit CircuitOpenError(double secondsUntilRetry);
    double secondsUntilRetry() const { return m_secondsUntilRetry; }

private:
    double m_secondsUntilRetry;
};

}  // namespace melko
