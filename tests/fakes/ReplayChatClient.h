#pragma once
// A language-model client that answers every request with the same prepared
// reply, without a network: for the agent loop's tests and benchmarks.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Agent/ChatAPIClient.h"
#include "Agent/MessageStream.h"

namespace melko::test {

class ReplayChatClient : public ChatAPIClient {
public:
    // One text reply streamed as `deltas`, ending the turn with `usage`.
    static std::vector<StreamEvent> textReply(const std::vector<std::string>& deltas,
                                              std::optional<Usage> usage = std::nullopt) {
        std::vector<StreamEvent> reply;
        MessageResponse head;
        head.id = "msg_replay";
        head.model = "m";
        reply.push_back({StreamEvent::MessageStart{head}});
        reply.push_back({StreamEvent::ContentBlockStart{0, ContentBlock::text("")}});
        for (const std::string& delta : deltas) reply.push_back({StreamEvent::ContentBlockDelta{0, delta}});
        reply.push_back({StreamEvent::ContentBlockStop{0}});
        reply.push_back({StreamEvent::MessageDelta{std::string("end_turn"), usage}});
        reply.push_back({StreamEvent::MessageStop{}});
        return reply;
    }

    std::vector<StreamEvent> events;
    QCoro::Task<std::shared_ptr<MessageStream>> createMessageStream(MessageRequest, CancellationToken) override {
        std::vector<StreamEvent> copy = events;
        co_return MessageStream::fromEvents(std::move(copy));
    }
};

}  // namespace melko::test
