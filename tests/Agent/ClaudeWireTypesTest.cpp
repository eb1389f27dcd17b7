// The standalone Claude client's own wire types: where the system text and the
// cache marks go, which keys a body carries, what a reply must hold to decode,
// and the error texts.

#include <gtest/gtest.h>

#include <cmath>

#include "Agent/ClaudeClientError.h"
#include "Agent/ClaudeMessagesRequest.h"
#include "Agent/ClaudeMessagesResponse.h"
#include "Support/CodingError.h"

using namespace melko;

namespace {

using Message = ClaudeMessagesRequest::Message;
const Json kMark = {{"type", "ephemeral"}};

// Fixes the model and the token limit and leaves tool choice and temperature unset, so a test
// names only what it is about. Tests that need those two call the constructor directly.
ClaudeMessagesRequest request(std::optional<std::string> system, std::optional<std::vector<std::string>> blocks,
                              std::vector<Message> messages, std::optional<std::vector<AnyJSON>> tools, bool caching) {
    return ClaudeMessagesRequest("claude-x", 8192, std::move(system), std::move(blocks), std::move(messages),
                                 std::move(tools), std::nullopt, std::nullopt, caching);
}

Json textJson(const std::string& text) {
    return {{"type", "text"}, {"text", text}};
}

TEST(ClaudeWireTypes, SystemContentFollowsTextsAndCaching) {
    struct Case {
        const char* name;
        std::optional<std::string> fallback;
        std::optional<std::vector<std::string>> blocks;
        bool caching;
        std::optional<Json> expected;  // none: no "system" key
    };
    const Json cachedA = {{"type", "text"}, {"text", "A"}, {"cache_control", kMark}};
    // A given block list wins over the single string, even when it is empty, and then no key is
    // written. Without caching one string stays a plain JSON string; with caching it has to become
    // a one-element array, as a string has no room for a mark. With two blocks both are marked,
    // unlike messages and tools, where the last alone is.
    const Case cases[] = {
        {"one string, no caching", "A", std::nullopt, false, Json("A")},
        {"one string, caching", "A", std::nullopt, true, Json::array({cachedA})},
        {"empty block list beats the fallback", "A", std::vector<std::string>{}, false, std::nullopt},
        {"nothing at all", std::nullopt, std::nullopt, true, std::nullopt},
        {"two blocks, no caching", std::nullopt, std::vector<std::string>{"A", "B"}, false,
         Json::array({textJson("A"), textJson("B")})},
        {"two blocks, caching", "ignored", std::vector<std::string>{"A", "B"}, true,
         Json::array({cachedA, {{"type", "text"}, {"text", "B"}, {"cache_control", kMark}}})},
    };
    for (const auto& c : cases) {
        // With no messages and no tools in the request, the system key is the only place where the
        // caching flag can show.
        const Json body = request(c.fallback, c.blocks, {}, std::nullopt, c.caching).toJson();
        if (c.expected) EXPECT_EQ(body.at("system"), *c.expected) << c.name;
        else EXPECT_FALSE(body.contains("system")) << c.name;
    }
}

TEST(ClaudeWireTypes, CachingMarksTheLastBlockOfTheLastMessageAndTheLastToolOnly) {
    std::vector<Message> messages;
    messages.emplace_back("user", Json::array({textJson("first"), textJson("second")}));
    // The last block is a tool_use object, which shows that the mark depends on position and not
    // on the block being text.
    messages.emplace_back("assistant", Json::array({textJson("a"), {{"type", "tool_use"}, {"id", "t"}}}));
    const std::vector<AnyJSON> tools = {{{"name", "x"}}, {{"name", "y"}}};
    const Json body = request("S", std::nullopt, messages, tools, true).toJson();
    // "second" is the last block of its own message, but that message is not the last one, so it
    // stays plain.
    EXPECT_FALSE(body["messages"][0]["content"][1].contains("cache_control"));
    EXPECT_FALSE(body["messages"][1]["content"][0].contains("cache_control"));
    EXPECT_EQ(body["messages"][1]["content"][1]["cache_control"], kMark);
    EXPECT_FALSE(body["tools"][0].contains("cache_control"));
    EXPECT_EQ(body["tools"][1]["cache_control"], kMark);

    // Without caching nothing carries a mark.
    const std::string plain = request("S", std::nullopt, messages, tools, false).toJson().dump();
    EXPECT_EQ(plain.find("cache_control"), std::string::npos);
}

TEST(ClaudeWireTypes, ALastMessageThatIsNotAListOfObjectsStaysUnmarked) {
    const std::vector<AnyJSON> tools = {{{"name", "x"}}};
    // Three contents that offer no object in last place: a string, an empty list, and a list
    // ending in a string. In the third, the object before "loose" must not receive the mark
    // instead.
    const AnyJSON contents[] = {Json("plain text"), Json::array(), Json::array({textJson("a"), "loose"})};
    for (const auto& content : contents) {
        std::vector<Message> messages;
        messages.emplace_back("user", content);
        const Json body = request(std::nullopt, std::nullopt, messages, tools, true).toJson();
        EXPECT_EQ(body["messages"][0]["content"], content);
        // Tools are marked independently, so a message that can't take a mark does not keep the
        // last tool from getting one.
        EXPECT_EQ(body["tools"][0]["cache_control"], kMark);
    }
    // A last tool that is not an object is left alone, and so is every other tool.
    const Json body =
        request(std::nullopt, std::nullopt, {}, std::vector<AnyJSON>{{{"name", "x"}}, "odd"}, true).toJson();
    EXPECT_EQ(body["tools"], Json::array({{{"name", "x"}}, "odd"}));
}

TEST(ClaudeWireTypes, OptionalKeysAppearOnlyWhenGiven) {
    std::vector<Message> messages;
    messages.emplace_back("user", Json("Hi"));
    const Json bare = request(std::nullopt, std::nullopt, messages, std::nullopt, false).toJson();
    // Comparing the whole object also proves what is absent: no system, tools, tool_choice,
    // temperature or stream key, and no null in their place.
    EXPECT_EQ(bare, (Json{{"max_tokens", 8192},
                          {"messages", Json::array({{{"content", "Hi"}, {"role", "user"}}})},
                          {"model", "claude-x"}}));

    ClaudeMessagesRequest full("m", 5, "S", std::nullopt, messages, std::vector<AnyJSON>{{{"name", "t"}}},
                               Json{{"type", "auto"}}, 0.5, false);
    const Json body = full.toJson();
    EXPECT_EQ(body["tool_choice"], (Json{{"type", "auto"}}));
    EXPECT_EQ(body["temperature"], 0.5);

    // The field can be changed after construction, so the value is checked when the body is built.
    // JSON has no form for NaN, and the call throws instead of sending a body with something else
    // in its place.
    full.temperature = std::nan("");
    EXPECT_THROW(full.toJson(), EncodingError);
}

// The body the client sends is written straight from the fields: the same bytes as
// the body object in the wire form, "stream" among its sorted keys.
TEST(ClaudeWireTypes, TheWireTextIsTheBodyObjectsWireForm) {
    std::vector<Message> messages;
    // Slash, non-ASCII letter, quote, backslash and control character are where two JSON writers
    // most easily differ in their escaping.
    messages.emplace_back("user", Json("a/b \u00e9 \"q\" \\ \u0001"));
    messages.emplace_back("assistant", Json::array({textJson("t/u"), Json{{"type", "tool_use"},
                                                                          {"id", "toolu_1"},
                                                                          {"name", "get"},
                                                                          {"input", {{"n", -1.5}, {"z", nullptr}}}}}));
    // The list varies what a direct writer could get wrong: empty messages, an empty tool list as
    // against none, tools that are not objects, a negative token limit, and temperatures of 0.1
    // and 1e300, whose number format has to match. Tool keys above are given unsorted on purpose
    // of the comparison with sorted output.
    const std::vector<ClaudeMessagesRequest> requests = {
        request(std::nullopt, std::nullopt, {}, std::nullopt, false),
        request("S/1", std::nullopt, messages, std::vector<AnyJSON>{{{"name", "x/y"}}, "odd", 3}, true),
        request(std::nullopt, std::vector<std::string>{"A", "B"}, messages, std::vector<AnyJSON>{}, false),
        ClaudeMessagesRequest("m", -5, "S", std::nullopt, messages, std::nullopt, Json{{"type", "auto"}}, 0.1, false),
        ClaudeMessagesRequest("m", 1, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, 1e300, true),
    };
    for (const ClaudeMessagesRequest& r : requests) {
        for (bool streaming : {false, true}) {
            Json body = r.toJson();
            // Without streaming the key is left out altogether and not written as false. Five
            // requests in both modes make ten comparisons.
            if (streaming) body["stream"] = true;
            EXPECT_EQ(r.wireText(streaming), jsonWireText(body)) << body.dump();
        }
    }
    // A copy of the request with temperature 0.1. wireText does not go through the body object, so
    // it needs its own refusal of NaN, matching that of toJson.
    ClaudeMessagesRequest invalid = requests[3];
    invalid.temperature = std::nan("");
    EXPECT_THROW(invalid.wireText(true), EncodingError);
}

TEST(ClaudeWireTypes, AReplyDecodesOnlyWithAListOfTypedBlocks) {
    using Response = ClaudeMessagesResponse;
    // Parsing comes first and decoding second. The bad replies further down are all valid JSON, so
    // the DecodeError they cause comes from their shape and not from the parser.
    const auto decode = [](const std::string& text) { return Response::fromJson(JsonReader(Json::parse(text))); };

    const Response minimal = decode(R"({"content":[{"type":"text","text":"Hi"}],"usage":{"input_tokens":3}})");
    // One check for three optional fields: the expression is true as soon as any of them holds a
    // value.
    EXPECT_FALSE(minimal.id || minimal.model || minimal.stop_reason);
    ASSERT_EQ(minimal.content.size(), 1u);
    EXPECT_EQ(minimal.content[0].text, "Hi");

    // This reply carries no usage, so that key is optional as well.
    const Response full =
        decode(R"({"id":"m1","type":"message","role":"assistant","model":"c","stop_reason":"tool_use","content":[)"
               R"({"type":"tool_use","id":"t1","name":"get","input":{"a":1}},{"type":"thinking","thinking":"hm"},)"
               R"({"type":"tool_use","id":"t2","name":"odd","input":[1]}]})");
    EXPECT_EQ(full.stop_reason, "tool_use");
    ASSERT_EQ(full.content.size(), 3u);
    EXPECT_EQ(full.content[0], (Response::ContentBlock{"tool_use", std::nullopt, "t1", "get", Json{{"a", 1}}}));
    // A block of another type is kept with its type alone; its "thinking" text is not carried
    // over, and the missing input equals an empty JSON value.
    EXPECT_EQ(full.content[1], (Response::ContentBlock{"thinking", std::nullopt, std::nullopt, std::nullopt, {}}));
    // Tool input is taken as it comes: a list is accepted just like an object.
    EXPECT_EQ(full.content[2].input, Json::array({1}));

    // In order: no content, content that is not a list, items that are not objects, a block
    // without a type, and a top level that is not an object.
    for (const char* bad : {R"({"id":"m"})", R"({"content":"text"})", R"({"content":[1,2]})",
                            R"({"content":[{"text":"no type"}]})", R"([])"})
        EXPECT_THROW(decode(bad), DecodeError) << bad;
}

TEST(ClaudeWireTypes, ErrorTexts) {
    const std::string longBody(2000, 'x');
    const auto limited = ClaudeClientError::httpStatus(429, longBody);
    // The message is cut to 500 characters for display, while body() still returns all 2000.
    EXPECT_EQ(std::string(limited.what()), "HTTP 429: " + std::string(500, 'x'));
    EXPECT_EQ(limited.body(), longBody);
    // Characters, not bytes: a body of "é" keeps 500 of them.
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "\u00e9";
        return s;
    }();
    // Each "é" takes two bytes, so the 500 characters kept of 600 are 1000 bytes. A limit counted
    // in bytes would leave 250 of them.
    EXPECT_EQ(ClaudeClientError::httpStatus(500, accents).description().size(),
              std::string("HTTP 500: ").size() + 1000);
    EXPECT_STREQ(ClaudeClientError::decodeFailed("x").what(), "decode failed: x");
    EXPECT_STREQ(ClaudeClientError::missingAPIKey().what(), "ANTHROPIC_API_KEY not set");

    // The second argument tells whether the body was cut at a limit. With false, an incomplete
    // ending is not excused and invalid bytes give the placeholder.
    EXPECT_EQ(ClaudeClientError::bodyText("ok \u00e9", false), "ok \u00e9");
    EXPECT_EQ(ClaudeClientError::bodyText("\xff\xfe", false), "<non-utf8>");
    // A body cut at a limit inside a character loses that character only.
    EXPECT_EQ(ClaudeClientError::bodyText("ab\xc3", true), "ab");
    // E2 82 are two of the three bytes of a character, so both are removed and the text before
    // them stays.
    EXPECT_EQ(ClaudeClientError::bodyText("ab\xe2\x82", true), "ab");
    // Here the invalid byte stands at the front, where no cut can explain it, so the placeholder
    // is used in spite of the flag. The literal is written in two parts because "\xffab" would be
    // read as one long hex escape.
    EXPECT_EQ(ClaudeClientError::bodyText("\xff"
                                          "ab",
                                          true),
              "<non-utf8>");
}

}  // namespace
