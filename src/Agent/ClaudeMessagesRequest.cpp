/*
 * Builds the body of a messages request and serialises it in two ways. The constructor settles the
 * shape of the system text and places the cache marks, so both serialisers just write the fields
 * as they stand. toJson builds a tree, while wireText writes the same content directly as text and
 * can add the streaming flag. A field added to one has to be added to the other as well.
 */
#include "Agent/ClaudeMessagesRequest.h"

#include <cmath>

#include "Support/CacheControl.h"
#include "Support/CodingError.h"

namespace melko {

Json ClaudeMessagesRequest::Message::toJson() const {
    Json out = Json::object();
    out["role"] = role;
    out["content"] = content;
    return out;
}

// Marks are placed only here: messages or tools changed afterwards through the public fields are
// not marked again.
ClaudeMessagesRequest::ClaudeMessagesRequest(std::string model, std::int64_t max_tokens,
                                             std::optional<std::string> system,
                                             std::optional<std::vector<std::string>> systemBlocks,
                                             std::vector<Message> messages, std::optional<std::vector<AnyJSON>> tools,
                                             std::optional<AnyJSON> tool_choice, std::optional<double> temperature,
                                             bool promptCachingEnabled)
    : model(std::move(model)),
      max_tokens(max_tokens),
      system(systemContent(system, systemBlocks, promptCachingEnabled)),
      messages(promptCachingEnabled ? annotatingLastMessage(std::move(messages)) : std::move(messages)),
      tools(promptCachingEnabled ? annotatingLastTool(std::move(tools)) : std::move(tools)),
      tool_choice(std::move(tool_choice)),
      temperature(temperature) {}

std::optional<AnyJSON> ClaudeMessagesRequest::systemContent(const std::optional<std::string>& fallback,
                                                            const std::optional<std::vector<std::string>>& blocks,
                                                            bool cached) {
    std::vector<std::string> texts;
    // A given `blocks` wins even when empty: an empty list with the fallback "x" yields no system
    // field at all.
    if (blocks) texts = *blocks;
    else if (fallback) texts.push_back(*fallback);
    if (texts.empty()) return std::nullopt;
    // Without caching, one text stays a plain string and two become a list of blocks. With caching
    // even a single text becomes a block, since the mark needs an object to sit on.
    if (!cached && texts.size() == 1) return AnyJSON(texts.front());
    AnyJSON list = AnyJSON::array();
    for (const auto& text : texts) {
        AnyJSON block = {{"type", "text"}, {"text", text}};
        if (cached) block["cache_control"] = CacheControl().toJson();
        list.push_back(std::move(block));
    }
    return list;
}

std::vector<ClaudeMessagesRequest::Message> ClaudeMessagesRequest::annotatingLastMessage(
    std::vector<Message> messages) {
    if (messages.empty()) return messages;
    AnyJSON& content = messages.back().content;
    // Plain string content has no block to carry a mark, so it is sent unmarked.
    if (!content.is_array() || content.empty()) return messages;
    // A single non-object entry anywhere in the list leaves the message unmarked, not just one in
    // last place.
    for (const auto& block : content)
        if (!block.is_object()) return messages;
    content.back()["cache_control"] = CacheControl().toJson();
    return messages;
}

std::optional<std::vector<AnyJSON>> ClaudeMessagesRequest::annotatingLastTool(
    std::optional<std::vector<AnyJSON>> tools) {
    // An absent or empty list, or a last tool that is not an object, passes through unchanged.
    if (!tools || tools->empty() || !tools->back().is_object()) return tools;
    tools->back()["cache_control"] = CacheControl().toJson();
    return tools;
}

Json ClaudeMessagesRequest::toJson() const {
    Json out = Json::object();
    out["model"] = model;
    out["max_tokens"] = max_tokens;
    if (system) out["system"] = *system;
    Json list = Json::array();
    for (const auto& message : messages) list.push_back(message.toJson());
    out["messages"] = std::move(list);
    if (tools) out["tools"] = *tools;
    if (tool_choice) out["tool_choice"] = *tool_choice;
    if (temperature) {
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(*temperature)) throw EncodingError("temperature is not a finite number");
        out["temperature"] = *temperature;
    }
    return out;
}

std::string ClaudeMessagesRequest::wireText(bool streaming) const {
    // Checked before any text is written, so a bad temperature costs no serialising of the
    // messages.
    if (temperature && !std::isfinite(*temperature)) throw EncodingError("temperature is not a finite number");
    std::string text;
    JsonWireWriter out(text);
    // The keys in the sorted order the wire form writes them; max_tokens is always first.
    const auto key = [&out](const char* name) {
        // The comma can be unconditional because max_tokens has already been written. The name
        // goes out unescaped, so it must need no JSON escaping.
        out.raw(",\"");
        out.raw(name);
        out.raw("\":");
    };
    // With 5 tokens, one user message "hi", model "m" and streaming on, the result is
    // {"max_tokens":5,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true}.
    out.raw("{\"max_tokens\":");
    out.value(max_tokens);
    key("messages");
    out.raw('[');
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out.raw(',');
        out.raw("{\"content\":");
        out.value(messages[i].content);
        out.raw(",\"role\":");
        out.value(messages[i].role);
        out.raw('}');
    }
    out.raw(']');
    key("model");
    out.value(model);
    // The sorted order puts this key between model and system; a new field must likewise be
    // written at its alphabetical place.
    if (streaming) {
        key("stream");
        out.raw("true");
    }
    if (system) {
        key("system");
        out.value(*system);
    }
    if (temperature) {
        key("temperature");
        out.value(*temperature);
    }
    if (tool_choice) {
        key("tool_choice");
        out.value(*tool_choice);
    }
    // An empty list is written as [], whereas absent tools leave the key out.
    if (tools) {
        key("tools");
        out.raw('[');
        for (std::size_t i = 0; i < tools->size(); ++i) {
            if (i > 0) out.raw(',');
            out.value((*tools)[i]);
        }
        out.raw(']');
    }
    out.raw('}');
    return text;
}

}  // namespace melko
