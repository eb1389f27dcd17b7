/*
 * Answers what an embedded chat is asked from plain fields: the setters store values that nothing
 * here acts on, and only the settings and the conversation id change. One object plays both roles:
 * the loop side is inherited privately, and outside code gets at it through chatLoop().
 */
#pragma once
// An embedded chat without an agent loop: holds its registry and client and an
// empty conversation. Stands in where no agent loop is built.

#include <memory>

#include "Agent/ChatAPIClient.h"
#include "App/EmbeddedChat.h"
#include "Tools/ToolRegistry.h"

namespace melko {

class StandInChat : public EmbeddedChat, private ChatLoop {
public:
    explicit StandInChat(EmbeddedChatParts parts);

    ChatLoop& chatLoop() override { return *this; }
    // Dereferenced unchecked: the parts must bring a registry, and the reference ends with this
    // chat.
    ToolRegistry& toolRegistry() override { return *m_registry; }
    QObject* agentLoopObject() override { return nullptr; }
    std::string model() const override { return m_model; }
    void setModel(std::string model) override { m_model = std::move(model); }
    void setModelProvider(ModelProvider provider) override { m_provider = provider; }
    void setAdvancedMode(bool advanced) override { m_advanced = advanced; }
    DAW defaultDAW() const override { return m_defaultDAW; }
    void setDefaultDAW(DAW daw) override { m_defaultDAW = daw; }
    // Separate from the default: setDefaultDAW() leaves the chat's own choice as it was.
    void setChatDAW(DAW daw) override { m_daw = daw; }
    // The callback is dropped, so not even a reset or restore that changes the id calls it.
    void setOnConversationUpdated(std::function<void()>) override {}
    void setOnTokenExpired(std::function<void()>) override {}
    bool hasRunningTask() const override { return false; }
    void cancel() override {}

    const std::shared_ptr<ChatAPIClient>& client() const { return m_client; }
    ModelProvider modelProvider() const { return m_provider; }
    bool advancedMode() const { return m_advanced; }

private:
    // ChatLoop
    QUuid conversationId() const override { return m_conversationId; }
    const std::vector<ChatMessage>& chatMessages() const override { return m_messages; }
    const std::vector<APIMessage>& providerHistory() const override { return m_history; }
    std::optional<std::string> projectPath() const override { return std::nullopt; }
    std::int64_t totalInputTokens() const override { return 0; }
    std::int64_t totalOutputTokens() const override { return 0; }
    DAW daw() const override { return m_daw; }
    // A fresh id is the whole reset: the lists are empty already, and model, provider and DAW
    // stay.
    void resetConversation() override { m_conversationId = QUuid::createUuid(); }
    void restoreFrom(const SavedConversation& saved) override;

    std::shared_ptr<ChatAPIClient> m_client;
    std::unique_ptr<ToolRegistry> m_registry;
    std::string m_model;
    ModelProvider m_provider = ModelProvider::dezeda;
    bool m_advanced = false;
    DAW m_defaultDAW = DAW::ableton;
    DAW m_daw = DAW::ableton;
    QUuid m_conversationId = QUuid::createUuid();
    // Stays empty, yet must be a member: chatMessages() returns a reference that outlives the
    // call.
    std::vector<ChatMessage> m_messages;
    std::vector<APIMessage> m_history;
};

}  // namespace melko
