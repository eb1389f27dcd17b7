#pragma once
// The non-streaming reply of the standalone Claude client: its content blocks and
// stop reason; every other key of the reply ("usage" included) is ignored.

#include <optional>
#include <string>
#include <vector>

#include "Agent/AnyJSON.h"
#include "Agent/WireDecoding.h"

namespace melko {

struct ClaudeMessagesResponse {
    struct ContentBlock {
        std::string type;
        std::optional<std::string> text;
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::optional<AnyJSON> input;

        // Throws DecodeError without "type".
        static ContentBlock fromJson(const JsonReader& reader);
        bool operator==(const ContentBlock&) const = default;
    };

    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> role;
    std::optional<std::string> model;
    std::vector<ContentBlock> content;
    std::optional<std::string> stop_reason;

    // Throws DecodeError without "content", or with one that is not a list of blocks.
    static ClaudeMessagesResponse fromJson(const JsonReader& reader);
};

}  // namespace melko
