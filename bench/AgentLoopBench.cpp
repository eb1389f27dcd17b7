// The agent loop against the work it cannot avoid, in the same run: a 50 KB reply
// in 10-byte deltas through the reply streaming against appending the deltas to
// one string (budget 2x), and restoring a stored conversation of 5,000 messages
// against decoding its provider messages alone (budget 2x).
#include <benchmark/benchmark.h>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Agent/MessageStream.h"
#include "Models/Chat/SavedConversation.h"
#include "Support/Async.h"
#include "Tools/ToolRegistry.h"
#include "fakes/ReplayChatClient.h"

namespace melko {

// Runs a single reply through the loop's streaming step, without the rest of a turn: it takes a
// new run, streams a default request into it and returns the number of blocks in the finished
// reply.
class AgentLoopProbe {
public:
    static std::size_t streamOnce(AgentLoop& loop) {
        auto run = loop.newRun();
        MessageRequest request;
        // waitFor spins an event loop until the coroutine has finished, so the local run outlives
        // the task that works on it.
        auto reply = QCoro::waitFor(loop.streamResponse(std::move(request), run));
        return reply.blocks.size();
    }
};

}  // namespace melko

using namespace melko;

namespace {

// 51,200 bytes in steps of ten give 5,120 deltas for each reply.
constexpr std::size_t replyBytes = 50 * 1024;
constexpr std::size_t deltaBytes = 10;

std::vector<StreamEvent> replyEvents() {
    // The literal has to be deltaBytes long. With another length the number of deltas would stay
    // as computed, but the reply would no longer add up to replyBytes.
    return test::ReplayChatClient::textReply(std::vector<std::string>(replyBytes / deltaBytes, "0123456789"),
                                             Usage{10, 5, std::nullopt, std::nullopt});
}

void BM_AppendDeltas(benchmark::State& state) {
    const auto events = replyEvents();
    for (auto _ : state) {
        std::vector<StreamEvent> copy = events;  // the replay client copies its events too
        std::string text;
        for (const auto& event : copy)
            if (const auto* delta = event.as<StreamEvent::ContentBlockDelta>()) text += delta->text;
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_AppendDeltas)->Unit(benchmark::kMicrosecond);

void BM_StreamResponse(benchmark::State& state) {
    auto client = std::make_shared<test::ReplayChatClient>();
    client->events = replyEvents();
    // No Ableton client and no tools are registered here; the replayed reply is text only and
    // calls none.
    ToolRegistry registry(nullptr, "1.0");
    InferenceLogger logger(7);
    AgentLoop loop(client, registry, "m", logger);
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentLoopProbe::streamOnce(loop));
        state.PauseTiming();
        loop.resetConversation();  // one reply in the chat at a time
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StreamResponse)->Unit(benchmark::kMicrosecond);

const SavedConversation& bigConversation() {
    // Made once and then only read, so decoding and restoring start from the same stored
    // conversation.
    static const SavedConversation saved = [] {
        const WallClockTime now = wallClockTime(std::chrono::system_clock::now());
        SavedConversation s(QUuid::createUuid(), "Big", std::nullopt, now, now, {}, std::vector<AnyJSON>{}, 0, 0,
                            DAW::ableton);
        // Each round adds one chat message and one provider message, so 2,500 rounds give the
        // 5,000 messages. Even rounds are the user's and odd ones the assistant's, in both lists.
        for (int i = 0; i < 2500; ++i) {
            const std::string text = "Cut the bass by 3 dB around 80 Hz, message " + std::to_string(i);
            s.chatMessages.emplace_back(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, text);
            // Provider messages are stored as JSON values, which is what gives the decoding
            // benchmark its work.
            s.apiMessages.push_back(
                APIMessage{i % 2 ? "assistant" : "user",
                           {ContentBlock::text(text),
                            ContentBlock::toolUse("t" + std::to_string(i), "get_x", Json{{"track_index", i}})}}
                    .toJson());
        }
        return s;
    }();
    return saved;
}

void BM_DecodeProviderMessages(benchmark::State& state) {
    const auto& saved = bigConversation();
    for (auto _ : state) {
        std::vector<APIMessage> out;
        // Reserving up front keeps the vector's regrowth out of the baseline, which leaves the
        // decoding and one allocation.
        out.reserve(saved.apiMessages.size());
        for (const auto& value : saved.apiMessages) out.push_back(APIMessage::fromJson(value));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DecodeProviderMessages)->Unit(benchmark::kMillisecond);

void BM_RestoreFrom(benchmark::State& state) {
    auto client = std::make_shared<test::ReplayChatClient>();
    ToolRegistry registry(nullptr, "1.0");
    InferenceLogger logger(7);
    AgentLoop loop(client, registry, "m", logger);
    const auto& saved = bigConversation();
    // Reading the stored form and restoring it are timed together. The same loop is used
    // throughout, so from the second iteration on a restore replaces a conversation of the same
    // size.
    for (auto _ : state) loop.restoreFrom(LoopConversation::read(saved));
}
BENCHMARK(BM_RestoreFrom)->Unit(benchmark::kMillisecond);

}  // namespace
