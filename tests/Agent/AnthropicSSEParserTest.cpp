/*
 * Checks how the lines of a server-sent event stream become typed events. Some tests go through
 * feed(), which gives lines to one parser that keeps an event type or data until its other half
 * arrives; the rest call the static parseEvent() with a type and data already paired. A result is
 * one of three things: an event, nothing for input to be ignored, or a DecodeFailure event that
 * says what was wrong with the data. The kind of an event is found with as<>(), which tests false
 * for any other kind.
 */
#include <gtest/gtest.h>

#include "Agent/AnthropicSSEParser.h"

namespace melko {
namespace {

using E = AnthropicStreamEvent;

// Feeds the lines and returns the index of each line that produced an event, with the event.
std::vector<std::pair<int, E>> feed(const std::vector<std::string>& lines) {
    // One parser per call, so it can hold half a pair from line to line while no half is left over
    // for the next case.
    AnthropicSSEParser parser;
    std::vector<std::pair<int, E>> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto event = parser.consumeLine(lines[i])) out.emplace_back(static_cast<int>(i), std::move(*event));
    return out;
}

// Returns the failure's wording, or a marker in angle brackets when there was no event or one of
// another kind, so a failed comparison shows which of these happened.
std::string failureDetail(std::string_view type, std::string_view data) {
    auto event = AnthropicSSEParser::parseEvent(type, data);
    if (!event) return "<none>";
    auto failure = event->as<E::DecodeFailure>();
    return failure ? failure->detail : "<not a failure>";
}

TEST(AnthropicSSEParserTest, PairsEventAndDataInEitherOrderOnTheSecondLine) {
    auto a = feed({"event: message_stop", "data: {}"});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, 1);
    EXPECT_TRUE(a[0].second.as<E::MessageStop>());

    auto b = feed({"data: {}", "event: message_stop"});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].first, 1);

    // The blank line neither sends nor forgets the waiting type, unlike in the SSE standard, where
    // it ends the event. The comment, id and retry lines are passed over as well, and the data
    // line at index 5 completes the pair although nothing follows its colon.
    auto c = feed({"event: ping", "", ": comment", "id: 7", "retry: 10", "data:"});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, 5);
    EXPECT_TRUE(c[0].second.as<E::Ping>());

    // A second event line replaces the type still waiting, so the ping never comes out.
    auto d = feed({"event: ping", "event: message_stop", "data: {}"});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].second.as<E::MessageStop>());
}

TEST(AnthropicSSEParserTest, EventTypeSpacing) {
    struct Case {
        const char* line;
        bool matches;
    };
    // With "event: " exactly one space is removed and the rest is the type, spaces included, so
    // "message_stop " is an unknown type and gives no event. Without that space after the colon,
    // white space is trimmed at both ends.
    const Case cases[] = {
        {"event:message_stop", true},     {"event:\t  message_stop  ", true},
        {"event:   message_stop", false},  // "event: " form: the rest is taken unchanged
        {"event:\tmessage_stop\t", true}, {"event:  message_stop", false},  // one-space form keeps the second space
        {"event: message_stop ", false},
    };
    for (const auto& c : cases) {
        auto events = feed({c.line, "data: {}"});
        EXPECT_EQ(events.size(), c.matches ? 1u : 0u) << c.line;
    }
}

TEST(AnthropicSSEParserTest, ASecondDataLineWaitsForTheNextEventLine) {
    auto events = feed({"event: content_block_delta", R"(data: {"index":0,"delta":{"type":"text_delta","text":"a"}})",
                        R"(data: {"index":0,"delta":{"type":"text_delta","text":"b"}})", "event: ping"});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second.as<E::ContentBlockDelta>()->text, "a");
    EXPECT_TRUE(events[1].second.as<E::Ping>());
}

TEST(AnthropicSSEParserTest, ReadsEachKnownEvent) {
    auto start = AnthropicSSEParser::parseEvent(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"m","usage":{"input_tokens":5}}})");
    ASSERT_TRUE(start && start->as<E::MessageStart>());
    EXPECT_EQ(start->as<E::MessageStart>()->message.usage.inputTokens, 5);

    auto block = AnthropicSSEParser::parseEvent(
        "content_block_start", R"({"index":1,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}}})");
    ASSERT_TRUE(block && block->as<E::ContentBlockStart>());
    EXPECT_EQ(block->as<E::ContentBlockStart>()->index, 1);

    // The fields present decide the kind of delta, not its type: "x" is no known type, and text
    // wins over partial_json when both are there.
    auto both = AnthropicSSEParser::parseEvent("content_block_delta",
                                               R"({"index":0,"delta":{"type":"x","text":"t","partial_json":"{"}})");
    ASSERT_TRUE(both && both->as<E::ContentBlockDelta>());
    auto thinking = AnthropicSSEParser::parseEvent("content_block_delta",
                                                   R"({"index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})");
    ASSERT_TRUE(thinking && thinking->as<E::ThinkingDelta>());
    auto json = AnthropicSSEParser::parseEvent(
        "content_block_delta", R"({"index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a"}})");
    ASSERT_TRUE(json && json->as<E::InputJsonDelta>());
    // The fragment is passed on as it came. It is not valid JSON by itself and makes sense only
    // once joined with the fragments after it.
    EXPECT_EQ(json->as<E::InputJsonDelta>()->partialJson, "{\"a");
    // A delta with none of the known fields is ignored, not reported as a failure.
    EXPECT_FALSE(AnthropicSSEParser::parseEvent("content_block_delta",
                                                R"({"index":0,"delta":{"type":"signature_delta","signature":"s"}})"));

    // A null stop_reason and a missing usage both read as absent. Where usage is present but lacks
    // input_tokens, as in the next case, that count is 0.
    auto delta = AnthropicSSEParser::parseEvent("message_delta", R"({"delta": {"stop_reason": null}})");
    ASSERT_TRUE(delta && delta->as<E::MessageDelta>());
    EXPECT_FALSE(delta->as<E::MessageDelta>()->stopReason);
    EXPECT_FALSE(delta->as<E::MessageDelta>()->usage);
    auto withUsage = AnthropicSSEParser::parseEvent(
        "message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})");
    EXPECT_EQ(withUsage->as<E::MessageDelta>()->usage->outputTokens, 9);
    EXPECT_EQ(withUsage->as<E::MessageDelta>()->usage->inputTokens, 0);
}

