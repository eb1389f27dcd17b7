#pragma once
// The text the standalone loop shows for a failure: "<side> connection error:
// <description>" when it is a connection failure of that side, else the
// description alone.

#include <exception>
#include <string>

#include "Agent/ConnectionFailureSource.h"

namespace melko {

struct ConnectionFailurePresentation {
    static std::string message(const std::exception_ptr& error, ConnectionFailureSource source);

private:
    // ableton: the DAW link's errors; melkoAI: a retryable failure, or HTTP 502, 503, 504 or 529.
    static bool isConnectionFailure(const std::exception_ptr& error, ConnectionFailureSource source);
};

}  // namespace melko
