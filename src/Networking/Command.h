#pragma once
// A request to the remote script: one compact JSON object with sorted keys, ended
// by a line feed.

#include <optional>
#include <string>

#include "Networking/AnyCodable.h"

namespace melko {

struct Command {
    std::optional<std::string> id;
    std::string type;
    std::optional<Json> params;  // a JSON object; absent (or JSON null) when the caller passes none

    // The request line: sorted keys, compact, "/" escaped, one line feed at the end.
    // Throws EncodingError (nothing to send) when the params are not an object or
    // hold a value that cannot be written.
    std::string line() const;
    // The same for a request not made into a Command: nothing of it is copied.
    static std::string line(const std::optional<std::string>& id, const std::string& type,
                            const std::optional<Json>& params);

    // A fresh request id: an upper-case UUID of 36 characters.
    static std::string makeId();
};

void to_json(Json& json, const Command& command);
// Throws DecodingError when "type" is missing or a field has the wrong kind.
void from_json(const Json& json, Command& command);

}  // namespace melko
