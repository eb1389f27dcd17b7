// The ledger of the chat's tool calls on its own: a call left out and what waits
// for it, a conversation opened again while a call is out, a reply found by its id
// after the history has been trimmed around it, and every call of a reply answered
// once when one of them comes back after the user left.

#include <memory>

#include <gtest/gtest.h>

#include "Agent/ConversationManager.h"
#include "Models/Chat/ChatLoop.h"
#include "Models/Chat/SavedConversation.h"
#include "Models/Chat/ToolCallLedger.h"
#include "Support/Clock.h"
#include "Support/Trigger.h"

using namespace melko;
using Role = ChatMessage::Role;
using Status = ChatMessage::ToolCallStatus;

namespace {

const QUuid conversation = QUuid::createUuid();

// A reply of one call to "held_tool" left while the call is out.
struct LeftCall {
    std::shared_ptr<ToolCallLedger> ledger = std::make_shared<ToolCallLedger>();
    ChatMessage call = ChatMessage::toolCall("held_tool", "call_0", Status::running);
    std::unique_ptr<ToolCallLedger::Reply> reply;
    std::vector<ReplyToolResults> delivered;

    explicit LeftCall(const std::string& replyId = "reply-1") {
        ledger->onResults = [this](const ReplyToolResults& results) { delivered.push_back(results); };
        reply = ledger->begin(conversation, replyId, {"call_0"}, {"held_tool"});
        reply->callOut(0, call.id);
        reply->leave("Not run: the user left this chat before this tool was called.");
    }
    bool back(const std::string& result) {
        return reply->answered(
            {call.id, ChatMessage::toolResult(result, "held_tool", "call_0", Status::succeeded), std::nullopt},
            ContentBlock::toolResult("call_0", result));
    }
};

std::vector<std::string> resultsIn(const std::vector<APIMessage>& history) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < history.size(); ++i)
        for (const ContentBlock& block : history[i].content)
            if (const auto* result = block.as<ContentBlock::ToolResult>())
                out.push_back(std::to_string(i) + ":" + result->toolUseId + ":" + result->content);
    return out;
}

}  // namespace

// Whatever waits for a call left out (the next message in its conversation) is let
// go when the call comes back, and also when it never will: its loop went first.
TEST(ToolCallLedger, AWaitForACallLeftOutEndsWhenItComesBackOrIsGivenUp) {
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "it comes back" : "its loop went first");
        LeftCall left;
        const std::shared_ptr<Trigger> back = left.ledger->whenBack(conversation);
        ASSERT_NE(back, nullptr) << "a call is out";
        EXPECT_EQ(left.ledger->toolOut(conversation), std::optional<std::string>("held_tool"));
        EXPECT_FALSE(back->fired());
        if (comesBack) {
            EXPECT_FALSE(left.back("done"));
            EXPECT_EQ(left.delivered.size(), 1u);
        } else {
            left.reply.reset();
            EXPECT_TRUE(left.delivered.empty()) << "nothing came of it";
        }
        EXPECT_TRUE(back->fired()) << "the wait ends";
        EXPECT_EQ(left.ledger->whenBack(conversation), nullptr);
        EXPECT_EQ(left.ledger->toolOut(conversation), std::nullopt);
    }
}

// Saved while the call was out and read again (a reading answers the call as
// unknown, and says so in the chat): opened while the call is still out, nothing
// of what the reading made up is left, and the call shows running.
TEST(ToolCallLedger, AReopenLeavesNoMadeUpAnswerForACallStillOut) {
    LeftCall left;
    ChatMessages chat{ChatMessage(Role::user, "Capture it"), left.call};
    const std::vector<APIMessage> history = {
        {"user", {ContentBlock::text("Capture it")}},
        {"assistant", {ContentBlock::toolUse("call_0", "held_tool", Json::object())}, "reply-1"}};
    const WallClockTime now = wallClockTime(Clock::current().wallNow());
    LoopConversation read = LoopConversation::read(
        SavedConversation(conversation, "Take", std::nullopt, now, now, chat, history, 0, 0, DAW::ableton));
    ASSERT_EQ(resultsIn(read.history).size(), 1u) << "the reading answers the call as unknown";
    ASSERT_EQ(read.chatMessages.size(), 3u) << "and says so in the chat";

    EXPECT_TRUE(left.ledger->reopen(conversation, read.chatMessages, read.history));
    EXPECT_TRUE(resultsIn(read.history).empty());
    ASSERT_EQ(read.history.size(), 2u);
    ASSERT_EQ(read.chatMessages.size(), 2u);
    EXPECT_EQ(read.chatMessages[1].id, left.call.id);
    EXPECT_EQ(read.chatMessages[1].toolCallStatus, Status::running);

    // Back: the real result takes the place of what was made up, once.
    ASSERT_FALSE(left.back("done"));
    ASSERT_EQ(left.delivered.size(), 1u);
    for (int round = 0; round < 2; ++round) left.delivered[0].applyTo(read.chatMessages, read.history);
    EXPECT_EQ(resultsIn(read.history), std::vector<std::string>{"2:call_0:done"});
    ASSERT_EQ(read.chatMessages.size(), 3u);
    EXPECT_EQ(read.chatMessages[2].content, "done");
    EXPECT_EQ(read.chatMessages[1].toolCallStatus, Status::succeeded);
}

