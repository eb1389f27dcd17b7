/*
 * Checks how a flat list of chat messages folds into display items, and what a tool action or a
 * group of them reports about itself. Small builders make the messages and shape() prints the
 * items as one string, so a table row can state its whole expected structure. The folding test
 * also takes the spans, and each item rebuilt from its span, and holds both against the full item
 * list. The later tests build actions and summaries directly, without folding.
 */
#include <gtest/gtest.h>

#include "Models/Chat/ChatDisplayModel.h"

using namespace melko;
using Role = ChatMessage::Role;
using Status = ChatMessage::ToolCallStatus;

namespace {

ChatMessage user(std::string text = "hi") {
    return ChatMessage(Role::user, std::move(text));
}
ChatMessage call(std::optional<std::string> id, std::optional<std::string> name = "tool_a",
                 std::optional<Status> status = std::nullopt) {
    return ChatMessage(Role::toolUse, "call", {.toolName = name, .toolCallID = id, .toolCallStatus = status});
}
ChatMessage result(std::optional<std::string> id, std::optional<std::string> name = "tool_a",
                   std::string content = "ok", std::optional<Status> status = std::nullopt) {
    return ChatMessage(Role::toolResult, std::move(content),
                       {.toolName = name, .toolCallID = id, .toolCallStatus = status});
}

// "M3" a message at 3; "A(0,2)" an action from 0 to 2; "G[A(1,3) A(2,4)]" a group.
std::string shape(const std::vector<ChatDisplayItem>& items) {
    std::string out;
    // The second number is the result's place once there is one and otherwise the call's, so
    // A(0,0) is a call still open at 0. A result without a call prints its own place twice.
    const auto action = [](const ChatToolAction& a) {
        return "A(" + std::to_string(a.startIndex) + "," + std::to_string(a.displayIndex) + ")";
    };
    for (const ChatDisplayItem& item : items) {
        if (!out.empty()) out += " ";
        if (const auto* m = item.as<ChatDisplayItem::Message>()) out += "M" + std::to_string(m->index);
        else if (const auto* a = item.as<ChatDisplayItem::ToolAction>()) out += action(a->action);
        else if (const auto* g = item.as<ChatDisplayItem::ToolGroup>()) {
            out += "G[";
            for (std::size_t i = 0; i < g->actions.size(); ++i) out += (i ? " " : "") + action(g->actions[i]);
            out += "]";
        }
    }
    return out;
}

}  // namespace

TEST(ChatDisplayModel, FoldsRunsOfToolMessages) {
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::string shape;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, ""});
    cases.push_back({"messages only", {user(), ChatMessage(Role::assistant, "a"), user()}, "M0 M1 M2"});
    // The run from 1 to 4 becomes one group ordered by its calls: the result at 3 goes to the call
    // at 1 by id, the one at 4 to the call at 2.
    cases.push_back({"interleaved results land on their calls",
                     {user(), call("A"), call("B"), result("A"), result("B"), user()},
                     "M0 G[A(1,3) A(2,4)] M5"});
    cases.push_back({"call and result", {call("A"), result("A")}, "A(0,1)"});
    cases.push_back({"open call", {call("A")}, "A(0,0)"});
    // An id that matches no call is final: the shared name tool_a is not tried as a second chance.
    cases.push_back({"unknown call id stands alone despite the name", {call("A"), result("Z")}, "G[A(0,0) A(1,1)]"});
    cases.push_back(
        {"same call id pairs with the later call", {call("A"), call("A"), result("A")}, "G[A(0,0) A(1,2)]"});
    cases.push_back({"second result stands alone", {call("A"), result("A"), result("A")}, "G[A(0,1) A(2,2)]"});
    // Without ids the name decides, so the result at 2 passes over the nearer call y at 1 and
    // closes x at 0.
    cases.push_back({"by name without ids",
                     {call(std::nullopt, "x"), call(std::nullopt, "y"), result(std::nullopt, "x")},
                     "G[A(0,2) A(1,1)]"});
    cases.push_back({"neither id nor name takes the newest open",
                     {call("A"), call("B"), result(std::nullopt, std::nullopt)},
                     "G[A(0,0) A(1,2)]"});
    // The message at 1 ends the run, and with it the reach of the call at 0, though the ids match.
    cases.push_back({"no pairing across a message", {call("A"), user(), result("A")}, "A(0,0) M1 A(2,2)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ChatDisplayItem> items = ChatDisplayModel::items(c.messages);
        EXPECT_EQ(shape(items), c.shape);
        // The items' places alone: back to back over every message, each with its
        // item's kind and id, and the item made from one place alone the same.
        const std::vector<ChatDisplaySpan> spans = ChatDisplayModel::spans(c.messages);
        ASSERT_EQ(spans.size(), items.size());
        // Where the next span must begin. Starting at 0 and ending at the message count, it
        // catches any gap or overlap; with no messages the loop is skipped and both are 0.
        std::size_t next = 0;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(spans[i].begin, next);
            EXPECT_GT(spans[i].end, spans[i].begin);
            next = spans[i].end;
            EXPECT_EQ(spans[i].kind, items[i].kind.index());
            EXPECT_EQ(spans[i].id, items[i].id());
            // The item is rebuilt from the whole message list, so its indexes must count from the
            // list's start and not from the span's.
            EXPECT_EQ(shape({ChatDisplayModel::item(c.messages, spans[i])}), shape({items[i]}));
        }
        EXPECT_EQ(next, c.messages.size());
    }
}

