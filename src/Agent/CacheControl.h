#pragma once
// The prompt-cache mark of the Anthropic Messages wire model: {"type": "ephemeral"}.
// Shared by the provider requests and the tool definitions.

#include <string>

#include "Support/Json.h"

namespace melko {

class JsonReader;

struct CacheControl {
    std::string type = "ephemeral";

    Json toJson() const;
    static CacheControl fromJson(const JsonReader& reader);
    bool operator==(const CacheControl&) const = default;
};

inline void to_json(Json& j, const CacheControl& c) {
    j = c.toJson();
}
inline void from_json(const Json& j, CacheControl& c) {
    c.type = j.at("type").get<std::string>();
}

}  // namespace melko
