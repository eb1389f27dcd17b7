#pragma once
// A reply of the remote script, and the rule that turns it into a result or an
// AbletonError.

#include <optional>
#include <string>
#include <string_view>

#include "Networking/AnyCodable.h"

namespace melko {

struct Response {
    std::optional<std::string> id;
    std::string status;
    std::optional<Json> result;  // a JSON object when present
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::string> guidance;
    std::optional<bool> recoverable;

    bool isError() const { return status == "error"; }

    // Reads one reply line. Throws DecodingError for text that is not JSON, not an
    // object, lacks "status", or holds a field of the wrong kind ("result" not an
    // object, "recoverable" not a boolean...). JSON null reads as absent.
    static Response decode(std::string_view line, std::size_t maxBytes = 16 * 1024 * 1024);

    // The result object (empty when absent), or throws AbletonError for an error reply
    // (defaults "UNKNOWN", "Unknown error", recoverable false).
    Json interpret() const&;
    // The same, the result moved out.
    Json interpret() &&;
};

void to_json(Json& json, const Response& response);
void from_json(const Json& json, Response& response);

}  // namespace melko
