/*
 * Pins how chat requests and replies are written to and read from JSON. Writing is checked as
 * compact text, which shows key order and absent members, reading by comparing with values built
 * in code or by the DecodeError thrown. The tests build requests through one helper and count
 * cache marks through another, so a change to either helper touches several tests. The last test
 * checks that free-form JSON keeps its value kinds when it is parsed and written again.
 */
#include <gtest/gtest.h>

#include "Agent/AnyJSON.h"
#include "Agent/MessageRequest.h"

namespace melko {
namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

// Sets just these four members, so system, tools and stream keep their defaults until a test
// assigns them.
MessageRequest requestWith(std::vector<APIMessage> messages, bool breakpoint) {
    MessageRequest r;
    r.model = "anthropic/claude-sonnet-4.5";
    r.maxTokens = 1024;
    r.messages = std::move(messages);
    r.conversationCacheBreakpoint = breakpoint;
    return r;
}

// Looks at the content blocks of messages alone; a cache_control on a system block or a tool is
// not counted.
int markers(const Json& body) {
    int n = 0;
    for (const auto& message : body["messages"])
        for (const auto& block : message["content"]) n += block.contains("cache_control") ? 1 : 0;
    return n;
}

TEST(MessageRequestTest, WritesTheBodyWithSortedKeysAndOptionalMembersOnlyWhenPresent) {
    auto r = requestWith({{"user", {ContentBlock::text("hi")}}}, false);
    r.stream = true;
    // Comparing text rather than Json values is what pins the sorted order of the keys. It also
    // shows that unset system and tools leave no key behind, not even null.
    EXPECT_EQ(jsonCompactText(r.toJson()),
              R"({"max_tokens":1024,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],)"
              R"("model":"anthropic/claude-sonnet-4.5","stream":true})");

    // An optional that holds an empty list is not the same as an unset one: it is written as [].
    r.system = std::vector<SystemContent>{};
    r.tools = std::vector<ToolDefinitionJson>{};
    const Json body = r.toJson();
    EXPECT_EQ(body["system"], Json::array());
    EXPECT_EQ(body["tools"], Json::array());
    // The flag decides where a mark is put and is no part of the body itself, so neither spelling
    // of its name may appear there.
    EXPECT_FALSE(body.contains("conversationCacheBreakpoint"));
    EXPECT_FALSE(body.contains("conversation_cache_breakpoint"));
}

TEST(MessageRequestTest, CacheBreakpointMarksOnlyTheLastBlockOfTheLastMessage) {
    struct Case {
        const char* name;
        std::vector<APIMessage> messages;
        int expectedMarkers;
    };
    // An empty last message gets no mark, and the mark does not fall back to the message before
    // it: user "a" followed by an empty assistant message gives 0. Later lines use entries 2 and 3
    // by index, so new cases belong at the end.
    const std::vector<Case> cases = {
        {"no messages", {}, 0},
        {"last message empty", {{"user", {ContentBlock::text("a")}}, {"assistant", {}}}, 0},
        {"one block", {{"user", {ContentBlock::text("a")}}}, 1},
        {"three blocks",
         {{"user", {ContentBlock::text("x")}},
          {"user", {ContentBlock::text("a"), ContentBlock::text("b"), ContentBlock::toolResult("t1", "ok")}}},
         1},
    };
    for (const auto& c : cases) {
        const Json body = requestWith(c.messages, true).toJson();
        EXPECT_EQ(markers(body), c.expectedMarkers) << c.name;
        // The count is already known to be one, so finding the mark on the last block also proves
        // that no other block has it.
        if (c.expectedMarkers == 1) {
            const Json& last = body["messages"].back()["content"].back();
            EXPECT_EQ(last["cache_control"], parse(R"({"type":"ephemeral"})")) << c.name;
        }
    }
    // A tool result carries the mark beside its usual keys, here as the third block of the second
    // message.
    const Json three = requestWith(cases[3].messages, true).toJson();
    EXPECT_EQ(
        jsonCompactText(three["messages"][1]["content"][2]),
        R"({"cache_control":{"type":"ephemeral"},"content":"ok","is_error":false,"tool_use_id":"t1","type":"tool_result"})");
    // The same one-block conversation that gets a mark above gets none with the flag off.
    EXPECT_EQ(markers(requestWith(cases[2].messages, false).toJson()), 0);
}

// A tool use without input still writes {} and a successful result still writes is_error false;
// neither default is left out.
TEST(MessageRequestTest, BlocksWriteTheirAlwaysPresentKeys) {
    EXPECT_EQ(jsonCompactText(ContentBlock::toolUse("id1", "get_session_info").toJson()),
              R"({"id":"id1","input":{},"name":"get_session_info","type":"tool_use"})");
    EXPECT_EQ(jsonCompactText(ContentBlock::toolResult("id1", "done").toJson()),
              R"({"content":"done","is_error":false,"tool_use_id":"id1","type":"tool_result"})");
    EXPECT_EQ(jsonCompactText(ContentBlock::thinking("hm").toJson()), R"({"thinking":"hm","type":"thinking"})");
}

TEST(MessageRequestTest, ReadsBlocksLeniently) {
    // An unknown block type becomes an empty text block instead of failing the whole message.
    EXPECT_EQ(ContentBlock::fromJson(parse(R"({"type":"image","source":{}})")), ContentBlock::text(""));
    EXPECT_EQ(ContentBlock::fromJson(parse(R"({"type":"thinking"})")), ContentBlock::thinking(""));
    // A null input reads like an omitted one. The result below likewise lacks is_error and reads
    // as false.
    EXPECT_EQ(ContentBlock::fromJson(parse(R"({"type":"tool_use","id":"a","name":"b","input":null})")),
              ContentBlock::toolUse("a", "b"));
    EXPECT_EQ(ContentBlock::fromJson(parse(R"({"type":"tool_result","tool_use_id":"a","content":"x"})")),
              ContentBlock::toolResult("a", "x", false));
    // The unknown member "extra" is ignored, and a number inside the tool input stays a number.
    const auto message = APIMessage::fromJson(parse(
        R"({"role":"assistant","extra":1,"content":[{"type":"text","text":"t"},{"type":"tool_use","id":"i","name":"n","input":{"bpm":120}}]})"));
    ASSERT_EQ(message.content.size(), 2u);
    EXPECT_EQ(message.content[1].as<ContentBlock::ToolUse>()->input["bpm"], 120);
}

TEST(MessageRequestTest, ReadingErrorsNameTheKindAndThePath) {
    struct Case {
        const char* json;
        DecodeError::Kind kind;
        const char* path;
    };
    // The path names the place that was being read. A missing key is reported at its parent, so a
    // message without content gives an empty path, while a null or wrongly typed value has its own
    // key at the end of the path. List positions are spelled "Index 0".
    const Case cases[] = {
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":[{"type":"text"}]}]})",
         DecodeError::Kind::typeMismatch, "content.Index 0.content"},
        {R"({"role":"user"})", DecodeError::Kind::missingKey, ""},
        {R"({"role":null,"content":[]})", DecodeError::Kind::nullValue, "role"},
        {R"({"role":"user","content":[{"type":"text"}]})", DecodeError::Kind::missingKey, "content.Index 0"},
    };
    for (const auto& c : cases) {
        try {
            APIMessage::fromJson(parse(c.json));
            // Reached when reading succeeds, which would otherwise let the case pass unnoticed.
            ADD_FAILURE() << c.json;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
            EXPECT_EQ(e.pathText(), c.path) << c.json;
        }
    }
}

