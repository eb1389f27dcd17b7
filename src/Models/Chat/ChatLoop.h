#pragma once
// What the conversation list reads and drives of the chat's live agent loop, and
// the three members of the application state it reaches the loop through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "Agent/MessageRequest.h"
#include "Models/Chat/ChatMessage.h"
#include "Platform/DAW.h"

namespace melko {

struct SavedConversation;

// The loop's conversation as the list saves it and restores it. A saved one is read
// for the loop on the list's worker: for a long conversation, reading its provider
// history and its replies' suggested actions is work the window must not wait for.
struct LoopConversation {
    QUuid id;
    std::optional<std::string> projectPath;
    // The replies' suggested actions taken out of their text.
    ChatMessages chatMessages;
    // Read from its JSON; a message that cannot be read is left out (the model sees
    // a shorter history, the chat shows everything), and two user messages in a row
    // (a question that got no reply) are joined, as providers take only alternating roles.
    std::vector<APIMessage> history;
    std::int64_t totalInputTokens = 0;
    std::int64_t totalOutputTokens = 0;
    DAW daw = DAW::ableton;

    static LoopConversation read(const SavedConversation& saved);
};

// A tool's result placed beside its call: after the run of tool messages the call
// stands in, so a message the user sent meanwhile stays after the whole run, which
// the chat shows as one.
void placeToolResultMessage(ChatMessages& messages, ChatMessage result);

// What came of a reply's tool calls once the user had left their conversation (a
// new chat, another conversation opened): each call's result as the chat shows it,
// and the answer to every call of the reply as the model receives it (the calls not
// made answered as such). It belongs in that conversation wherever it is by then:
// its file, the chat again, a save on its way; applied twice, it changes nothing.
struct LateToolResults {
    QUuid conversationId;
    // Result messages, each naming its call's id and status.
    std::vector<ChatMessage> chatResults;
    // One tool_result a call of the reply, in call order.
    std::vector<ContentBlock> answers;

    // Each true when it changed what it was given. A stored history's messages are
    // read only around the calls; the others stay as they were read.
    bool applyToChat(ChatMessages& messages) const;
    bool applyTo(ChatMessages& messages, std::vector<APIMessage>& history) const;
    bool applyTo(SavedConversation& stored) const;
};

class ChatLoop {
public:
    virtual ~ChatLoop() = default;

    virtual QUuid conversationId() const = 0;
    virtual const ChatMessages& chatMessages() const = 0;
    // The provider history (the loop's `conversation.messages`).
    virtual const std::vector<APIMessage>& providerHistory() const = 0;
    virtual std::optional<std::string> projectPath() const = 0;
    virtual std::int64_t totalInputTokens() const = 0;
    virtual std::int64_t totalOutputTokens() const = 0;
    virtual DAW daw() const = 0;

    // The conversation as it is to be kept: what the getters hold, and a reply still
    // streaming with the text shown of it, so that a save in the middle of a turn (a
    // stop, a new chat, the quit) keeps what the user saw.
    virtual LoopConversation keptConversation() const;

    // Cancels a running turn, empties the chat and takes a fresh conversation id.
    virtual void resetConversation() = 0;
    // Cancels a running turn and replaces the live conversation with `restored`.
    virtual void restoreFrom(LoopConversation restored) = 0;
    // Late results of the conversation the loop holds now (the user came back to it
    // before they came): shown and kept as if it had never been left.
    virtual void takeLateToolResults(const LateToolResults& results) { (void)results; }
};

class ChatListHost {
public:
    virtual ~ChatListHost() = default;

    // The chat's loop; null until the embedded chat is configured.
    virtual ChatLoop* agentLoop() = 0;
    // May set the loop at once or later, from the background.
    virtual void initializeEmbeddedChat() = 0;
    virtual void selectChatTab() = 0;
};

}  // namespace melko
