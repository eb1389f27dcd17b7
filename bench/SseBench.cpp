// The stream parser and the chat-completions translator on a recorded stream:
// cost per event, against parsing each event's JSON alone (the budget is 2x),
// and the same stream fed in chunks from 1 byte to 64 KiB.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Support/LineSplitter.h"
#include "Support/Utf8.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "Support/Json.h"

namespace {

constexpr int kDeltas = 2000;

struct Recording {
    std::string body;
    std::vector<std::string> payloads;  // each event's JSON
    std::size_t events = 0;
};

// A reply as the Anthropic format streams it: text deltas, then a tool call.
const Recording& anthropicRecording() {
    static const Recording recording = [] {
        Recording r;
        auto add = [&](const std::string& type, const std::string& data) {
            r.body += "event: " + type + "\ndata: " + data + "\n\n";
            r.payloads.push_back(data);
            ++r.events;
        };
        add("message_start",
            R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","content":[],"model":"anthropic/claude-sonnet-4.5","stop_reason":null,"usage":{"input_tokens":2500,"output_tokens":1}}})");
        add("content_block_start",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
        for (int i = 0; i < kDeltas; ++i)
            add("content_block_delta",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The kick and the bass collide near 60 Hz; )" +
                    std::to_string(i) + R"("}})");
        add("content_block_stop", R"({"type":"content_block_stop","index":0})");
        add("content_block_start",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_01","name":"set_eq_band","input":{}}})");
        for (int i = 0; i < 50; ++i)
            add("content_block_delta",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"track_index\": 2, \"gain\": -3"}})");
        add("content_block_stop", R"({"type":"content_block_stop","index":1})");
        add("message_delta",
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":2100}})");
        add("message_stop", R"({"type":"message_stop"})");
        return r;
    }();
    return recording;
}

const Recording& openAIRecording() {
    static const Recording recording = [] {
        Recording r;
        auto add = [&](const std::string& data) {
            r.body += "data: " + data + "\n\n";
            r.payloads.push_back(data);
            ++r.events;
        };
        add(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"qwen","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})");
        for (int i = 0; i < kDeltas; ++i)
            add(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"qwen","choices":[{"index":0,"delta":{"content":"The kick and the bass collide near 60 Hz; )" +
                std::to_string(i) + R"("}}]})");
        add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"set_eq_band","arguments":""}}]}}]})");
        for (int i = 0; i < 50; ++i)
            add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"gain\": -3"}}]}}]})");
        add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})");
        add(R"({"id":"chatcmpl-1","choices":[],"usage":{"prompt_tokens":2500,"completion_tokens":2100}})");
        r.body += "data: [DONE]\n\n";
        return r;
    }();
    return recording;
}

std::size_t decodeAll(melko::StreamDecoder& decoder, const std::string& body, std::size_t chunk) {
    melko::LineSplitter splitter(
        {8 * 1024 * 1024, melko::LineSplitter::LineEnds::anyOfCrLf, melko::LineSplitter::OverLong::refuse});
    std::vector<melko::StreamEvent> events;
    std::size_t count = 0;
    auto line = [&](std::string_view l) {
        decoder.consumeLine(melko::utf8WithReplacement(l), events);
        count += events.size();
        events.clear();
        return true;
    };
    for (std::size_t i = 0; i < body.size(); i += chunk) splitter.feed(std::string_view(body).substr(i, chunk), line);
    splitter.finish(line);
    decoder.finish(events);
    return count + events.size();
}

void BM_AnthropicStreamDecoding(benchmark::State& state) {
    const auto& r = anthropicRecording();
    for (auto _ : state) {
        auto decoder = melko::makeAnthropicStreamDecoder();
        benchmark::DoNotOptimize(decodeAll(*decoder, r.body, 16 * 1024));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.body.size()));
}
BENCHMARK(BM_AnthropicStreamDecoding);

void BM_AnthropicEventJsonAlone(benchmark::State& state) {
    const auto& r = anthropicRecording();
    for (auto _ : state)
        for (const auto& payload : r.payloads) benchmark::DoNotOptimize(melko::parseJson(payload));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
BENCHMARK(BM_AnthropicEventJsonAlone);

void BM_OpenAIStreamTranslation(benchmark::State& state) {
    const auto& r = openAIRecording();
    for (auto _ : state) {
        auto decoder = melko::makeOpenAIStreamDecoder("qwen");
        benchmark::DoNotOptimize(decodeAll(*decoder, r.body, 16 * 1024));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.body.size()));
}
BENCHMARK(BM_OpenAIStreamTranslation);

void BM_OpenAIChunkJsonAlone(benchmark::State& state) {
    const auto& r = openAIRecording();
    for (auto _ : state)
        for (const auto& payload : r.payloads) benchmark::DoNotOptimize(melko::parseJson(payload));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
BENCHMARK(BM_OpenAIChunkJsonAlone);

// The same stream in chunks of every size from 1 byte to 64 KiB.
void BM_AnthropicStreamByChunkSize(benchmark::State& state) {
    const auto& r = anthropicRecording();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto decoder = melko::makeAnthropicStreamDecoder();
        benchmark::DoNotOptimize(decodeAll(*decoder, r.body, chunk));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
BENCHMARK(BM_AnthropicStreamByChunkSize)->RangeMultiplier(8)->Range(1, 64 * 1024);

}  // namespace
