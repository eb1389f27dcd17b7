/*
 * Checks both directions of the chat clients: a request translated into the provider's JSON, and
 * the streamed reply turned back into message events. The translation tests call static functions
 * and need no network. The others run a client against the fixture's fake provider, where the
 * scenario name in the URL picks the reply, and compare the events or the recorded HTTP request. A
 * failure surfaces either as an exception while the stream is being opened or, once it is open, as
 * a final error event beside the stored exception. The tests of reply bounds and their exact
 * numbers rest on a request of 4 tokens allowing 2,048 bytes.
 */
#include <functional>

#include <gtest/gtest.h>

#include "Agent/MessageStream.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "Agent/ProviderErrors.h"
#include "ClientTestSupport.h"
#include "Networking/NetworkError.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"
#include "Support/Utf8.h"

namespace melko {
namespace {

// System blocks are joined with nothing between them; the blank line in the result comes from the
// second block's own text. If the joined text is empty, no system message is made at all.
TEST(OpenAIChatTranslationTest, SystemBlocksJoinIntoOneMessage) {
    EXPECT_EQ(OpenAIChatClient::translateMessages(std::nullopt, {}), Json::array());
    EXPECT_EQ(OpenAIChatClient::translateMessages(std::vector<SystemContent>{{"text", ""}, {"text", ""}}, {}),
              Json::array());
    EXPECT_EQ(OpenAIChatClient::translateMessages(std::vector<SystemContent>{{"text", "A"}, {"text", "\n\nB"}}, {}),
              Json::parse(R"([{"role":"system","content":"A\n\nB"}])"));
}

TEST(OpenAIChatTranslationTest, MessagesTranslateByRoleAndBlock) {
    struct Case {
        const char* name;
        APIMessage message;
        const char* expected;
    };
    // The chat format has one message per tool result and no error flag, so a failure is told by
    // an "ERROR: " prefix, left out when the text already begins with "Error:" or "error:". User
    // text follows the results. An assistant message with nothing to show has null content, but
    // one with tool calls and no text has no content key. Arguments are JSON held in a string,
    // "{}" when there is no input.
    const std::vector<Case> cases = {
        {"texts join as paragraphs",
         {"user", {ContentBlock::text("a"), ContentBlock::text("b")}},
         R"([{"role":"user","content":"a\n\nb"}])"},
        {"no text", {"user", {ContentBlock::thinking("x")}}, R"([{"role":"user","content":""}])"},
        {"tool results alone",
         {"user", {ContentBlock::toolResult("c1", "ok"), ContentBlock::toolResult("c2", "bad", true)}},
         R"([{"role":"tool","tool_call_id":"c1","content":"ok"},{"role":"tool","tool_call_id":"c2","content":"ERROR: bad"}])"},
        {"a tool's own failure is marked once",
         {"user",
          {ContentBlock::toolResult("c1", "Error: Track 9 does not exist", true),
           ContentBlock::toolResult("c2", "error: timed out", true)}},
         R"([{"role":"tool","tool_call_id":"c1","content":"Error: Track 9 does not exist"},{"role":"tool","tool_call_id":"c2","content":"error: timed out"}])"},
        {"text after tool results follows them",
         {"user", {ContentBlock::toolResult("c1", "ok"), ContentBlock::text("and then")}},
         R"([{"role":"tool","tool_call_id":"c1","content":"ok"},{"role":"user","content":"and then"}])"},
        {"empty text after tool results adds nothing",
         {"user", {ContentBlock::toolResult("c1", "ok"), ContentBlock::text("")}},
         R"([{"role":"tool","tool_call_id":"c1","content":"ok"}])"},
        {"only thinking", {"assistant", {ContentBlock::thinking("hm")}}, R"([{"role":"assistant","content":null}])"},
        {"tool use without text",
         {"assistant",
          {ContentBlock::toolUse("c1", "set_tempo", Json::parse(R"({"bpm": 120})")),
           ContentBlock::toolUse("c2", "play")}},
         R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"set_tempo","arguments":"{\"bpm\":120}"}},{"id":"c2","type":"function","function":{"name":"play","arguments":"{}"}}]}])"},
        {"tool use with text",
         {"assistant", {ContentBlock::text("On it."), ContentBlock::toolUse("c1", "play")}},
         R"([{"role":"assistant","content":"On it.","tool_calls":[{"id":"c1","type":"function","function":{"name":"play","arguments":"{}"}}]}])"},
        {"other roles dropped", {"system", {ContentBlock::text("x")}}, "[]"},
    };
    // Each message is translated alone and without a system prompt, so the expected list holds
    // just what that message turns into.
    for (const auto& c : cases)
        EXPECT_EQ(OpenAIChatClient::translateMessages(std::nullopt, {c.message}), Json::parse(c.expected)) << c.name;
}

