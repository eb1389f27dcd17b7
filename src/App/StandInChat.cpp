/*
 * Takes over the parts handed in; a restore adopts the saved conversation's id alone, so
 * chatMessages() stays empty.
 */
#include "App/StandInChat.h"

#include "Models/Chat/SavedConversation.h"

namespace melko {

StandInChat::StandInChat(EmbeddedChatParts parts)
    : m_client(std::move(parts.client)), m_registry(std::move(parts.registry)), m_model(std::move(parts.model)) {}

void StandInChat::restoreFrom(const SavedConversation& saved) {
    m_conversationId = saved.id;
}

}  // namespace melko
