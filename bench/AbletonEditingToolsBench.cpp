// The clip tools' cost over the bare protocol, against fake-live, each pair
// alternating in one run so the ratio compares like with like (target: at most 2):
//   BM_ClipNotesAddOverBareCommand: clip_notes "add" of 10,000 notes through
//     ToolRegistry::execute / the same prepared add_notes_to_clip through the client;
//   BM_NotesReplyFormattedOverBareCommand: a get_clip_notes reply of 10,000 notes
//     through sendAndFormat / the same command's bare round trip.

#include <memory>

#include <benchmark/benchmark.h>
#include <QElapsedTimer>

#include "Drive.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace {

using namespace melko;
using bench::drive;

constexpr int kNotes = 10000;

QCoro::Task<Json> connectClient(std::shared_ptr<AbletonClient> client) {
    co_await client->connect();
    co_return Json::object();
}

struct ClipLink {
    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;
    bool ok = false;

    ClipLink() {
        live.listen();
        // Notes are counted, not kept: every iteration starts from the same set.
        live.addCommand("add_notes_to_clip", [](fakelive::FakeLive&, const Json& params) {
            return Json{{"notes_added", params.at("notes").size()}};
        });
        live.set().tracks[0].clips[0].notes = notes();
        AbletonClientConfig config;
        config.ports = {live.port()};
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "bench");
        registerClipTools(*registry, registry->context());
        ok = drive(connectClient(client)).has_value();
    }

    static Json notes() {
        Json list = Json::array();
        for (int i = 0; i < kNotes; ++i)
            list.push_back({{"pitch", 36 + i % 48}, {"start_time", i * 0.25}, {"duration", 0.25}, {"velocity", 100}});
        return list;
    }
};

void report(benchmark::State& state, double toolNs, double bareNs) {
    const double n = static_cast<double>(state.iterations());
    state.counters["tool_ms"] = toolNs / n / 1e6;
    state.counters["bare_ms"] = bareNs / n / 1e6;
    state.counters["ratio"] = bareNs > 0 ? toolNs / bareNs : 0;
}

void BM_ClipNotesAddOverBareCommand(benchmark::State& state) {
    ClipLink link;
    if (!link.ok) return state.SkipWithError("could not connect to fake-live");
    const Json args = {{"action", "add"}, {"track_index", 1}, {"clip_index", 0}, {"notes", ClipLink::notes()}};
    const Json prepared = {{"track_type", "track"},
                           {"track_index", 0},
                           {"clip_index", 0},
                           {"notes", ToolRegistry::validateNotes(args["notes"]).notes}};
    // One untimed round first: the process's first touch of the memory these lists
    // take would otherwise fall on the tool, which runs first, and one iteration is
    // all the default run time allows.
    if (!drive(link.registry->execute("clip_notes", args)) ||
        !drive(link.client->sendCommand("add_notes_to_clip", prepared)))
        return state.SkipWithError("warm-up round failed");
    double toolNs = 0;
    double bareNs = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        // fake-live logs every command it receives, 10,000 notes each here; left to
        // grow, its copies as it grows would land on whichever side sends at the time.
        link.live.clearReceived();
        timer.start();
        if (!drive(link.registry->execute("clip_notes", args))) return state.SkipWithError("clip_notes failed");
        toolNs += static_cast<double>(timer.nsecsElapsed());
        timer.start();
        if (!drive(link.client->sendCommand("add_notes_to_clip", prepared)))
            return state.SkipWithError("add_notes_to_clip failed");
        bareNs += static_cast<double>(timer.nsecsElapsed());
    }
    report(state, toolNs, bareNs);
}
BENCHMARK(BM_ClipNotesAddOverBareCommand)->Unit(benchmark::kMillisecond);

void BM_NotesReplyFormattedOverBareCommand(benchmark::State& state) {
    ClipLink link;
    if (!link.ok) return state.SkipWithError("could not connect to fake-live");
    const Json params = {{"track_type", "track"}, {"track_index", 0}, {"clip_index", 0}};
    double toolNs = 0;
    double bareNs = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const auto text = drive(ToolRegistry::sendAndFormat(link.client, "get_clip_notes", params));
        if (!text) return state.SkipWithError("sendAndFormat failed");
        benchmark::DoNotOptimize(text->size());
        toolNs += static_cast<double>(timer.nsecsElapsed());
        timer.start();
        if (!drive(link.client->sendCommand("get_clip_notes", params))) return state.SkipWithError("command failed");
        bareNs += static_cast<double>(timer.nsecsElapsed());
    }
    report(state, toolNs, bareNs);
}
BENCHMARK(BM_NotesReplyFormattedOverBareCommand)->Unit(benchmark::kMillisecond);

}  // namespace