TEST(OpenAIChatTranslationTest, ToolsUseTheSchemaDictionaryAndIgnoreCacheMarks) {
    // Empty "required" and "enum" lists are dropped from the schema, while the empty description
    // and the false additionalProperties stay. The cache mark belongs to the other format and is
    // not carried over.
    const std::vector<ToolDefinitionJson> tools = {Json::parse(R"({
        "name": "set_mode", "description": "Sets a mode", "cache_control": {"type": "ephemeral"},
        "input_schema": {"type": "object", "required": [], "additionalProperties": false,
                         "properties": {"mode": {"type": "string", "description": "", "enum": []},
                                        "kind": {"type": "string", "enum": ["a", "b"]}}}})")};
    EXPECT_EQ(OpenAIChatClient::translateTools(tools), Json::parse(R"([{"type":"function","function":{
        "name":"set_mode","description":"Sets a mode",
        "parameters":{"type":"object","additionalProperties":false,
                      "properties":{"mode":{"type":"string","description":""},"kind":{"type":"string","enum":["a","b"]}}}}}])"));
}

class OpenAIChatClientTest : public test::ProviderFixture {
protected:
    // The scenario becomes part of the base URL, which is how the fake provider knows what to
    // answer. The clients share the fixture's network manager, which must outlive them.
    OpenAIChatClient client(const std::string& scenario, std::map<std::string, std::string> headers = {}) {
        return OpenAIChatClient(base(scenario), "lq-bridge", &manager, std::move(headers));
    }
};

TEST_F(OpenAIChatClientTest, StreamsTextWithTheUsageOfTheFinalChunk) {
    auto c = client("text", {{"HTTP-Referer", "https://melko.app"}, {"X-Title", "Melko"}});
    auto request = simpleRequest();
    request.model = "qwen/qwen3-8b";
    // An empty tool list must leave no "tools" key in the body compared at the end of this test.
    request.tools = std::vector<ToolDefinitionJson>{};
    const auto outcome = stream(c, request);
    EXPECT_FALSE(outcome.failure) << outcome.failureText();
    // The message start reports zero tokens because the counts are not known until the final
    // chunk; they arrive with message_delta, here 900 in and 40 out.
    const std::vector<std::string> expected = {
        R"(message_start {"content":[],"id":"chatcmpl-1","model":"qwen/qwen3-8b","role":"assistant","type":"message","usage":{"input_tokens":0,"output_tokens":0}})",
        R"(block_start 0 {"text":"","type":"text"})",
        R"(block_delta 0 "Hello")",
        R"(block_delta 0 ", world!")",
        "block_stop 0",
        R"(message_delta end_turn {"input_tokens":900,"output_tokens":40})",
        "message_stop",
    };
    EXPECT_EQ(outcome.events, expected);

    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/s/text/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer lq-bridge");
    EXPECT_EQ(requests[0].header("x-title"), "Melko");
    EXPECT_EQ(requests[0].header("http-referer"), "https://melko.app");
    const Json body = Json::parse(requests[0].body);
    // The whole body is compared, so an unexpected extra key fails the test. The include_usage
    // option is what asks the provider for the final chunk's counts.
    EXPECT_EQ(body, Json::parse(R"({"model":"qwen/qwen3-8b","max_tokens":512,"stream":true,
        "stream_options":{"include_usage":true},"messages":[{"role":"user","content":"Hello"}]})"));
}

