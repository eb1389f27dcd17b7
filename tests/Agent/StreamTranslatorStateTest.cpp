/*
 * Feeds lines of an OpenAI-style chat stream to a translator and compares the message events that
 * come out, as text. A test wraps each JSON chunk as a data line, passes the lines in order to one
 * translator, may then signal the end of the stream, and turns the collected events into strings.
 * The translator carries state from line to line (the message start, block numbers, open tool
 * calls, token counts, a stop not yet delivered), so the order of the lines is part of each case.
 * A fresh translator is needed for each reply.
 */
#include <gtest/gtest.h>

#include "Agent/StreamTranslatorState.h"

namespace melko {
namespace {

// The debug text holds the event's kind, block number and payload, so one comparison of strings
// checks them all and a mismatch prints readably.
std::vector<std::string> texts(const std::vector<StreamEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.debugText());
    return out;
}

// With `finish` false the end of the stream is not signalled, which lets a test show that the
// lines alone brought out the ending. The translator is taken by reference, so the caller can ask
// for its final state afterwards.
std::vector<std::string> run(StreamTranslatorState& t, const std::vector<std::string>& lines, bool finish = true) {
    std::vector<StreamEvent> out;
    for (const auto& line : lines) t.processLine(line, out);
    if (finish) t.finish(out);
    return texts(out);
}

// The space after the colon matters: a test below shows that a line without it is ignored.
std::string data(const std::string& json) {
    return "data: " + json;
}

// Reasoning has no block type of its own here: it becomes a text block wrapped in thinking tags,
// and the closing tag is sent only when something else begins, here the text "Setting it.". That
// text gets block 1 and the call block 2. The empty content in the first chunk and the empty
// arguments in the fourth give no delta of their own.
TEST(StreamTranslatorStateTest, TranslatesReasoningTextAndAToolCall) {
    StreamTranslatorState t("m1");
    const auto events = run(
        t,
        {
            data(R"({"id":"chatcmpl-7","choices":[{"delta":{"role":"assistant","content":""}}]})"),
            data(R"({"choices":[{"delta":{"reasoning_content":"Check tempo."}}]})"),
            data(R"({"choices":[{"delta":{"content":"Setting it."}}]})"),
            data(
                R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"get_session_info","arguments":""}}]}}]})"),
            data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{"}}]}}]})"),
            data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"}"}}]}}]})"),
            data(
                R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":900,"completion_tokens":40}})"),
            "data: [DONE]",
        });
    // The id comes from the first chunk, the model from the constructor. The start reports zero
    // tokens because the counts arrive only in the last chunk; they go out with the message delta
    // as 900 and 40.
    const std::vector<std::string> expected = {
        R"(message_start {"content":[],"id":"chatcmpl-7","model":"m1","role":"assistant","type":"message","usage":{"input_tokens":0,"output_tokens":0}})",
        R"(block_start 0 {"text":"","type":"text"})",
        R"(block_delta 0 "<thinking>\n")",
        R"(block_delta 0 "Check tempo.")",
        R"(block_delta 0 "\n</thinking>")",
        "block_stop 0",
        R"(block_start 1 {"text":"","type":"text"})",
        R"(block_delta 1 "Setting it.")",
        "block_stop 1",
        R"(block_start 2 {"id":"call_1","input":{},"name":"get_session_info","type":"tool_use"})",
        R"(input_json 2 "{")",
        R"(input_json 2 "}")",
        "block_stop 2",
        R"(message_delta tool_use {"input_tokens":900,"output_tokens":40})",
        "message_stop",
    };
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(t.messageStopped());
}

// One translator takes all these lines, and none may even start the message. The first holds a
// good chunk but no space after "data:", and a [DONE] before any chunk ends nothing, since nothing
// was begun.
TEST(StreamTranslatorStateTest, LinesThatAreNotChunksProduceNothing) {
    StreamTranslatorState t("m");
    for (const char* line :
         {"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", "", ": keep-alive", "event: x", "data: [DONE]",
          "data:   [DONE]  ", "data: nope", "data: [1,2]", "data: {}", "data: {\"choices\":[]}"})
        EXPECT_TRUE(t.processLine(line).empty()) << line;
    // No chunk has given an id, so the translator has one of its own: the prefix and 36 more
    // characters.
    EXPECT_TRUE(t.responseId().starts_with("msg_openai_"));
    EXPECT_EQ(t.responseId().size(), std::string("msg_openai_").size() + 36);
}

