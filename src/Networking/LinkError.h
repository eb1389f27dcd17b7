#pragma once
// The errors that mean the link to Live is down (ConnectionError, CircuitOpenError,
// ReconnectError) share this base, so callers can tell a lost link from a refusal
// by the remote script (AbletonError) with one catch.

#include <stdexcept>
#include <string>

namespace melko {

class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace melko
