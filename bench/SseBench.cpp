// The stream parser and the chat-completions translator on a recorded stream:
// cost per event, against parsing each event's JSON alone (the budget is 2x),
// and the same stream fed in chunks from 1 byte to 64 KiB.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "SseRecording.h"
#include "Support/LineSplitter.h"
#include "Support/Utf8.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "Support/Json.h"

namespace {

using melko::bench::anthropicRecording;
using melko::bench::decodeAll;
using melko::bench::kDeltas;
using melko::bench::Recording;

// Built once, on first use. Each benchmark fetches it before its loop, so building it is not
// timed. It holds 1 + 2,000 + 1 + 50 + 1 + 1 = 2,054 events.
const Recording& openAIRecording() {
    static const Recording recording = [] {
        Recording r;
        // Keeps the three fields in step: each call adds one framed event to `body`, the same JSON
        // to `payloads`, and one to `events`. The per-event comparison depends on both sides
        // covering the same events. The blank line ends an event in the stream format.
        auto add = [&](const std::string& data) {
            r.body += "data: " + data + "\n\n";
            r.payloads.push_back(data);
            ++r.events;
        };
        add(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"qwen","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})");
        // The counter is spliced into the text, so delta 7 ends in "60 Hz; 7" and no two deltas
        // are identical.
        for (int i = 0; i < kDeltas; ++i)
            add(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"qwen","choices":[{"index":0,"delta":{"content":"The kick and the bass collide near 60 Hz; )" +
                std::to_string(i) + R"("}}]})");
        add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"set_eq_band","arguments":""}}]}}]})");
        for (int i = 0; i < 50; ++i)
            add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"gain\": -3"}}]}}]})");
        add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})");
        add(R"({"id":"chatcmpl-1","choices":[],"usage":{"prompt_tokens":2500,"completion_tokens":2100}})");
        // Appended directly, not through add(): the end marker is not JSON, so it must stay out of
        // the payloads that the baseline parses and out of the event count.
        r.body += "data: [DONE]\n\n";
        return r;
    }();
    return recording;
}

void BM_AnthropicStreamDecoding(benchmark::State& state) {
    const auto& r = anthropicRecording();
    for (auto _ : state) {
        // A new decoder for every pass, because each pass replays a whole stream from its opening
        // event and decodeAll finishes the decoder at the end.
        auto decoder = melko::makeAnthropicStreamDecoder();
        benchmark::DoNotOptimize(decodeAll(*decoder, r.body, 16 * 1024));
    }
    // Counting events as items makes the rate events per second, directly comparable with
    // BM_AnthropicEventJsonAlone.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.body.size()));
}
BENCHMARK(BM_AnthropicStreamDecoding);

// The baseline: the same JSON texts already cut out, with no line splitting, UTF-8 repair or event
// building. The ratio is not computed here; it comes from comparing the two results, so 3 ms of
// decoding against 2 ms of parsing is 1.5x.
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
        // Takes the model name as an argument; it is the one the recorded chunks carry.
        auto decoder = melko::makeOpenAIStreamDecoder("qwen");
        benchmark::DoNotOptimize(decodeAll(*decoder, r.body, 16 * 1024));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.body.size()));
}
BENCHMARK(BM_OpenAIStreamTranslation);

// Baseline for BM_OpenAIStreamTranslation, over the same 2,054 payloads; the end marker is the one
// piece of the stream it does not see.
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
    // Must be at least 1, as decodeAll advances by this amount and would never reach the end of
    // the body with 0.
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto decoder = melko::makeAnthropicStreamDecoder();
        benchmark::DoNotOptimize(decodeAll(*decoder, r.body, chunk));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
// Runs 1, 8, 64, 512, 4,096, 32,768 and 65,536 bytes: the powers of 8, plus the upper bound, which
// is not one of them. The small sizes cut lines across many feeds, while the large ones deliver
// many lines in one.
BENCHMARK(BM_AnthropicStreamByChunkSize)->RangeMultiplier(8)->Range(1, 64 * 1024);

}  // namespace