TEST(MessageRequestTest, UsageAndResponseReadOptionalCounts) {
    const Usage empty = Usage::fromJson(parse("{}"));
    EXPECT_EQ(empty, Usage{});
    EXPECT_FALSE(empty.cacheReadInputTokens);

    // Null and absent are the same to the reader: stop_reason and cache_read_input_tokens both end
    // up unset, and an unset stop reason is not written back as null.
    const auto response = MessageResponse::fromJson(parse(
        R"({"id":"m","type":"message","role":"assistant","content":[],"model":"x","stop_reason":null,"usage":{"input_tokens":3,"cache_read_input_tokens":null}})"));
    EXPECT_FALSE(response.stopReason);
    EXPECT_EQ(response.usage.inputTokens, 3);
    EXPECT_FALSE(response.usage.cacheReadInputTokens);
    EXPECT_FALSE(response.toJson().contains("stop_reason"));

    // The counts inside usage may be missing, but the usage object itself may not.
    try {
        MessageResponse::fromJson(parse(R"({"id":"m","type":"message","role":"assistant","content":[],"model":"x"})"));
        ADD_FAILURE();
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.kind(), DecodeError::Kind::missingKey);
        EXPECT_EQ(e.key(), "usage");
    }
}

TEST(MessageRequestTest, RequestRoundTripsAndReportsTheFirstFailingKey) {
    auto r = requestWith({{"user", {ContentBlock::text("a")}}}, true);
    r.system = std::vector<SystemContent>{{"text", "sys", CacheControl{}}};
    r.tools =
        std::vector<ToolDefinitionJson>{parse(R"({"name":"t","description":"d","input_schema":{"type":"object"}})")};
    const auto back = MessageRequest::fromJson(JsonReader(r.toJson()));
    EXPECT_EQ(back.model, r.model);
    EXPECT_EQ(back.system, r.system);
    EXPECT_EQ(back.tools, r.tools);
    // The flag was true in r but is not part of the JSON, so it cannot survive the trip.
    EXPECT_FALSE(back.conversationCacheBreakpoint);

    try {
        // Model and messages are present, so the error must come from max_tokens and not from the
        // optional members that are also absent.
        MessageRequest::fromJson(JsonReader(parse(R"({"model":"m","messages":[]})")));
        ADD_FAILURE();
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.key(), "max_tokens");
    }
}

TEST(AnyJSONTest, KeepsEveryKindThroughARoundTrip) {
    const char* text = R"({"a": 1, "b": true, "c": 1.5, "d": null, "e": [0, "x"], "f": {}, "g": []})";
    const AnyJSON value = AnyJSON::parse(text);
    // The integer 1 and the float 1.5 must keep their kinds, or whole numbers could be written
    // back with a fraction. The empty object and the empty list must stay distinct too.
    EXPECT_TRUE(value["a"].is_number_integer());
    EXPECT_TRUE(value["c"].is_number_float());
    EXPECT_EQ(jsonCompactText(value), R"({"a":1,"b":true,"c":1.5,"d":null,"e":[0,"x"],"f":{},"g":[]})");
    // A document need not be an object or a list: a bare null or string passes through as well.
    EXPECT_EQ(jsonCompactText(AnyJSON::parse("null")), "null");
    EXPECT_EQ(jsonCompactText(AnyJSON::parse("\"s\"")), "\"s\"");
}

}  // namespace
}  // namespace melko
