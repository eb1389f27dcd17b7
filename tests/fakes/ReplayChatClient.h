#pragma once
// A language-model client that answers every request with the same prepared
// reply, without a network: for the agent loop's tests and benchmarks.

#include <memory>
#include <vector>

#include <QCoroTask>

#include "Agent/ChatAPIClient.h"
#include "Agent/MessageStream.h"

namespace melko::test {

class ReplayChatClient : public ChatAPIClient {
public:
    std::vector<StreamEvent> events;
    QCoro::Task<std::shared_ptr<MessageStream>> createMessageStream(MessageRequest, CancellationToken) override {
        std::vector<StreamEvent> copy = events;
        co_return MessageStream::fromEvents(std::move(copy));
    }
};

}  // namespace melko::test
