// The standalone Claude client: its stream state on the recorded reply, per event
// against the chat clients' decoder on the same reply (budget 2x), the reply in
// chunks from 1 byte to 64 KiB (the same events every time), and a streaming
// request body with 150 tools and 100 messages against writing that JSON once
// (budget 2x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Agent/ClaudeSSEStreamState.h"
#include "Agent/OpenRouterClient.h"
#include "Agent/WindowsClaudeClient.h"
#include "SseRecording.h"
#include "Support/Json.h"

namespace {

using melko::bench::anthropicRecording;

// Plays one reply through a fresh stream state and returns the events it yielded. The state is
// made inside the stream's callback, because it needs the continuation, and the very next
// statement uses it, so this relies on the callback running while the stream is being constructed.
// The chunk must be above zero, or the loop over a non-empty body would never advance.
std::vector<melko::ClaudeStreamEvent> feedStandalone(const std::string& body, std::size_t chunk) {
    std::unique_ptr<melko::ClaudeSSEStreamState> state;
    melko::ClaudeEventStream stream([&](const melko::ClaudeEventStream::Continuation& continuation) {
        state = std::make_unique<melko::ClaudeSSEStreamState>(continuation, "bench", "stream-urlsession", nullptr);
    });
    state->receive(200);
    // The last piece may be shorter, since substr stops at the end of the text: 10 bytes in chunks
    // of 4 go in as 4, 4 and 2.
    for (std::size_t i = 0; i < body.size(); i += chunk) state->receive(std::string_view(body).substr(i, chunk));
    state->finish(nullptr);
    std::exception_ptr failure;
    // Nothing waits: the stream has already finished.
    return QCoro::waitFor(stream.collect(&failure));
}

// The recording is fetched before the timed loop, so that does not count. Each pass covers
// building the stream, feeding it 16 KiB at a time and collecting the events.
void BM_StandaloneStreamDecoding(benchmark::State& state) {
    const auto& r = anthropicRecording();
    for (auto _ : state) benchmark::DoNotOptimize(feedStandalone(r.body, 16 * 1024).size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
BENCHMARK(BM_StandaloneStreamDecoding);

// The chat clients' decoder on the same reply, fed the same way.
void BM_StandaloneStreamBaselineDecoder(benchmark::State& state) {
    const auto& r = anthropicRecording();
    for (auto _ : state) {
        // Made anew on each pass, so nothing from the previous reply carries over, and its
        // construction is timed just as the stream state's is above.
        auto decoder = melko::makeAnthropicStreamDecoder();
        benchmark::DoNotOptimize(melko::bench::decodeAll(*decoder, r.body, 16 * 1024));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
BENCHMARK(BM_StandaloneStreamBaselineDecoder);

void BM_StandaloneStreamByChunkSize(benchmark::State& state) {
    const auto& r = anthropicRecording();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    // The reply fed in one piece is the yardstick. Being static, it is decoded once, on the first
    // call, and shared by the runs for every chunk size.
    static const auto reference = feedStandalone(r.body, r.body.size());
    // Compared before timing starts, so a chunk size that changes the events ends in an error and
    // gives no figure.
    if (feedStandalone(r.body, chunk) != reference) {
        state.SkipWithError("the chunked reply yields other events");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(feedStandalone(r.body, chunk).size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.events));
}
// Runs 1, 8, 64, 512, 4096, 32768 and 65536 bytes: the powers of 8, then the upper end, which is
// not one itself.
BENCHMARK(BM_StandaloneStreamByChunkSize)->RangeMultiplier(8)->Range(1, 64 * 1024);

melko::ClaudeMessagesRequest largeRequest() {
    std::vector<melko::AnyJSON> tools;
    for (int i = 0; i < 150; ++i) {
        melko::Json properties = melko::Json::object();
        for (int p = 0; p < 6; ++p)
            properties["param_" + std::to_string(p)] = {
                {"type", "string"},
                {"description", "What parameter " + std::to_string(p) + " of this tool sets, in a sentence."}};
        tools.push_back(
            {{"name", "tool_" + std::to_string(i)},
             {"description", "Does thing number " + std::to_string(i) + " to the Live set."},
             {"input_schema", {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}}}});
    }
    std::vector<melko::ClaudeMessagesRequest::Message> messages;
    for (int i = 0; i < 100; ++i) {
        melko::Json content = melko::Json::array();
        if (i % 2 == 0) {
            content.push_back({{"type", "tool_result"},
                               {"tool_use_id", "toolu_" + std::to_string(i)},
                               {"content", std::string(400, 'r') + "/" + std::to_string(i)},
                               {"is_error", false}});
        } else {
            content.push_back({{"type", "text"}, {"text", std::string(300, 't')}});
            // The id points at the next message, whose index is one higher: message 1 calls
            // toolu_2, and message 2 carries the result for toolu_2.
            content.push_back({{"type", "tool_use"},
                               {"id", "toolu_" + std::to_string(i + 1)},
                               {"name", "tool_" + std::to_string(i)},
                               {"input", {{"track_index", i}, {"gain", -3.5}}}});
        }
        messages.emplace_back(i % 2 == 0 ? "user" : "assistant", std::move(content));
    }
    return melko::ClaudeMessagesRequest("claude-sonnet-4-5", 8192, std::string(4000, 's'), std::nullopt,
                                        std::move(messages), std::move(tools), std::nullopt, std::nullopt, true);
}

void BM_StandaloneStreamingRequestBody(benchmark::State& state) {
    const auto request = largeRequest();
    auto client = melko::WindowsClaudeClient::make("key", "m", std::nullopt,
                                                   melko::WindowsClaudeAuthMode::melkoProxyToken, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(client->makeURLRequest(request, true, "id").body.size());
}
BENCHMARK(BM_StandaloneStreamingRequestBody);

// The JSON tree is built once, outside the loop, so only turning it into text is timed. The
// benchmark above starts from the request object on every pass.
void BM_StandaloneRequestJsonWrittenOnce(benchmark::State& state) {
    melko::Json body = largeRequest().toJson();
    body["stream"] = true;
    for (auto _ : state) benchmark::DoNotOptimize(melko::jsonWireText(body).size());
}
BENCHMARK(BM_StandaloneRequestJsonWrittenOnce);

}  // namespace
