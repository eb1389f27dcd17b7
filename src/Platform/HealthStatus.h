#pragma once
// The result of "health_check".

#include <cstdint>
#include <optional>
#include <string>

#include "Support/Json.h"

namespace melko {

struct HealthStatus {
    bool healthy = false;
    std::int64_t protocolVersion = 0;
    std::int64_t port = 0;
    double uptimeSeconds = 0;
    bool serverThreadAlive = false;
    std::int64_t clientCount = 0;
    double lastHeartbeatAge = 0;
    std::optional<std::string> version;

    bool operator==(const HealthStatus&) const = default;
};

void to_json(Json& json, const HealthStatus& status);
// Throws DecodingError when a required key is missing or of the wrong kind.
void from_json(const Json& json, HealthStatus& status);

}  // namespace melko
