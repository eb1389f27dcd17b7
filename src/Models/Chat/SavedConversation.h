#pragma once
// The least of a stored conversation the agent loop reads when it restores one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "Agent/AnyJSON.h"
#include "Models/Chat/ChatMessage.h"
#include "Platform/DAW.h"

namespace melko {

struct SavedConversation {
    QUuid id;
    std::optional<std::string> projectPath;
    std::vector<ChatMessage> chatMessages;
    std::vector<AnyJSON> apiMessages;  // each one APIMessage in its JSON form
    std::int64_t totalInputTokens = 0;
    std::int64_t totalOutputTokens = 0;
    DAW daw = DAW::ableton;
};

}  // namespace melko