TEST(StreamTranslatorStateTest, AChunkWithAHalfOfASurrogatePairKeepsItsText) {
    // Each unpaired half reads as U+FFFD; the words around it stay.
    StreamTranslatorState t("m");
    // The three calls append to the same list, so the check below also covers the order across
    // chunks.
    std::vector<StreamEvent> out;
    t.processLine(data(R"({"choices":[{"delta":{"content":"lone\ud800mid \udc00 end"}}]})"), out);
    t.processLine(data(R"({"choices":[{"delta":{"reasoning_content":"think \udbff"}}]})"), out);
    t.processLine(
        data(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c\ud800","function":{"name":"n","arguments":"{\"a\":\"\\ud800\"}"}}]}}]})"),
        out);
    // Keeps only text, input fragments and call ids. The closing thinking tag shows up before the
    // call's id because the reasoning block is closed before the call's block opens.
    std::vector<std::string> deltas;
    for (const auto& e : out) {
        if (const auto* d = e.as<StreamEvent::ContentBlockDelta>()) deltas.push_back(d->text);
        if (const auto* j = e.as<StreamEvent::InputJsonDelta>()) deltas.push_back(j->partialJson);
        if (const auto* b = e.as<StreamEvent::ContentBlockStart>())
            if (const auto* use = b->contentBlock.as<ContentBlock::ToolUse>()) deltas.push_back(use->id);
    }
    EXPECT_EQ(deltas, (std::vector<std::string>{"lone\uFFFDmid \uFFFD end", "<thinking>\n", "think \uFFFD",
                                                "\n</thinking>", "c\uFFFD", R"({"a":"\ud800"})"}));
}

// Empty content still starts the message, hence one event, but opens no block. Empty reasoning
// gives three: the block's start, the opening tag and an empty delta. Code that treats the two
// fields alike would break one of these checks.
TEST(StreamTranslatorStateTest, EmptyContentOpensNothingButEmptyReasoningOpensItsBlock) {
    StreamTranslatorState t("m");
    EXPECT_EQ(t.processLine(data(R"({"choices":[{"delta":{"content":""}}]})")).size(), 1u);  // message start only
    const auto reasoning = texts(t.processLine(data(R"({"choices":[{"delta":{"reasoning_content":""}}]})")));
    EXPECT_EQ(reasoning, (std::vector<std::string>{R"(block_start 0 {"text":"","type":"text"})",
                                                   R"(block_delta 0 "<thinking>\n")", R"(block_delta 0 "")"}));
}

// A block's number is the order in which it opened, not the provider's call index. In the first
// case text holds block 0, so call index 0 becomes block 1 and index 1 becomes block 2; the
// fragment "B" for index 1 therefore goes to block 2. Fragments are passed on as raw text, so they
// need not be JSON.
TEST(StreamTranslatorStateTest, ToolCallsKeepTheirOwnBlocksByIndexAndId) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> expectedTail;  // events after the message start
    };
    // In the second case the first call has no index and counts as 0. Id "b" at index 0 then opens
    // block 1 instead of adding to "a", and its repeated id in the next chunk only continues it.
    // In the third case calls stay open while text follows, and at the end the text block stops
    // before the call: 1, then 0.
    const std::vector<Case> cases = {
        {"two indexes after text",
         {data(R"({"choices":[{"delta":{"content":"a"}}]})"),
          data(
              R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c0","function":{"name":"f0"}},{"index":1,"id":"c1","function":{"name":"f1"}}]}}]})"),
          data(
              R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"B"}},{"index":0,"function":{"arguments":"A"}}]}}]})"),
          data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})")},
         {R"(block_start 0 {"text":"","type":"text"})", R"(block_delta 0 "a")", "block_stop 0",
          R"(block_start 1 {"id":"c0","input":{},"name":"f0","type":"tool_use"})",
          R"(block_start 2 {"id":"c1","input":{},"name":"f1","type":"tool_use"})", R"(input_json 2 "B")",
          R"(input_json 1 "A")", "block_stop 1", "block_stop 2",
          "message_delta tool_use {\"input_tokens\":0,\"output_tokens\":0}", "message_stop"}},
        {"same index, new id: both calls kept",
         {data(R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{1}"}}]}}]})"),
          data(
              R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"name":"f","arguments":"{2"}}]}}]})"),
          data(
              R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"name":"f","arguments":"}"}}]}}]})"),
          data(R"({"choices":[{"finish_reason":"tool_calls"}]})")},
         {R"(block_start 0 {"id":"a","input":{},"name":"f","type":"tool_use"})", R"(input_json 0 "{1}")",
          R"(block_start 1 {"id":"b","input":{},"name":"f","type":"tool_use"})", R"(input_json 1 "{2")",
          R"(input_json 1 "}")", "block_stop 0", "block_stop 1",
          "message_delta tool_use {\"input_tokens\":0,\"output_tokens\":0}", "message_stop"}},
        {"arguments without a call are dropped; text after tools takes the next number",
         {data(R"({"choices":[{"delta":{"tool_calls":[{"index":4,"function":{"arguments":"lost"}}]}}]})"),
          data(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"x","function":{"name":"g"}}]}}]})"),
          data(R"({"choices":[{"delta":{"content":"after"}}]})"),
          data(R"({"choices":[{"delta":{"content":"!"},"finish_reason":"length"}]})")},
         {R"(block_start 0 {"id":"x","input":{},"name":"g","type":"tool_use"})",
          R"(block_start 1 {"text":"","type":"text"})", R"(block_delta 1 "after")", R"(block_delta 1 "!")",
          "block_stop 1", "block_stop 0", "message_delta max_tokens {\"input_tokens\":0,\"output_tokens\":0}",
          "message_stop"}},
    };
    for (const auto& c : cases) {
        StreamTranslatorState t("m");
        auto events = run(t, c.lines);
        // Erasing from an empty vector is undefined, so the test has to stop here if nothing came
        // out. The first event is dropped because these chunks carry no id to compare with.
        ASSERT_FALSE(events.empty()) << c.name;
        events.erase(events.begin());
        EXPECT_EQ(events, c.expectedTail) << c.name;
    }
}

