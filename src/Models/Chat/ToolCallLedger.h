#pragma once
// The tool calls still out in conversations the chat has left (a new chat, another
// conversation opened, the chat rebuilt for new settings): one entry for each reply
// whose call was out when its conversation was left. When the call comes back, what
// came of the reply's calls (the one out, those made before it, and those not made,
// answered as such) goes once to wherever the conversation is then (onResults), and
// the entry is done. Every loop of the chat shares one ledger, the loops a rebuild
// retired included: a loop that opens a conversation shows its call out running,
// and a message sent there waits for it (whenBack). Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QUuid>

#include "Models/Chat/ChatLoop.h"

namespace melko {

class Trigger;

class ToolCallLedger {
public:
    // A reply whose call was out when its conversation was left.
    struct Out {
        // The reply, and what came of its calls made before the one out.
        ReplyToolResults made;
        std::size_t call = 0;  // the call out: its place among the reply's calls
        QUuid callMessage;     // the chat's message of that call
        std::string tool;      // its tool's name
    };
    using Entry = std::shared_ptr<const Out>;

    ToolCallLedger() = default;
    ToolCallLedger(const ToolCallLedger&) = delete;
    ToolCallLedger& operator=(const ToolCallLedger&) = delete;

    Entry leave(Out out);
    // The call of `entry` came back: `shown` and `answer` are its result as the chat
    // shows it and as the model receives it; the reply's calls after it, never made,
    // are answered with `notRunText`. Goes to onResults, then the entry is done.
    void back(const Entry& entry, ReplyToolResults::Shown shown, ContentBlock answer, const std::string& notRunText);
    // The call will not come back (its loop went first): the entry is done, with nothing to deliver.
    void abandon(const Entry& entry);

    // What a conversation has out, oldest first.
    std::vector<Entry> outIn(const QUuid& conversationId) const;
    // A loop opens the conversation: its calls still out show running, and what
    // reading made up for them (a result in the chat, answers in the history) goes
    // until they come back. True when the chat changed.
    bool reopen(const QUuid& conversationId, ChatMessages& chat, std::vector<APIMessage>& history) const;
    // Fires once nothing of the conversation is out any more, after what came back
    // has gone to onResults; null when nothing is out now.
    std::shared_ptr<Trigger> whenBack(const QUuid& conversationId);

    // Where what came of a reply's calls goes once its call is back.
    std::function<void(const ReplyToolResults&)> onResults;

private:
    // Ends `entry`'s place in the ledger; false when it has none.
    bool remove(const Entry& entry);
    void wakeWaiters();

    std::vector<Entry> m_out;
    std::vector<std::pair<QUuid, std::shared_ptr<Trigger>>> m_waiting;
};

}  // namespace melko