TEST_F(OpenAIChatClientTest, ToolCallsArriveWhateverTheLineEndsAndChunks) {
    auto plain = client("tool");
    const auto expected = stream(plain);
    EXPECT_FALSE(expected.failure);
    // The piece begins in the middle of a key, which shows that argument text is passed on as it
    // arrives and is not parsed or gathered first.
    EXPECT_NE(std::find(expected.events.begin(), expected.events.end(), R"(input_json 0 "m\": 12")"),
              expected.events.end());
    // The last event is message_stop, so the stop reason and the usage sit one place before it.
    EXPECT_EQ(expected.events[expected.events.size() - 2],
              R"(message_delta tool_use {"input_tokens":50,"output_tokens":12})");
    // The whole event lists must match, so neither different line ends nor different chunk borders
    // may change how the pieces are divided.
    auto crlf = client("crlf");
    auto split = client("split");
    EXPECT_EQ(stream(crlf).events, expected.events);
    EXPECT_EQ(stream(split).events, expected.events);

    // Two calls must open two blocks here, and the closing piece of the second must reach block 1.
    // Merged into one block, their arguments would no longer be valid JSON.
    auto same = client("same-index");
    const auto both = stream(same);
    EXPECT_FALSE(both.failure);
    EXPECT_EQ(std::count_if(both.events.begin(), both.events.end(),
                            [](const std::string& e) { return e.starts_with("block_start"); }),
              2);
    EXPECT_NE(std::find(both.events.begin(), both.events.end(), R"(input_json 1 "2}")"), both.events.end());
}

TEST_F(OpenAIChatClientTest, EveryRefusedStatusIsAnHttpError) {
    // The text after the status is taken from the reply's body. An HTML page is not quoted in
    // full; its title stands in a plain sentence instead.
    for (const auto& [scenario, description] : std::vector<std::pair<std::string, std::string>>{
             {"status-401", "HTTP 401: No auth credentials found"},
             {"status-429", "HTTP 429: Rate limit exceeded"},
             {"status-500",
              "HTTP 500: The AI service returned an HTML error page (Internal Server Error). Try again shortly."}}) {
        auto c = client(scenario);
        try {
            // A refused status throws while the stream is being opened, so there are no events to
            // read.
            test::run(c.createMessageStream(simpleRequest()));
            ADD_FAILURE() << scenario;
        } catch (const OpenAIChatError& e) {
            EXPECT_EQ(e.kind(), OpenAIChatError::Kind::httpError);
            EXPECT_EQ(std::string(e.what()), description);
        }
    }
}

TEST_F(OpenAIChatClientTest, RepliesThatBreakOffEndWithAnError) {
    // Every string starts with the empty prefix, so "cut" checks that there is a failure and that
    // the last event repeats its text, but leaves the wording open.
    for (const auto& [scenario, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"error-chunk", "Streaming error: Upstream provider failed"},
             {"no-finish", "Streaming error: The reply ended before it was complete."},
             {"cut", ""}}) {
        auto c = client(scenario);
        const auto outcome = stream(c);
        ASSERT_TRUE(outcome.failure) << scenario;
        EXPECT_TRUE(outcome.failureText().starts_with(prefix)) << outcome.failureText();
        // A reader that follows the events alone must see the same message as one that looks at
        // the stored failure.
        EXPECT_EQ(outcome.events.back(), "error " + outcome.failureText());
    }
}

