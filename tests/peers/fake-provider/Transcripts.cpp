/*
 * Builds fixed reply bodies, stream text and plain JSON, as strings that are the same on each
 * call. Two helpers add the server-sent-event framing: events() writes named events in the
 * Messages style, chunks() writes bare data lines in the chat-completions style. The functions
 * after them supply only the payloads and their order. Broken streams are made by leaving out
 * closing events, by skipping the [DONE] line or by appending an unfinished frame by hand. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "Transcripts.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace melko::fake {

namespace {

// Frames each pair as an event line, a data line and a blank line; the blank line is what ends an
// event for the reader. A payload has to stay on one line, since a raw line break inside it would
// split the data field.
std::string events(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::string out;
    for (const auto& [type, data] : list) {
        out += "event: ";
        out += type;
        out += "\ndata: ";
        out += data;
        out += "\n\n";
    }
    return out;
}

// The frames carry no event name, so a reader tells them apart by their JSON alone. Pass done =
// false for a stream that ends early: it leaves off the [DONE] line that marks a normal end.
std::string chunks(std::initializer_list<const char*> list, bool done = true) {
    std::string out;
    for (const char* data : list) {
        out += "data: ";
        out += data;
        out += "\n\n";
    }
    if (done) out += "data: [DONE]\n\n";
    return out;
}

// Opens all the Messages streams here. Its usage holds the input side (25 tokens, 10 read from
// cache) and an early output count of 1; a later message_delta brings the final output count.
constexpr const char* kStart =
    R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","content":[],"model":"anthropic/claude-sonnet-4.5","stop_reason":null,"usage":{"input_tokens":25,"output_tokens":1,"cache_read_input_tokens":10}}})";
// Fixed to index 0, so it fits only a stream whose first block is text. Text that follows another
// block needs its own start event, as in anthropicThinkingStream().
constexpr const char* kTextStart =
    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";
constexpr const char* kStop0 = R"({"type":"content_block_stop","index":0})";
// The output count is cumulative in this protocol: 15 replaces the 1 from kStart and is not added
// to it.
constexpr const char* kEndTurn =
    R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}})";
constexpr const char* kMessageStop = R"({"type":"message_stop"})";

}  // namespace

// The ping sits between message_start and the first block, so a reader has to pass over an event
// that carries no content. The two deltas join to "Hello, world!".
std::string anthropicTextStream() {
    return events({{"message_start", kStart},
                   {"ping", R"({"type": "ping"})"},
                   {"content_block_start", kTextStart},
                   {"content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})"},
                   {"content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":", world!"}})"},
                   {"content_block_stop", kStop0},
                   {"message_delta", kEndTurn},
                   {"message_stop", kMessageStop}});
}

// The signature arrives as a delta of its own, after the thinking text and before that block's
// stop, so it belongs to block 0. The answer text then opens block 1.
std::string anthropicThinkingStream() {
    return events(
        {{"message_start", kStart},
         {"content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me think."}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM"}})"},
         {"content_block_stop", kStop0},
         {"content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Done thinking."}})"},
         {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
         {"message_delta", kEndTurn},
         {"message_stop", kMessageStop}});
}

// The input pieces are an empty string, {"bp, m": 12 and 8}, which join to {"bpm": 128}. The cuts
// fall inside the key and inside the number, so no piece parses alone and the input is complete
// only at the block's stop. The empty input object in the start event is a placeholder that the
// deltas fill.
std::string anthropicToolStream() {
    return events(
        {{"message_start", kStart},
         {"content_block_start", kTextStart},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Setting the tempo."}})"},
         {"content_block_stop", kStop0},
         {"content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_01","name":"set_tempo","input":{}}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":""}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"bp"}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"m\": 12"}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"8}"}})"},
         {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
         {"message_delta",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})"},
         {"message_stop", kMessageStop}});
}

// No text comes first, so the calls take blocks 0 and 1. Each input arrives whole in one delta: {}
// for toolu_a and {"path":"/x"} for toolu_b.
std::string anthropicTwoToolsStream() {
    return events(
        {{"message_start", kStart},
         {"content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_a","name":"get_session_info","input":{}}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{}"}})"},
         {"content_block_stop", kStop0},
         {"content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_b","name":"get_track_roles","input":{}}})"},
         {"content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\":\"/x\"}"}})"},
         {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
         {"message_delta",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":30}})"},
         {"message_stop", kMessageStop}});
}

// The error event comes while block 0 is still open. No block stop, stop reason or message_stop
// follows, so "Partial" is all the text a reader gets before the failure.
std::string anthropicErrorEventStream() {
    return events({{"message_start", kStart},
                   {"content_block_start", kTextStart},
                   {"content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Partial"}})"},
                   {"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}});
}

// The stop reason and the final usage do arrive, so only the missing message_stop tells this
// stream from a complete one.
std::string anthropicNoStopStream() {
    return events({{"message_start", kStart},
                   {"content_block_start", kTextStart},
                   {"content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Almost"}})"},
                   {"content_block_stop", kStop0},
                   {"message_delta", kEndTurn}});
}

// The first delta is valid JSON, but its index is the string "3" where a number belongs, so it
// fails on type and not on syntax. The delta after it is well formed and adds "after" to block 0,
// and the stream then closes normally.
std::string anthropicBadDataStream() {
    return events({{"message_start", kStart},
                   {"content_block_start", kTextStart},
                   {"content_block_delta",
                    R"({"type":"content_block_delta","index":"3","delta":{"type":"text_delta","text":"x"}})"},
                   {"content_block_delta",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"after"}})"},
                   {"content_block_stop", kStop0},
                   {"message_delta", kEndTurn},
                   {"message_stop", kMessageStop}});
}

std::string anthropicCutStream() {
    std::string text = events({{"message_start", kStart}, {"content_block_start", kTextStart}});
    // Breaks off inside the key "index", with no closing quote, line end or blank line. The two
    // events before it are complete; this one never is, so a reader is left with unfinished bytes
    // in its buffer.
    return text + "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"ind";
}

// The first chunk has only a role and empty content, and the text follows as "Hello" and ",
// world!". The usage chunk comes after the finish reason with an empty choices array, so a reader
// can't count on a first choice being there. Its total is 900 + 40 = 940.
std::string openAITextStream() {
    return chunks(
        {R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
         R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"content":"Hello"}}]})",
         R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"content":", world!"}}]})",
         R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
         R"({"id":"chatcmpl-1","choices":[],"usage":{"prompt_tokens":900,"completion_tokens":40,"total_tokens":940}})"});
}

// Reasoning travels in its own reasoning_content field, apart from content. The call's arguments
// are "", { and }, which join to {}. Usage shares the last chunk with the finish reason here, so
// it has to be read from a chunk whose choices are not empty. The choices carry no index.
std::string openAIReasoningStream() {
    return chunks(
        {R"({"id":"chatcmpl-7","choices":[{"delta":{"role":"assistant","content":""}}]})",
         R"({"id":"chatcmpl-7","choices":[{"delta":{"reasoning_content":"Check tempo."}}]})",
         R"({"id":"chatcmpl-7","choices":[{"delta":{"content":"Setting it."}}]})",
         R"({"id":"chatcmpl-7","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"get_session_info","arguments":""}}]}}]})",
         R"({"id":"chatcmpl-7","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{"}}]}}]})",
         R"({"id":"chatcmpl-7","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"}"}}]}}]})",
         R"({"id":"chatcmpl-7","choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":900,"completion_tokens":40}})"});
}

// Only the first piece names the call and its id; the later ones refer to it by index 0 alone. The
// arguments {"bp, m": 12 and 8} join to {"bpm": 128}.
std::string openAIToolStream() {
    return chunks(
        {R"({"id":"chatcmpl-2","choices":[{"delta":{"role":"assistant"}}]})",
         R"({"id":"chatcmpl-2","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_9","type":"function","function":{"name":"set_tempo","arguments":"{\"bp"}}]}}]})",
         R"({"id":"chatcmpl-2","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"m\": 12"}}]}}]})",
         R"({"id":"chatcmpl-2","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"8}"}}]}}]})",
         R"({"id":"chatcmpl-2","choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
         R"({"id":"chatcmpl-2","choices":[],"usage":{"prompt_tokens":50,"completion_tokens":12}})"});
}

// One chunk opens both calls, then the argument pieces come for index 1, 0 and 1 again. Sorted by
// index they give {} for call_a and {"x":1} for call_b; joined in order of arrival they would mix
// the two calls.
std::string openAITwoToolsStream() {
    return chunks(
        {R"({"id":"chatcmpl-3","choices":[{"delta":{"content":"Two calls."}}]})",
         R"({"id":"chatcmpl-3","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"get_session_info","arguments":""}},{"index":1,"id":"call_b","function":{"name":"get_track_roles","arguments":""}}]}}]})",
         R"({"id":"chatcmpl-3","choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{\"x\":"}}]}}]})",
         R"({"id":"chatcmpl-3","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]}}]})",
         R"({"id":"chatcmpl-3","choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"1}"}}]}}]})",
         R"({"id":"chatcmpl-3","choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
         R"({"id":"chatcmpl-3","choices":[],"usage":{"prompt_tokens":70,"completion_tokens":20}})"});
}

// The index stays 0 throughout, so only a new id marks the start of the second call. The third
// chunk repeats call_b without a name, which continues that call and opens no third one. The
// results are {"track":1} for call_a and {"track":2} for call_b.
std::string openAISameIndexToolsStream() {
    return chunks(
        {R"({"id":"chatcmpl-4","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"mute_track","arguments":"{\"track\":1}"}}]}}]})",
         R"({"id":"chatcmpl-4","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_b","function":{"name":"mute_track","arguments":"{\"track\":"}}]}}]})",
         R"({"id":"chatcmpl-4","choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_b","function":{"arguments":"2}"}}]}}]})",
         R"({"id":"chatcmpl-4","choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"});
}

// The error chunk has no choices key at all, and neither a finish reason nor [DONE] follows it.
std::string openAIErrorChunkStream() {
    return chunks({R"({"id":"chatcmpl-5","choices":[{"delta":{"content":"Part"}}]})",
                   R"({"error":{"message":"Upstream provider failed","code":502}})"},
                  false);
}

// The one chunk is complete and well framed, so the early end shows only in the absence of a
// finish reason and of [DONE].
std::string openAINoFinishStream() {
    return chunks({R"({"id":"chatcmpl-6","choices":[{"delta":{"content":"Cut"}}]})"}, false);
}

// Adds to the same text chunk a second frame that breaks off inside the key "choices", so the body
// ends on a partial data line.
std::string openAICutStream() {
    return chunks({R"({"id":"chatcmpl-6","choices":[{"delta":{"content":"Cut"}}]})"}, false) +
           "data: {\"id\":\"chatcmpl-6\",\"choi";
}

// The blank line between frames becomes CR LF CR LF. An escaped \n inside a JSON string is a
// backslash and a letter, so it stays as it is. Pass text with bare LF ends: an existing CR LF
// would come out as CR CR LF.
std::string withCRLF(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

// The middle entry has no id, so the list yields two usable model names out of three entries.
std::string lmStudioModels() {
    return R"({"object":"list","data":[{"id":"qwen/qwen3-8b","object":"model"},{"object":"model"},{"id":"mistral-7b","object":"model"}]})";
}

// Each catalog is a list of named groups, and the models sit one level further down. In sources
// one value is a string and the other a number, so a reader that expects strings throughout trips
// on it.
std::string modelCatalog() {
    return R"({
  "version": 3,
  "generated_at": "2026-12-01T00:00:00Z",
  "catalogs": {
    "dezeda_default": [
      {"name": "Anthropic", "models": [
        {"id": "anthropic/claude-sonnet-4.5", "display_name": "Claude Sonnet 4.5", "provider": "Anthropic", "tier": "Mid"}]},
      {"name": "Google", "models": [
        {"id": "google/gemini-2.5-flash", "display_name": "Gemini 2.5 Flash", "provider": "Google", "tier": "Budget"}]}
    ],
    "dezeda_advanced": [
      {"name": "OpenAI", "models": [
        {"id": "openai/gpt-5.4", "display_name": "GPT-5.4", "provider": "OpenAI", "tier": "Premium"}]}
    ],
    "openrouter": [
      {"name": "DeepSeek", "models": [
        {"id": "deepseek/deepseek-r1-0528", "display_name": "DeepSeek R1", "provider": "DeepSeek", "tier": "Mid"}]}
    ]
  },
  "sources": {"dezeda": "static", "unknown_key": 1}
})";
}

// The first description holds real tags and an escaped &lt;ducks&gt;; decoding entities before
// removing tags would lose that word as if it were a tag. In the second, &amp;amp; decoded once
// gives &amp;, and a second pass would change it again. The third has a number for its url and a
// description that is empty once the tag is gone.
std::string webSearchResults() {
    return R"({
  "type": "search",
  "query": {"original": "sidechain compression"},
  "web": {
    "type": "search",
    "results": [
      {
        "url": "https://example.com/sidechain",
        "description": "How <strong>sidechain</strong> compression works &amp; why it &lt;ducks&gt; the bass. It&#39;s &quot;pumping&quot;."
      },
      {
        "title": "Kick & Bass: Making Room",
        "url": "https://example.org/kick-bass?x=1&y=2",
        "description": "<p>Cut <em>200 Hz</em></p> on the bass &amp;amp; more"
      },
      {
        "title": "No description here",
        "url": 42,
        "description": "<br/>"
      }
    ]
  }
})";
}

}  // namespace melko::fake
