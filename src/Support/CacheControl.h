#pragma once
// The prompt-cache mark of the Anthropic Messages wire model: {"type": "ephemeral"}.
// Both the provider requests (Agent) and the tool definitions (Tools) carry it, so
// it lives below both.

#include <string>

#include "Support/Json.h"

namespace melko {

struct CacheControl {
    std::string type = "ephemeral";

    Json toJson() const { return {{"type", type}}; }
    bool operator==(const CacheControl&) const = default;
};

inline void to_json(Json& j, const CacheControl& c) {
    j = c.toJson();
}
inline void from_json(const Json& j, CacheControl& c) {
    c.type = j.at("type").get<std::string>();
}

}  // namespace melko