// One run grows from an open call to a finished action and then to a group, G[A(1,2) A(3,3)]. The
// item takes its id from the run's first message throughout, even as its kind changes.
TEST(ChatDisplayModel, ItemIdsAreStableAsARunGrows) {
    std::vector<ChatMessage> messages = {user(), call("A")};
    const auto first = ChatDisplayModel::items(messages);
    messages.push_back(result("A"));
    const auto second = ChatDisplayModel::items(messages);
    messages.push_back(call("B"));
    const auto third = ChatDisplayModel::items(messages);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(first[0].id(), messages[0].id);
    EXPECT_EQ(first[1].id(), messages[1].id);
    EXPECT_EQ(second[1].id(), messages[1].id);
    ASSERT_TRUE(third[1].as<ChatDisplayItem::ToolGroup>());
    EXPECT_EQ(third[1].id(), messages[1].id);
}

// The status is looked for in order: the result's own, then the call's, then the result's text,
// where "error:" in small or capital letters means failed. With no result and no status it is
// running.
TEST(ChatToolAction, StatusDisplayMessageAndDetail) {
    struct Case {
        const char* name;
        std::optional<ChatMessage> call;
        std::optional<ChatMessage> result;
        Status status;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases = {
        {"open call", call("A"), std::nullopt, Status::running, std::nullopt},
        {"error colon in capitals", call("A"), result("A", "tool_a", "Failed: ERROR: no track"), Status::failed,
         "Failed: ERROR: no track"},
        {"error without colon", call("A"), result("A", "tool_a", "no error here"), Status::succeeded, "no error here"},
        {"call status before content", call("A", "tool_a", Status::running), result("A", "tool_a", "error: x"),
         Status::running, "error: x"},
        {"result status wins", call("A", "tool_a", Status::running), result("A", "t", "", Status::succeeded),
         Status::succeeded, std::nullopt},
        {"empty result has no detail", call("A"), result("A", "tool_a", ""), Status::succeeded, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<ChatToolAction::Indexed> callPair, resultPair;
        if (c.call) callPair.emplace(0, *c.call);
        if (c.result) resultPair.emplace(1, *c.result);
        const ChatToolAction action(callPair, resultPair);
        EXPECT_EQ(action.status(), c.status) << c.name;
        EXPECT_EQ(action.detailText(), c.detail) << c.name;
    }

    // The result carries no tool name, call id or status, so the shown message borrows these three
    // from the call and keeps its own id and text.
    const ChatMessage namedCall = call("C1", "get_session_info", Status::running);
    const ChatMessage bareResult = ChatMessage(Role::toolResult, "done");
    const ChatToolAction merged(ChatToolAction::Indexed{4, namedCall}, ChatToolAction::Indexed{6, bareResult});
    const ChatMessage shown = merged.displayMessage();
    EXPECT_EQ(shown.id, bareResult.id);
    EXPECT_EQ(shown.content, "done");
    EXPECT_EQ(shown.toolName, "get_session_info");
    EXPECT_EQ(shown.toolCallID, "C1");
    EXPECT_EQ(shown.toolCallStatus, Status::running);
    // The action goes by the call's id, unlike the message it shows, which goes by the result's.
    EXPECT_EQ(merged.id, namedCall.id);
    EXPECT_EQ(merged.startIndex, 4);
    EXPECT_EQ(merged.displayIndex, 6);

    const ChatToolAction empty(std::nullopt, std::nullopt);
    EXPECT_EQ(empty.toolName(), "tool");
    EXPECT_EQ(empty.status(), Status::running);
    EXPECT_EQ(empty.displayMessage().toolName, "tool");
    EXPECT_EQ(empty.startIndex, 0);
}

// One running action makes the group running, even beside a failed one; failing that, one failure
// makes it failed, and an empty group has succeeded.
TEST(ChatToolGroupSummary, TitlesAndStatus) {
    const auto action = [](std::optional<Status> status, std::string name = "t") {
        return ChatToolAction(ChatToolAction::Indexed{0, call("A", name, status)}, std::nullopt);
    };
    struct Case {
        const char* name;
        std::vector<ChatToolAction> actions;
        Status status;
        std::string title;
        std::int64_t completed;
    };
    // While running, the title names the last running action and counts one past the finished
    // ones: with 1 of 3 done it reads 2/3. A failed action counts as finished, so 2 of 4 gives
    // 3/4.
    const std::vector<Case> cases = {
        {"newest running named",
         {action(Status::succeeded), action(Status::running, "a"), action(Status::running, "get_session_info")},
         Status::running,
         "get_session_info (2/3)",
         1},
        {"two of four done",
         {action(Status::succeeded), action(Status::failed), action(Status::running, "x"),
          action(Status::running, "get_session_info")},
         Status::running,
         "get_session_info (3/4)",
         2},
        {"failed", {action(Status::succeeded), action(Status::failed)}, Status::failed, "2 tools used", 2},
        {"succeeded",
         {action(Status::succeeded), action(Status::succeeded), action(Status::succeeded)},
         Status::succeeded,
         "3 tools used",
         3},
        {"empty", {}, Status::succeeded, "0 tools used", 0},
    };
    for (const Case& c : cases) {
        const ChatToolGroupSummary summary(c.actions);
        EXPECT_EQ(summary.status, c.status) << c.name;
        EXPECT_EQ(summary.title, c.title) << c.name;
        EXPECT_EQ(summary.completedCount, c.completed) << c.name;
        EXPECT_EQ(summary.actionCount, static_cast<std::int64_t>(c.actions.size())) << c.name;
    }
}
