#pragma once
// A chat pane's loop made of plain values, for view tests and the gallery: the
// test sets what the loop publishes and reads what the pane asked of it.

#include <string>
#include <vector>

#include "Views/Chat/ChatPaneLoop.h"

namespace melko::test {

class StaticChatPaneLoop : public ChatPaneLoop {
public:
    ChatMessages messages;
    bool processing = false;
    std::optional<std::string> tool;
    std::optional<std::string> waiting;
    std::string streaming;
    std::optional<std::string> error;
    DAW chatDAW = DAW::ableton;
    std::string modelId = "anthropic/claude-sonnet-4.5";
    std::string version = "1.4.2";
    bool scriptOutdated = false;
    bool pluginOutdated = false;

    std::vector<std::string> sent;
    int cancels = 0;
    std::vector<DAW> dawRequests;

    const ChatMessages& chatMessages() const override { return messages; }
    // The last message, to change as the loop does while it streams.
    ChatMessage& lastMessage() { return messages.edit(messages.size() - 1); }
    bool isProcessing() const override { return processing; }
    std::optional<std::string> currentToolCall() const override { return tool; }
    std::optional<std::string> waitingForTool() const override { return waiting; }
    const std::string& streamingText() const override { return streaming; }
    std::optional<std::string> errorMessage() const override { return error; }
    DAW daw() const override { return chatDAW; }
    std::string model() const override { return modelId; }
    std::string registryVersion() const override { return version; }
    bool remoteScriptOutdated() const override { return scriptOutdated; }
    bool vst3Outdated() const override { return pluginOutdated; }
    // Like the agent loop: dropped while a turn runs.
    void sendMessage(const std::string& text) override {
        if (!processing) sent.push_back(text);
    }
    void cancel() override {
        ++cancels;
        processing = false;
        tool.reset();
        waiting.reset();
        Q_EMIT changed();
    }
    void setChatDAW(DAW daw) override {
        dawRequests.push_back(daw);
        if (messages.empty()) chatDAW = daw;
        Q_EMIT changed();
    }

    // Publishes everything at once, as after a change of several values.
    void publish() {
        Q_EMIT chatMessagesChanged();
        Q_EMIT changed();
    }
};

}  // namespace melko::test
