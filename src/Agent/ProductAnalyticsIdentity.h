#pragma once
// The anonymous per-machine identifier of usage events.

#include <string>

namespace melko::ProductAnalyticsIdentity {

// The first 32 lower-case hex digits of SHA-256("qzvr-telemetryx:" + machineID).
std::string anonymousID(const std::string& machineID);

}  // namespace melko::ProductAnalyticsIdentity
