#include "App/AgentChat.h"

#include "Agent/InferenceLogger.h"
#include "Tools/ToolRegistry.h"

namespace melko {

// What the conversation list reads and drives of the loop.
class AgentChat::LoopView : public ChatLoop {
public:
    explicit LoopView(AgentLoop& loop) : m_loop(loop) {}
    QUuid conversationId() const override { return m_loop.conversationId(); }
    const std::vector<ChatMessage>& chatMessages() const override { return m_loop.chatMessages(); }
    const std::vector<APIMessage>& providerHistory() const override { return m_loop.providerHistory(); }
    std::optional<std::string> projectPath() const override { return m_loop.projectPath(); }
    std::int64_t totalInputTokens() const override { return m_loop.totalInputTokens(); }
    std::int64_t totalOutputTokens() const override { return m_loop.totalOutputTokens(); }
    DAW daw() const override { return m_loop.daw(); }
    void resetConversation() override { m_loop.resetConversation(); }
    void restoreFrom(const SavedConversation& saved) override { m_loop.restoreFrom(saved); }

private:
    AgentLoop& m_loop;
};

AgentChat::AgentChat(EmbeddedChatParts parts)
    : m_client(std::move(parts.client)), m_registry(std::move(parts.registry)) {
    m_loop = std::make_unique<AgentLoop>(m_client, *m_registry, std::move(parts.model), *parts.inferenceLogger);
    m_view = std::make_unique<LoopView>(*m_loop);
    connect(m_loop.get(), &AgentLoop::changed, this, &EmbeddedChat::changed);
}

AgentChat::~AgentChat() {
    m_view.reset();
    m_loop.reset();
}

ChatLoop& AgentChat::chatLoop() {
    return *m_view;
}

std::unique_ptr<EmbeddedChat> AgentChat::make(EmbeddedChatParts parts) {
    return std::make_unique<AgentChat>(std::move(parts));
}

}  // namespace melko