TEST_F(OpenAIChatClientTest, AReplyPastItsBoundEndsAtTheLastWholeLine) {
    // Pieces of 100 three-byte characters again and again, for a request of 4
    // tokens: its bound (2,048 bytes) counts what is read, so the text ends with the
    // last piece whose line came whole within it.
    std::string piece;
    // The euro sign takes three bytes in UTF-8, so a piece is 300 bytes long.
    for (int i = 0; i < 100; ++i) piece += "\u20ac";
    const Json steps =
        Json::array({{{"reply", {{"blocks", {{{"text", piece}}}}, {"stop_reason", "end_turn"}, {"chunk", 300}}},
                      {"fault", "flood"}}});
    // The same steps are registered under two names so that each client gets a conversation of its
    // own from the start.
    provider.converse("both-forms", steps.dump());
    provider.converse("both-forms-2", steps.dump());
    auto request = simpleRequest();
    request.maxTokens = 4;
    const std::size_t bound = MessageStream::replyByteLimit(request.maxTokens);
    // The limit is asserted first because the sizes and the "2 KB" in the notice below depend on
    // it.
    ASSERT_EQ(bound, 2048u);

    OpenAIChatClient chatCompletions = client("both-forms");
    OpenRouterClient messages(base("both-forms-2"), "key", "m", &manager);
    // Both clients are driven through their shared interface, so one set of expectations covers
    // both wire formats.
    for (ChatAPIClient* c : std::vector<ChatAPIClient*>{&chatCompletions, &messages}) {
        auto opened = test::run(c->createMessageStream(request));
        std::exception_ptr failure;
        // The failure is handed back through the pointer instead of being thrown, which keeps the
        // events received before it available for checking.
        const auto events = test::run(opened->collect(&failure));
        std::string text;
        for (const auto& e : events)
            if (const auto* delta = e.as<StreamEvent::ContentBlockDelta>()) text += delta->text;
        EXPECT_GT(text.size(), 0u);
        EXPECT_LT(text.size(), bound);
        // Only whole pieces may appear: the text is a multiple of 300 bytes, at most 1,800 under
        // this bound. A remainder would mean that part of an unfinished line was used.
        EXPECT_EQ(text.size() % piece.size(), 0u);
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), ReplyTooLongError);
        ASSERT_TRUE(events.back().is<StreamEvent::Error>());
        // What was read passed the bound, not the text: the notice says which.
        EXPECT_EQ(events.back().as<StreamEvent::Error>()->description,
                  "Melko ended this reply: its stream sent more than 2 KB, far more than a model's answer takes. "
                  "The text so far is kept above.");
    }
    // Ending the reply must also close the connection, or the provider would go on sending. It
    // notices this a little later, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() >= 2; }, std::chrono::seconds(10)))
        << "waited for both streams to be closed";
}

TEST_F(OpenAIChatClientTest, TextThatOutgrowsWhatWasReadIsCutAtTheBoundAtACharacter) {
    // Bytes that are not UTF-8 become U+FFFD, three bytes of text for each byte read:
    // the text reaches the bound (2,048 bytes, inside a character) first.
    const std::string piece(100, '\xff');
    // The Messages form needs an open message and an open text block before its first delta. The
    // chat completions form has no such events, so its opening is empty.
    const std::string start =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\","
        "\"role\":\"assistant\",\"content\":[],\"model\":\"x\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}"
        "\n\nevent: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
        "{\"type\":\"text\",\"text\":\"\"}}\n\n";
    const struct {
        const char* name;
        bool chatCompletions;
        std::string opening;
        std::string event;
    } cases[] = {
        {"chat completions", true, "", "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n"},
        {"Messages", false, start,
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
         "\"text_delta\",\"text\":\"" +
             piece + "\"}}\n\n"},
    };
    auto request = simpleRequest();
    request.maxTokens = 4;
    const std::size_t bound = MessageStream::replyByteLimit(request.maxTokens);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ScriptedReply reply;
        // The opening goes out once, in front of the first event. Two hundred events would give
        // 60,000 bytes of text, far more than the bound, so the reply cannot end by itself first.
        for (int i = 0; i < 200; ++i) reply.chunks.push_back(i == 0 ? c.opening + c.event : c.event);
        provider.script(c.name, reply);
        std::unique_ptr<ChatAPIClient> chat;
        // The third argument of the other client is a model name; apart from that the two are
        // built and used alike.
        if (c.chatCompletions) chat = std::make_unique<OpenAIChatClient>(base(c.name), "k", &manager);
        else chat = std::make_unique<OpenRouterClient>(base(c.name), "k", "m", &manager);
        auto opened = test::run(chat->createMessageStream(request));
        std::exception_ptr failure;
        const auto events = test::run(opened->collect(&failure));
        std::string text;
        for (const auto& e : events)
            if (const auto* delta = e.as<StreamEvent::ContentBlockDelta>()) text += delta->text;
        // 2,048 leaves a remainder of 2 when divided by 3, so the text stops at 2,046 bytes, or
        // 682 characters. Six events give 1,800 bytes and the seventh is cut after 82 of its 100
        // characters. In the chat form those seven events are just 1,022 bytes on the wire, so the
        // limit on what is read is not what ends the reply.
        EXPECT_EQ(text.size(), bound - bound % 3);
        EXPECT_TRUE(isValidUtf8(text));
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), ReplyTooLongError);
        ASSERT_TRUE(events.back().is<StreamEvent::Error>());
        // This notice speaks of the text, unlike the one for a stream that sent too much. The two
        // limits can be told apart by it.
        EXPECT_EQ(events.back().as<StreamEvent::Error>()->description,
                  "Melko ended this reply: its text grew past 2 KB, far more than a model's answer can be. "
                  "The text so far is kept above.");
    }
}

