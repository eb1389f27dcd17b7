// The fake provider's scripted conversations: step matching and the service's own
// checks of a request's history.

#include <gtest/gtest.h>

#include "ScriptedConversation.h"
#include "Support/Json.h"

using namespace melko;
using melko::fake::ScriptedConversation;

// The checker returns an empty optional for a history that passes, hence the negation before
// comparing with `valid`. A tool_use has to be answered by a tool_result in the message right
// after it, and a message without content passes only as the last one, from the assistant.
TEST(ScriptedConversation, RequestChecksOfTheService) {
    const Json use = {{"role", "assistant"},
                      {"content", {{{"type", "tool_use"}, {"id", "t1"}, {"name", "x"}, {"input", Json::object()}}}}};
    const Json answer = {{"role", "user"},
                         {"content", {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}}}};
    const Json user = {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "hi"}}}}};
    const Json empty = {{"role", "assistant"}, {"content", Json::array()}};
    const struct {
        const char* name;
        Json messages;
        bool valid;
    } cases[] = {
        {"answered call", {user, use, answer}, true},
        {"unanswered call", {user, use, user}, false},
        {"call as the last message", {user, use}, false},
        {"empty last assistant message", {user, use, answer, empty}, true},
        {"empty message inside", {user, empty, user}, false},
        {"no messages", Json::array(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!fake::anthropicRequestViolation(Json{{"messages", c.messages}}).has_value(), c.valid) << c.name;
}

// The tempo request carries no result for t1, so it passes over step one and takes step two, with
// status 429. That step is then used up, so the same request falls to step three, which has no
// match and no status: it takes any request and answers 200. The third try finds only the t1 step,
// gets nothing, and one step stays unused.
TEST(ScriptedConversation, FirstUnusedMatchingStepAnswers) {
    auto conversation = ScriptedConversation::fromJson(Json::parse(R"([
        {"match": {"answers": "t1"}, "reply": {"blocks": [{"text": "after t1"}]}},
        {"match": {"text": "tempo"}, "status": 429, "headers": {"Retry-After": "2"}},
        {"reply": {"blocks": [{"text": "anything"}]}}
    ])"));
    const Json tempo = {{"messages", {{{"role", "user"}, {"content", "set the tempo"}}}}};
    auto first = conversation.answer("v1/messages", tempo, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 429);
    auto second = conversation.answer("v1/messages", tempo, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_FALSE(conversation.answer("v1/messages", tempo, 3));  // only the t1 step is left
    EXPECT_EQ(conversation.unusedSteps(), 1u);
    // A bad step is refused when the script is read, before any request is made.
    EXPECT_THROW(ScriptedConversation::fromJson(Json::parse(R"([{"match": {}}])")), std::invalid_argument);
}
