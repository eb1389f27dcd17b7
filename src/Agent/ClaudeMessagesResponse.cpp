/*
 * Decodes a reply from a JsonReader into plain structs, the outer object first and then its list
 * of content blocks. Both levels insist on an object and read most keys as optional, so a reply
 * without an id or stop reason still decodes.
 */
#include "Agent/ClaudeMessagesResponse.h"

namespace melko {

ClaudeMessagesResponse::ContentBlock ClaudeMessagesResponse::ContentBlock::fromJson(const JsonReader& reader) {
    reader.requireObject();
    ContentBlock out;
    out.type = reader.requiredString("type");
    out.text = reader.optionalString("text");
    out.id = reader.optionalString("id");
    out.name = reader.optionalString("name");
    // Kept as raw JSON, without any check of its shape.
    if (auto input = reader.optionalMember("input")) out.input = input->value();
    return out;
}

ClaudeMessagesResponse ClaudeMessagesResponse::fromJson(const JsonReader& reader) {
    reader.requireObject();
    ClaudeMessagesResponse out;
    out.id = reader.optionalString("id");
    out.type = reader.optionalString("type");
    out.role = reader.optionalString("role");
    out.model = reader.optionalString("model");
    out.content = readList<ContentBlock>(reader.member("content"));
    out.stop_reason = reader.optionalString("stop_reason");
    return out;
}

}  // namespace melko
