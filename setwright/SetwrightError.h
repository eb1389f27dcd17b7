#pragma once
// The two ways a sub-command fails: a message for the user (exit 1), or a command
// line that does not say what to do (exit 2, with the usage).

#include <stdexcept>
#include <string>

namespace setwright {

struct SetwrightError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Publishing a new file found something already at its name.
struct TargetExists : SetwrightError {
    using SetwrightError::SetwrightError;
};

}  // namespace setwright
