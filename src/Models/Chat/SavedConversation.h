#pragma once
// One stored conversation: what the chat shows, the provider history, token
// totals and the DAW it is pinned to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Agent/AnyJSON.h"
#include "Agent/MessageRequest.h"
#include "Models/Chat/ChatMessage.h"
#include "Models/Chat/ConversationSummary.h"
#include "Platform/DAW.h"

namespace melko {

struct SavedConversation {
    QUuid id;
    std::string title;
    std::optional<std::string> projectPath;
    WallClockTime createdAt;
    WallClockTime updatedAt;
    ChatMessages chatMessages;
    std::vector<AnyJSON> apiMessages;  // each one APIMessage in its JSON form
    std::int64_t totalInputTokens = 0;
    std::int64_t totalOutputTokens = 0;
    DAW daw = DAW::ableton;

    SavedConversation(QUuid id, std::string title, std::optional<std::string> projectPath, WallClockTime createdAt,
                      WallClockTime updatedAt, ChatMessages chatMessages, std::vector<AnyJSON> apiMessages,
                      std::int64_t totalInputTokens, std::int64_t totalOutputTokens, DAW daw);
    // The provider history through the wire model's own writer.
    SavedConversation(QUuid id, std::string title, std::optional<std::string> projectPath, WallClockTime createdAt,
                      WallClockTime updatedAt, ChatMessages chatMessages,
                      const std::vector<APIMessage>& providerHistory, std::int64_t totalInputTokens,
                      std::int64_t totalOutputTokens, DAW daw);

    ConversationSummary summary() const;

    Json toJson() const;
    // Tolerant: missing or null keys take their defaults (title "Untitled", DAW
    // "ableton", `updatedAt` = `now`, `createdAt` = `updatedAt`, empty lists, 0);
    // a present key of the wrong type or form, a message its own reader refuses,
    // or a missing "id" throws DecodingError.
    static SavedConversation fromJson(const Json& json, WallClockTime now);
};

}  // namespace melko
