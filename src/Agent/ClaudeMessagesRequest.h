#pragma once
// The request of the standalone Claude client, its own small type beside the
// provider-neutral MessageRequest: system text, messages, tools and tool choice are
// free JSON, so callers pass content blocks of any shape. Built with prompt
// caching, it carries the ephemeral cache mark on every system block, the last
// block of the last message and the last tool, and nowhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Agent/AnyJSON.h"

namespace melko {

struct ClaudeMessagesRequest {
    struct Message {
        std::string role;  // "user" or "assistant"
        AnyJSON content;   // a plain string or a list of content-block objects

        Message(std::string role, AnyJSON content) : role(std::move(role)), content(std::move(content)) {}
        Json toJson() const;
    };

    std::string model;
    std::int64_t max_tokens = 0;
    std::optional<AnyJSON> system;
    std::vector<Message> messages;
    std::optional<std::vector<AnyJSON>> tools;
    std::optional<AnyJSON> tool_choice;
    std::optional<double> temperature;

    ClaudeMessagesRequest(std::string model, std::int64_t max_tokens, std::optional<std::string> system,
                          std::optional<std::vector<std::string>> systemBlocks, std::vector<Message> messages,
                          std::optional<std::vector<AnyJSON>> tools, std::optional<AnyJSON> tool_choice,
                          std::optional<double> temperature, bool promptCachingEnabled);

    // The body object (keys sorted, absent fields left out). Throws EncodingError
    // for a temperature that is not a finite number.
    Json toJson() const;
    // The body as the client sends it: jsonWireText of toJson() with "stream": true
    // added when `streaming`, written straight from the fields (no copy of the tree).
    // Throws as toJson() does.
    std::string wireText(bool streaming) const;

    // The steps the constructor applies with caching on.
    static std::optional<AnyJSON> systemContent(const std::optional<std::string>& fallback,
                                                const std::optional<std::vector<std::string>>& blocks, bool cached);
    static std::vector<Message> annotatingLastMessage(std::vector<Message> messages);
    static std::optional<std::vector<AnyJSON>> annotatingLastTool(std::optional<std::vector<AnyJSON>> tools);
};

}  // namespace melko
