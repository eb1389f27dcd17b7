#include "App/AgentChat.h"

#include "Agent/InferenceLogger.h"
#include "Tools/ToolRegistry.h"

namespace melko {

AgentChat::AgentChat(EmbeddedChatParts parts)
    : m_client(std::move(parts.client)), m_registry(std::move(parts.registry)) {
    m_loop = std::make_unique<AgentLoop>(m_client, *m_registry, std::move(parts.model), *parts.inferenceLogger);
    m_loop->setToolCallLedger(std::move(parts.toolCallLedger));
    connect(m_loop.get(), &AgentLoop::changed, this, &EmbeddedChat::changed);
}

// Members go in reverse order: the loop before the registry and client it uses.
AgentChat::~AgentChat() = default;

std::unique_ptr<EmbeddedChat> AgentChat::make(EmbeddedChatParts parts) {
    return std::make_unique<AgentChat>(std::move(parts));
}

}  // namespace melko