TEST_F(OpenAIChatClientTest, EveryEventCountsAgainstTheBoundTextOrNot) {
    // Events that carry no text, or none at all, again and again, for a request of
    // 4 tokens (2,048 bytes): each form ends at its bound all the same. An event
    // counts 8 bytes of it, a tool call's start 128, and what is read counts too:
    // the lines whole within the bound are read, and no more.
    const std::string start =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\","
        "\"role\":\"assistant\",\"content\":[],\"model\":\"x\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}"
        "\n\n";
    // The event of number i.
    const struct {
        const char* name;
        bool chatCompletions;
        std::string opening;
        // Takes the event's number because new tool calls need indexes of their own; events that
        // merely repeat ignore it.
        std::function<std::string(int)> event;
        std::size_t events;  // that pass, the message start and the error included
    } cases[] = {
        // The message start, 15 calls.
        {"tool-call starts with an empty id and name", true, "",
         [](int i) {
             // The calls' budget ends this one, not the bytes read: 15 starts at 128 bytes come to
             // 1,920, and a sixteenth would leave no room for the message start. By size alone, 22
             // of these lines of 91 or 92 bytes would fit.
             return "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + std::to_string(i) +
                    ",\"id\":\"\",\"function\":{\"name\":\"\"}}]}}]}\n\n";
         },
         1 + 15 + 1},
        // Lines of 56 bytes: 36 within the bound. The message start, the block's start
        // and its opening tag, then an empty delta of each line.
        {"empty reasoning", true, "",
         [](int) { return std::string("data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\"}}]}\n\n"); },
         3 + 36 + 1},
        // Lines of 106 bytes that repeat call 0 with an empty id and name: the message
        // start and the call's start come of the first, nothing of the others.
        {"tool-call pieces repeating index 0 with an empty id and name", true, "",
         [](int) {
             // Nineteen of these lines, 2,014 bytes, fit within the bound. They yield no further
             // events, so what stops the reply is the count of bytes read.
             return std::string(
                 "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"\",\"function\":{\"name\":"
                 "\"\",\"arguments\":\"\"}}]}}]}\n\n");
         },
         1 + 1 + 1},
        // After the start's 180 bytes, events of 140 bytes: 13 within the bound, before
        // the calls' budget ends (at 15).
        {"tool_use starts with an empty id and name", false, start,
         [](int i) {
             // From index 10 on, the longer number makes an event 141 bytes. Thirteen events end
             // at 180 + 1,400 + 423 = 2,003 bytes, and a fourteenth would reach 2,144.
             return "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":" +
                    std::to_string(i) +
                    ",\"content_block\":{\"type\":\"tool_use\",\"id\":\"\",\"name\":\"\",\"input\":{}}}\n\n";
         },
         1 + 13 + 1},
        // After the start's 180 bytes, events of 35 bytes: 53 within the bound.
        {"pings", false, start, [](int) { return std::string("event: ping\ndata: {\"type\":\"ping\"}\n\n"); },
         1 + 53 + 1},
    };
    auto request = simpleRequest();
    request.maxTokens = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ScriptedReply reply;
        // Even the shortest event, 35 bytes, comes to 70,000 bytes when sent 2,000 times, so each
        // case is sure to pass its bound.
        for (int i = 0; i < 2000; ++i) reply.chunks.push_back(i == 0 ? c.opening + c.event(i) : c.event(i));
        provider.script(c.name, reply);
        std::unique_ptr<ChatAPIClient> chat;
        if (c.chatCompletions) chat = std::make_unique<OpenAIChatClient>(base(c.name), "k", &manager);
        else chat = std::make_unique<OpenRouterClient>(base(c.name), "k", "m", &manager);
        auto opened = test::run(chat->createMessageStream(request));
        std::exception_ptr failure;
        const auto events = test::run(opened->collect(&failure));
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), ReplyTooLongError);
        // The exact number matters: one more would mean that a line beyond the bound was used, one
        // fewer that the reply was ended too early.
        EXPECT_EQ(events.size(), c.events);
        EXPECT_TRUE(events.back().is<StreamEvent::Error>());
    }
}

