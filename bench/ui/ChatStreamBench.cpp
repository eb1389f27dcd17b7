// The chat window while a fast local model streams a long reply: a 60 KB reply (and
// a 2 MB one) sent by fake-provider as chat-completions deltas of 10 characters,
// back to back, read by the LM Studio client and the agent loop and drawn by the
// chat pane, against the same reply drawn once in a fresh pane (ratio of main-thread
// busy time in one run, budget 3x), and the longest time the main thread gave no
// turn to a 4 ms timer while the reply streamed in and its finished form was built
// (budget 100 ms). Each figure is the middle of three runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Agent/Loop/EmbeddedChatClient.h"
#include "FakeProvider.h"
#include "Tools/ToolRegistry.h"
#include "../ThreadTime.h"
#include "MainThreadWatch.h"
#include "Views/Chat/ChatMessageList.h"
#include "Views/Chat/ChatPaneLoop.h"
#include "Views/Chat/ChatTab.h"
#include "Views/Chat/MessageBubble.h"
#include "Views/Design/MelkoMotion.h"
#include "fakes/StaticChatPaneLoop.h"

namespace {

using namespace melko;
using bench::chatWindowSize;
using bench::median;
using bench::pump;
using bench::StallWatch;

constexpr std::size_t replyBytes = 60 * 1024;
constexpr std::size_t deltaBytes = 10;
// Past the shown limit. Its deltas are larger: the client ends a reply whose stream
// passes the bound of a request's tokens (4 MB), and 2 MB in 10-byte deltas would
// send about 30 MB of event lines.
constexpr std::size_t longReplyBytes = 2 * 1024 * 1024;
constexpr std::size_t longDeltaBytes = 512;

// A long answer as a model writes one: headings, paragraphs, lists, inline code
// and emphasis, a code block now and then.
std::string replyText(std::size_t bytes) {
    std::string text;
    for (int section = 1; text.size() < bytes; ++section) {
        text += "## Step " + std::to_string(section) + ": the low end\n\n";
        text += "The **kick** and the `bass` share the band around 80 Hz, so every hit masks the bass note under "
                "it. Cut the bass by 3 dB at 80 Hz with a Q of 1.2 and let the kick's fundamental through; then "
                "check the mix in mono, where the overlap is easiest to hear. *Sidechain* compression on the bass, "
                "keyed from the kick, does the same work in time instead of in frequency.\n\n";
        text += "- Set EQ Eight band 2 to 80 Hz, -3 dB\n- Raise the kick's attack by 2 ms\n"
                "- Keep the sub below 40 Hz mono\n\n";
        if (section % 3 == 0) text += "```\nset_eq_band(track=2, band=2, freq=80, gain=-3.0, q=1.2)\n```\n\n";
        text += "Listen again after each change: the aim is a kick that punches through while the bass keeps its "
                "weight, not two instruments fighting for the same few hertz. Reference track " +
                std::to_string(section) + " shows how much room each one needs.\n\n";
    }
    text.resize(bytes);
    return text;
}

double threadCpuMs() {
    return std::chrono::duration<double, std::milli>(bench::threadCpuTime()).count();
}
// Whether the last row has every block of its reply.
bool isBuilt(const ChatTab& tab) {
    const MessageBubble* last = tab.messageList()->lastBubble();
    return last && last->isComplete();
}

struct Streamed {
    double busyMs = 0;
    double wallMs = 0;
    double stallMs = 0;
    ChatMessages messages;
};

Streamed streamIntoWindow(const std::string& reply, std::size_t delta) {
    fake::FakeProvider provider;
    provider.start();
    const nlohmann::json steps = nlohmann::json::array(
        {{{"reply", {{"blocks", {{{"text", reply}}}}, {"stop_reason", "end_turn"}, {"chunk", delta}}}}});
    provider.converse("s", steps.dump());

    QNetworkAccessManager network;
    EmbeddedChatClientOptions options;
    options.baseURL = QUrl(QString::fromStdString(provider.baseUrl("s")));
    options.advancedModeEnabled = true;
    options.provider = ModelProvider::lmStudio;
    options.modelId = "qwen3-8b";
    ToolRegistry registry(nullptr, "1.0");
    InferenceLogger logger(7);
    AgentLoop loop(makeEmbeddedChatClient(options, &network), registry, "qwen3-8b", logger);
    loop.modelProvider = ModelProvider::lmStudio;
    AgentLoopPaneLoop paneLoop(loop, registry);
    ChatTab tab(ChatTabEnvironment{.loop = &paneLoop});
    tab.resize(chatWindowSize);
    tab.show();
    pump([] { return true; });

    StallWatch watch;
    Streamed out;
    QElapsedTimer wall;
    const double before = threadCpuMs();
    wall.start();
    watch.start();
    loop.sendMessage("Walk me through the low end, step by step.");
    const bool finished = pump([&] { return !loop.isProcessing() && !loop.hasRunningTask(); });
    // The finished reply's blocks come in a slice a turn.
    const bool built = pump([&] { return isBuilt(tab); });
    out.stallMs = watch.stop();
    out.busyMs = threadCpuMs() - before;
    out.wallMs = double(wall.nsecsElapsed()) / 1e6;
    out.messages = loop.chatMessages();
    if (!finished || !built || out.messages.size() != 2 || out.messages.back().content.size() < reply.size() / 2)
        out.busyMs = -1;  // the reply did not arrive whole: no figure
    provider.stop();
    return out;
}

// The same conversation drawn once by a fresh pane.
double drawnOnce(const ChatMessages& messages) {
    test::StaticChatPaneLoop still;
    ChatTab tab(ChatTabEnvironment{.loop = &still});
    tab.resize(chatWindowSize);
    tab.show();
    pump([] { return true; });
    const double before = threadCpuMs();
    still.messages = messages;
    still.publish();
    pump([&] { return isBuilt(tab); });
    return threadCpuMs() - before;
}

// Three runs of the pair; each figure is the middle one of its three.
void streamedReply(benchmark::State& state, std::size_t bytes, std::size_t delta) {
    MelkoMotion::setSettled(true);
    const std::string reply = replyText(bytes);
    std::vector<double> busy, wall, once, ratio, stall;
    for (auto _ : state) {
        for (int run = 0; run < 3; ++run) {
            const Streamed streamed = streamIntoWindow(reply, delta);
            if (streamed.busyMs < 0) {
                state.SkipWithError("the streamed reply did not arrive whole");
                return;
            }
            const double drawn = drawnOnce(streamed.messages);
            busy.push_back(streamed.busyMs);
            wall.push_back(streamed.wallMs);
            once.push_back(drawn);
            ratio.push_back(streamed.busyMs / drawn);
            stall.push_back(streamed.stallMs);
        }
    }
    state.counters["streamed_busy_ms"] = median(busy);
    state.counters["streamed_wall_ms"] = median(wall);
    state.counters["drawn_once_ms"] = median(once);
    state.counters["ratio"] = median(ratio);     // budget: at most 3
    state.counters["stall_ms"] = median(stall);  // budget: at most 100
}

void BM_ChatWindowStreamedReply(benchmark::State& state) {
    streamedReply(state, replyBytes, deltaBytes);
}
BENCHMARK(BM_ChatWindowStreamedReply)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChatWindowStreamedLongReply(benchmark::State& state) {
    streamedReply(state, longReplyBytes, longDeltaBytes);
}
BENCHMARK(BM_ChatWindowStreamedLongReply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
