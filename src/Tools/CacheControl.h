#pragma once
// The prompt-cache mark of the Anthropic Messages wire model: {"type": "ephemeral"}.

#include <string>

#include "Support/Json.h"

namespace melko {

struct CacheControl {
    std::string type;

    bool operator==(const CacheControl&) const = default;
};

inline void to_json(Json& j, const CacheControl& c) { j = Json{{"type", c.type}}; }
inline void from_json(const Json& j, CacheControl& c) { c.type = j.at("type").get<std::string>(); }

}  // namespace melko