// The finish reason comes before the final counts, so the ending has to wait for them: sent at
// once, it would report 3 input tokens instead of 900. The usage chunk has an empty choices list
// and must still be read.
TEST(StreamTranslatorStateTest, UsageInTheFinalChunkIsReported) {
    StreamTranslatorState t("m");
    auto events = run(t,
                      {data(R"({"choices":[{"delta":{"content":"hi"}}],"usage":{"prompt_tokens":3}})"),
                       data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
                       data(R"({"choices":[],"usage":{"prompt_tokens":900,"completion_tokens":40}})"), "data: [DONE]"},
                      false);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], R"(message_delta end_turn {"input_tokens":900,"output_tokens":40})");
    EXPECT_EQ(events.back(), "message_stop");
}

// Each pass gives just one of the two endings: the [DONE] line or the call to finish. The waiting
// stop must come out either way, with 3 input tokens from the first chunk and 0 for the output
// count that was never sent. An unknown finish reason becomes end_turn.
TEST(StreamTranslatorStateTest, AStopWithoutLateUsageIsDeliveredAtDoneOrAtTheEnd) {
    for (bool done : {true, false}) {
        StreamTranslatorState t("m");
        std::vector<std::string> lines = {
            data(R"({"choices":[{"delta":{"content":"hi"}}],"usage":{"prompt_tokens":3}})"),
            data(R"({"choices":[{"finish_reason":"weird"}]})")};
        if (done) lines.push_back("data: [DONE]");
        auto events = run(t, lines, !done);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], R"(message_delta end_turn {"input_tokens":3,"output_tokens":0})");
        EXPECT_TRUE(t.messageStopped());
    }
}

// Text after a tool call opens a block past the call's; a chunk with a delta and a
// finish reason gives the delta's events first; "length" is "max_tokens".
TEST(StreamTranslatorStateTest, BlocksAfterToolCallsAndFinishInTheSameChunk) {
    StreamTranslatorState t("m");
    auto events = run(
        t,
        {data(R"({"id":"x","choices":[{"delta":{"content":"a"}}]})"),
         data(
             R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"t","arguments":""}}]}}]})"),
         data(
             R"({"choices":[{"delta":{"content":"b"},"finish_reason":"length"}],"usage":{"prompt_tokens":5,"completion_tokens":6}})"),
         data(R"({"choices":[{"finish_reason":"stop"}]})"), "data: [DONE]"},
        false);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.front().starts_with("message_start")) << events.front();
    // Call block 1 is still open while text block 2 starts and stops, so it closes after it. The
    // second ending has no block stops because every block is closed by then.
    const std::vector<std::string> expected = {
        R"(block_start 0 {"text":"","type":"text"})",
        R"(block_delta 0 "a")",
        "block_stop 0",
        R"(block_start 1 {"id":"c1","input":{},"name":"t","type":"tool_use"})",
        R"(block_start 2 {"text":"","type":"text"})",
        R"(block_delta 2 "b")",
        "block_stop 2",
        "block_stop 1",
        R"(message_delta max_tokens {"input_tokens":5,"output_tokens":6})",
        "message_stop",
        // A second finish reason is a second end, with the counts seen so far.
        R"(message_delta end_turn {"input_tokens":5,"output_tokens":6})",
        "message_stop",
    };
    // The start event was checked by its prefix above, so the exact comparison begins at the
    // second event.
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()), expected);
}

// With no content there is no block to open or close, so the envelope is three events: start,
// delta and stop.
TEST(StreamTranslatorStateTest, AFinishReasonFirstGivesJustTheEnvelope) {
    StreamTranslatorState t("m");
    auto events =
        run(t, {data(R"({"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})")});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].starts_with("message_start"));
    EXPECT_EQ(events[1], R"(message_delta end_turn {"input_tokens":1,"output_tokens":2})");
}

// Both replies break off after some text. The first leaves the provider's message to be read from
// the translator; the second gets no finish reason, and signalling the end does not make up a
// stop, so a caller can tell a cut reply from a complete one.
TEST(StreamTranslatorStateTest, AnErrorChunkAndAMissingFinishAreNoticed) {
    StreamTranslatorState failed("m");
    run(failed,
        {data(R"({"choices":[{"delta":{"content":"x"}}]})"), data(R"({"error":{"message":"Upstream failed"}})")});
    EXPECT_EQ(failed.providerError(), "Upstream failed");

    StreamTranslatorState cut("m");
    run(cut, {data(R"({"choices":[{"delta":{"content":"x"}}]})")});
    EXPECT_FALSE(cut.messageStopped());
}

}  // namespace
}  // namespace melko
