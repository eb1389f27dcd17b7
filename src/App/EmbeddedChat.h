#pragma once
// One build of the embedded chat: the provider client, the chat's own tool registry
// and the agent loop over them, owned together and replaced together when the root
// state rebuilds the chat. The factory makes the real agent loop; tests may give
// their own.

#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "Agent/ModelProvider.h"
#include "Models/Chat/ChatLoop.h"
#include "Platform/DAW.h"

namespace melko {

class ChatAPIClient;
class InferenceLogger;
class ToolCallLedger;
class ToolRegistry;

struct EmbeddedChatParts {
    std::shared_ptr<ChatAPIClient> client;
    std::unique_ptr<ToolRegistry> registry;
    std::string model;
    InferenceLogger* inferenceLogger = nullptr;
    // Where the calls still out in conversations left are kept, shared by every build
    // of the chat; none: the chat keeps its own.
    std::shared_ptr<ToolCallLedger> toolCallLedger;
};

class EmbeddedChat : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual ChatLoop& chatLoop() = 0;
    virtual ToolRegistry& toolRegistry() = 0;
    // The agent loop itself, for the chat pane; null for a stand-in.
    virtual QObject* agentLoopObject() = 0;

    virtual std::string model() const = 0;
    virtual void setModel(std::string model) = 0;
    virtual void setModelProvider(ModelProvider provider) = 0;
    virtual void setAdvancedMode(bool advanced) = 0;
    virtual DAW defaultDAW() const = 0;
    virtual void setDefaultDAW(DAW daw) = 0;
    // Takes effect only while the chat has no messages.
    virtual void setChatDAW(DAW daw) = 0;
    virtual void setOnConversationUpdated(std::function<void()> callback) = 0;
    virtual void setOnTokenExpired(std::function<void()> callback) = 0;

    // A message's task is still alive (a stopped one and one of a conversation left
    // included).
    virtual bool hasRunningTask() const = 0;
    virtual void cancel() = 0;
    // Replaced for new settings, or gone with them: the turn under way stops (what it
    // does not do is said to be cut short by the restart, not by a Stop), the
    // conversation is saved as shown, and the chat leaves it, as for a new chat: a
    // tool call still out brings its result to it wherever it is then (a later build
    // that opens it, sharing the ledger, shows the call running until then). The
    // chat saves nothing more.
    virtual void retire() = 0;

Q_SIGNALS:
    // The loop's state changed (its turn ended, among others).
    void changed();
};

using EmbeddedChatFactory = std::function<std::unique_ptr<EmbeddedChat>(EmbeddedChatParts parts)>;

}  // namespace melko