TEST(AnthropicSSEParserTest, AHalfOfASurrogatePairReadsAsAReplacementCharacter) {
    auto text = AnthropicSSEParser::parseEvent(
        "content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"lone\ud800mid \udc00 end"}})");
    ASSERT_TRUE(text && text->as<E::ContentBlockDelta>());
    EXPECT_EQ(text->as<E::ContentBlockDelta>()->text, "lone\uFFFDmid \uFFFD end");
    auto wrapped = AnthropicSSEParser::parseEvent(
        "data", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"x\udfff"}})");
    ASSERT_TRUE(wrapped && wrapped->as<E::ContentBlockDelta>());
    EXPECT_EQ(wrapped->as<E::ContentBlockDelta>()->text, "x\uFFFD");
    auto error = AnthropicSSEParser::parseEvent("error", R"({"error":{"message":"Over\ud800loaded"}})");
    ASSERT_TRUE(error && error->as<E::ProviderError>());
    EXPECT_EQ(error->as<E::ProviderError>()->message, "Over\uFFFDloaded");
}

TEST(AnthropicSSEParserTest, TheDataTypeTakesTheTypeFromTheData) {
    EXPECT_TRUE(AnthropicSSEParser::parseEvent("data", R"({"type":"message_stop"})")->as<E::MessageStop>());
    // Data that names "data" as its own type gives no event, so the lookup does not go round
    // again. Text that is not JSON, or not an object, is ignored here too, where a named type
    // would report a failure.
    EXPECT_FALSE(AnthropicSSEParser::parseEvent("data", R"({"type":"data"})"));
    EXPECT_FALSE(AnthropicSSEParser::parseEvent("data", "not json"));
    EXPECT_FALSE(AnthropicSSEParser::parseEvent("data", "[1]"));
    EXPECT_FALSE(AnthropicSSEParser::parseEvent("unknown_event", "{}"));
}

TEST(AnthropicSSEParserTest, AnErrorEventIsReportedWithTheProvidersMessage) {
    auto event = AnthropicSSEParser::parseEvent(
        "error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
    ASSERT_TRUE(event && event->as<E::ProviderError>());
    EXPECT_EQ(event->as<E::ProviderError>()->message, "Overloaded");
    // An error whose body cannot be read is still a ProviderError with some message, so the
    // failure of the request is not hidden behind a decoding failure.
    auto garbage = AnthropicSSEParser::parseEvent("error", "<html>");
    ASSERT_TRUE(garbage && garbage->as<E::ProviderError>());
    EXPECT_FALSE(garbage->as<E::ProviderError>()->message.empty());
}

TEST(AnthropicSSEParserTest, DecodeFailuresAreWorded) {
    // For a missing key the path names the object that lacks it: empty at the top level, "message"
    // for usage. For a wrong type or a null it names the value itself.
    EXPECT_EQ(failureDetail("content_block_stop", "{}"), "missing key 'index' in content_block_stop (path: )");
    EXPECT_EQ(failureDetail("content_block_delta", R"({"index":"3","delta":{"type":"text_delta","text":"x"}})"),
              "type mismatch (expected Int) in content_block_delta at index");
    EXPECT_EQ(failureDetail("message_start",
                            R"({"message":{"id":"m","type":"message","role":"assistant","content":[],"model":"x"}})"),
              "missing key 'usage' in message_start (path: message)");
    EXPECT_EQ(failureDetail("content_block_stop", R"({"index":null})"),
              "null value (expected Int) in content_block_stop at index");
    EXPECT_EQ(failureDetail("message_delta", "\xff\xfe"), "Invalid UTF-8 in event data");
    // Only the beginning is compared, which leaves the wording of the cause after the colon open.
    EXPECT_TRUE(failureDetail("content_block_stop", "{oops").starts_with("data corrupted in content_block_stop at : "));
}

TEST(AnthropicSSEParserTest, HostileDataDoesNotCrash) {
    // A hundred thousand nested arrays could exhaust the stack of a parser that calls itself for
    // each level. The same text must fail cleanly under a named type and be ignored under "data".
    const std::string deep(100000, '[');
    EXPECT_TRUE(AnthropicSSEParser::parseEvent("message_start", deep)->as<E::DecodeFailure>());
    EXPECT_FALSE(AnthropicSSEParser::parseEvent("data", deep));
    // 1e300 is a valid JSON number but fits no integer type, and converting such a double to an
    // integer is undefined in C++, so it has to be refused before the conversion.
    EXPECT_TRUE(AnthropicSSEParser::parseEvent("content_block_stop", R"({"index":1e300})")->as<E::DecodeFailure>());
}

}  // namespace
}  // namespace melko
