#pragma once
// What the chat pane reads of the agent loop and asks of it: the published
// conversation, flags, running tool, streamed text and error, the model and the
// registry's version facts; send, stop and the chat's DAW. The real agent loop
// stands behind `AgentLoopPaneLoop`; a view test may give plain values.

#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Models/Chat/ChatMessage.h"
#include "Platform/DAW.h"

namespace melko {

class AgentLoop;
class ToolRegistry;

class ChatPaneLoop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const ChatMessages& chatMessages() const = 0;
    virtual bool isProcessing() const = 0;
    virtual std::optional<std::string> currentToolCall() const = 0;
    // The stopped message's tool the message just sent waits for.
    virtual std::optional<std::string> waitingForTool() const { return std::nullopt; }
    virtual const std::string& streamingText() const = 0;
    virtual std::optional<std::string> errorMessage() const = 0;
    virtual DAW daw() const = 0;
    virtual std::string model() const = 0;
    virtual std::string registryVersion() const = 0;
    virtual bool remoteScriptOutdated() const = 0;
    virtual bool vst3Outdated() const = 0;

    // Dropped by the loop while a turn runs.
    virtual void sendMessage(const std::string& text) = 0;
    virtual void cancel() = 0;
    virtual void setChatDAW(DAW daw) = 0;

Q_SIGNALS:
    // Flags, tool, error, DAW.
    void changed();
    // The list or one of its messages.
    void chatMessagesChanged();
    // One more piece of the streamed reply.
    void streamingTextChanged();
};

class AgentLoopPaneLoop : public ChatPaneLoop {
    Q_OBJECT
public:
    AgentLoopPaneLoop(AgentLoop& loop, ToolRegistry& registry, QObject* parent = nullptr);

    const ChatMessages& chatMessages() const override;
    bool isProcessing() const override;
    std::optional<std::string> currentToolCall() const override;
    std::optional<std::string> waitingForTool() const override;
    const std::string& streamingText() const override;
    std::optional<std::string> errorMessage() const override;
    DAW daw() const override;
    std::string model() const override;
    std::string registryVersion() const override;
    bool remoteScriptOutdated() const override;
    bool vst3Outdated() const override;
    void sendMessage(const std::string& text) override;
    void cancel() override;
    void setChatDAW(DAW daw) override;

    AgentLoop& loop() const { return m_loop; }

private:
    AgentLoop& m_loop;
    ToolRegistry& m_registry;
};

}  // namespace melko
