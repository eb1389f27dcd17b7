/*
 * Adapts the agent loop to the EmbeddedChat interface. Model, provider, DAW and turn control pass
 * straight to the loop, which alone keeps those values, so there is no second copy to hold in
 * step. References and plain pointers handed out here point into objects the chat owns and end
 * with it.
 */
#pragma once
// The embedded chat over the real agent loop: the provider client, the chat's own
// registry and the loop, owned together; the loop goes first, before what it uses.

#include <memory>

#include "Agent/Loop/AgentLoop.h"
#include "App/EmbeddedChat.h"

namespace melko {

class AgentChat : public EmbeddedChat {
    Q_OBJECT
public:
    // `parts` must hold a registry and an inference logger: both are dereferenced while the loop
    // is built.
    explicit AgentChat(EmbeddedChatParts parts);
    ~AgentChat() override;

    static std::unique_ptr<EmbeddedChat> make(EmbeddedChatParts parts);

    ChatLoop& chatLoop() override { return *m_loop; }
    ToolRegistry& toolRegistry() override { return *m_registry; }
    QObject* agentLoopObject() override { return m_loop.get(); }
    AgentLoop& agentLoop() const { return *m_loop; }
    const std::shared_ptr<ChatAPIClient>& client() const { return m_client; }

    std::string model() const override { return m_loop->model(); }
    void setModel(std::string model) override { m_loop->setModel(std::move(model)); }
    void setModelProvider(ModelProvider provider) override { m_loop->modelProvider = provider; }
    void setAdvancedMode(bool advanced) override {
        // The switch reaches the loop only as its analytics mode.
        m_loop->analyticsMode = advanced ? ProductAnalyticsMode::advanced : ProductAnalyticsMode::standard;
    }
    DAW defaultDAW() const override { return m_loop->defaultDAW; }
    void setDefaultDAW(DAW daw) override { m_loop->defaultDAW = daw; }
    void setChatDAW(DAW daw) override { m_loop->setChatDAW(daw); }
    void setOnConversationUpdated(std::function<void()> callback) override {
        m_loop->onConversationUpdated = std::move(callback);
    }
    void setOnTokenExpired(std::function<void()> callback) override { m_onTokenExpired = std::move(callback); }
    bool hasRunningTask() const override { return m_loop->hasRunningTask(); }
    void cancel() override { m_loop->cancel(); }
    void retire() override { m_loop->retire(); }

private:
    std::shared_ptr<ChatAPIClient> m_client;
    std::unique_ptr<ToolRegistry> m_registry;
    // Stays declared below the client and registry; a new member that the loop uses belongs above
    // it.
    std::unique_ptr<AgentLoop> m_loop;
    std::function<void()> m_onTokenExpired;
};

}  // namespace melko