TEST_F(OpenAIChatClientTest, TheURLTheExtraHeadersAndTheProjectGoWithEveryRequest) {
    QUrl url = base("text");
    // The path must come out the same as with the final slash; plain URL resolution would replace
    // the last path segment instead of adding to it.
    url.setPath(url.path().chopped(1));  // no final "/"
    // The line break in the second value would start a new header of its own if it were written
    // out. The entry is dropped as a whole, so neither name may reach the provider.
    OpenAIChatClient c(url, "sk-or-key", &manager, {{"X-Title", "Melko"}, {"X-Bad", "a\r\nX-Evil: 1"}});
    c.setProjectIdentity({"A", "B"}, "fp", "Song", 3.14159);
    EXPECT_FALSE(stream(c).failure);
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/s/text/v1/chat/completions");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-or-key");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("x-title"), "Melko");
    EXPECT_FALSE(r.hasHeader("x-bad"));
    EXPECT_FALSE(r.hasHeader("x-evil"));
    // All identifiers go into one header, separated by commas, and the first goes alone into the
    // singular one. The duration is written with two decimals, so 3.14159 becomes 3.14.
    EXPECT_EQ(r.header("x-melko-project-uuids"), "A,B");
    EXPECT_EQ(r.header("x-melko-project-uuid"), "A");
    EXPECT_EQ(r.header("x-melko-project-fingerprint"), "fp");
    EXPECT_EQ(r.header("x-melko-project-name"), "Song");
    EXPECT_EQ(r.header("x-melko-project-duration-seconds"), "3.14");
}

// Failures of the transport reach the caller as the chat's own transport error
// (not the Ableton link's NetworkError), before the head or while streaming.
TEST_F(OpenAIChatClientTest, TransportFailuresFailTheRequestOrEndTheStream) {
    // Nothing listens on a port that was just found free, so the connection fails before a reply
    // head can arrive.
    OpenAIChatClient refused(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(test::freeTcpPort())), "k", &manager);
    try {
        test::run(refused.createMessageStream(simpleRequest()));
        ADD_FAILURE() << "a refused connection opened a stream";
    } catch (const NetworkError&) {
        ADD_FAILURE() << "caught as the Ableton link's error";
    } catch (const HttpTransportError&) {
    }

    // A provider that goes silent mid-reply: the 60-second idle time-out, on a fast clock.
    ScopedClock fast(std::make_shared<ScaledClock>(1000.0));
    fake::ScriptedReply silent;
    // One complete event comes before the silence, so the reply has begun when the stall sets in.
    silent.chunks = {"data: {\"id\":\"c\",\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"};
    silent.stall = true;
    provider.script("stall", silent);
    auto c = client("stall");
    // The time-out may end an open stream or strike while it is being opened. Both set this flag,
    // so the test does not depend on which comes first.
    bool transportFailure = false;
    try {
        const auto outcome = stream(c);
        transportFailure = outcome.failedWith<HttpTransportError>();
        if (transportFailure) {
            EXPECT_EQ(outcome.events.back(), "error " + outcome.failureText());
        }
    } catch (const HttpTransportError&) {
        transportFailure = true;  // the time-out may already strike before the head
    }
    EXPECT_TRUE(transportFailure);
}

TEST_F(OpenAIChatClientTest, CancellingAbortsTheRequestAtOnce) {
    auto c = client("endless");
    auto opened = test::run(c.createMessageStream(simpleRequest()));
    // Reading one event first makes sure that the reply is under way, so what is cancelled is a
    // running stream and not a request still waiting for its head.
    ASSERT_TRUE(test::run(opened->next()));
    opened->cancel();
    // A cancelled stream must throw, not report a normal end, or the caller would take the partial
    // reply for a complete one.
    EXPECT_THROW(test::run(opened->next()), CancelledError);
    // The provider has to see the connection close. Without this check, a client that merely
    // stopped reading an endless reply would pass.
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() == 1; }));
}

}  // namespace
}  // namespace melko