// The history trimmed from the middle while the call was out, and every reply
// calling "call_0": the result lands after its own reply, found by its id, and
// nowhere else.
TEST(ToolCallLedger, AResultFindsItsReplyAfterTheHistoryWasTrimmed) {
    ConversationManager history;
    const std::string big(70000, 'x');
    for (int i = 0; i < 12; ++i) {
        history.appendUserTurn("question " + std::to_string(i) + " " + big);
        history.appendAssistantMessage({ContentBlock::toolUse("call_0", "get_x", Json::object())},
                                       "reply-" + std::to_string(i));
        history.appendToolResults({ContentBlock::toolResult("call_0", "ok " + std::to_string(i))});
    }
    history.appendUserTurn("capture");
    history.appendAssistantMessage({ContentBlock::toolUse("call_0", "held_tool", Json::object())}, "held");
    LeftCall left("held");
    ASSERT_TRUE(history.trimIfNeeded()) << "the middle was cut";
    ASSERT_FALSE(left.back("captured"));
    ASSERT_EQ(left.delivered.size(), 1u);
    std::vector<APIMessage> messages = history.messages();
    const std::vector<std::string> before = resultsIn(messages);
    ASSERT_TRUE(left.delivered[0].applyToHistory(messages));
    ASSERT_EQ(messages.back().role, "user");
    EXPECT_EQ(messages[messages.size() - 2].id, "held");
    std::vector<std::string> expected = before;
    expected.push_back(std::to_string(messages.size() - 1) + ":call_0:captured");
    EXPECT_EQ(resultsIn(messages), expected) << "no other reply's answer changed";
}

// A reply of three calls left while its second is out: back, the first is answered
// with what came of it, the second with its own result and the third as not run, in
// call order; the chat shows the third as a call of its own after the second, once
// however often what came back is taken in; and a message of the reply's id that
// makes other calls (another reply given the same id) takes none of it.
TEST(ToolCallLedger, ACallBackAfterTheUserLeftAnswersEveryCallOfItsReplyOnce) {
    const std::string notRun = "Not run: the user left this chat before this tool was called.";
    auto ledger = std::make_shared<ToolCallLedger>();
    std::vector<ReplyToolResults> delivered;
    ledger->onResults = [&](const ReplyToolResults& results) { delivered.push_back(results); };
    const ChatMessage first = ChatMessage::toolCall("get_a", "call_a", Status::succeeded);
    const ChatMessage firstResult = ChatMessage::toolResult("a done", "get_a", "call_a", Status::succeeded);
    const ChatMessage second = ChatMessage::toolCall("get_b", "call_b", Status::running);
    auto reply = ledger->begin(conversation, "reply-3", {"call_a", "call_b", "call_c"}, {"get_a", "get_b", "get_c"});
    reply->callOut(0, first.id);
    ASSERT_TRUE(reply->answered({first.id, firstResult, std::nullopt}, ContentBlock::toolResult("call_a", "a done")));
    reply->callOut(1, second.id);
    reply->leave(notRun);
    ASSERT_FALSE(reply->answered(
        {second.id, ChatMessage::toolResult("b done", "get_b", "call_b", Status::succeeded), std::nullopt},
        ContentBlock::toolResult("call_b", "b done")));
    ASSERT_EQ(delivered.size(), 1u);
    const ReplyToolResults& back = delivered[0];

    const APIMessage calls{"assistant",
                           {ContentBlock::toolUse("call_a", "get_a", Json::object()),
                            ContentBlock::toolUse("call_b", "get_b", Json::object()),
                            ContentBlock::toolUse("call_c", "get_c", Json::object())},
                           "reply-3"};
    std::vector<APIMessage> history = {{"user", {ContentBlock::text("Do it")}}, calls};
    ChatMessages chat{ChatMessage(Role::user, "Do it"), first, firstResult, second};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "taken in" : "taken in again");
        EXPECT_EQ(back.applyTo(chat, history), round == 0);
        EXPECT_EQ(resultsIn(history),
                  (std::vector<std::string>{"2:call_a:a done", "2:call_b:b done", "2:call_c:" + notRun}));
        std::vector<std::string> shown;
        for (const ChatMessage& message : chat)
            shown.push_back(message.toolCallID.value_or("") + ":" + message.content);
        ASSERT_EQ(shown.size(), 7u);
        EXPECT_EQ(shown[4], "call_b:b done");
        EXPECT_EQ(chat[5].toolCallID, std::optional<std::string>("call_c")) << "the call not made, after the second";
        EXPECT_EQ(chat[5].toolCallStatus, std::optional<Status>(Status::failed));
        EXPECT_EQ(shown[6], "call_c:" + notRun);
    }

    // The reply's id on a message that makes other calls.
    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{"call_a", "call_b"}, std::vector<std::string>{"call_a", "call_x", "call_c"}}) {
        APIMessage other{"assistant", {}, "reply-3"};
        for (const std::string& id : ids) other.content.push_back(ContentBlock::toolUse(id, "get_a", Json::object()));
        std::vector<APIMessage> elsewhere = {{"user", {ContentBlock::text("Do it")}}, other};
        EXPECT_EQ(back.findReply(elsewhere), std::nullopt) << ids.size() << " calls";
        EXPECT_FALSE(back.applyToHistory(elsewhere));
        EXPECT_TRUE(resultsIn(elsewhere).empty());
    }
}
