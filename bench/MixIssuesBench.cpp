// The mix analyses over a full store (64 tracks of 10,000 frames), each timed in
// the same run as a bare read pass over the same store and reported as `ratio`:
//   BM_MixIssuesOverReadPass: executeMixIssuesAnalysis with a transport that answers
//     at once (target: ratio <= 12)
//   BM_MixGapsOverReadPass: the gap analysis of analyze_mix_gaps (target: ratio <= 3)

#include <chrono>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include "Analyzer/ResultCache.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Drive.h"
#include "fakes/StubTransport.h"
#include "Tools/MixIssues/MixIssuesAnalysis.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

constexpr int kMixTracks = 64;
// One store holds 64 x 10,000 = 640,000 frames, so raising either constant lengthens the set-up as
// well as the timed passes.
constexpr int kMixFrames = 10000;

std::shared_ptr<TimeSeriesStore> mixStore() {
    // The 128 equals the length of `bins`, and kMixFrames is also the number of frames added per
    // track; change either in both places.
    auto store = std::make_shared<TimeSeriesStore>(StoreConfig{44100, 2048, 128, kMixFrames});
    for (int t = 0; t < kMixTracks; ++t) {
        std::vector<float> bins(128, -100.0f);
        bins[5] = -20.0f;                                       // every track in the mid band
        // With t from 0 to 63 the index runs from 10 to 73, for example 49 for track 39: inside
        // the 128 bins, clear of bin 5, and different for each track.
        bins[static_cast<std::size_t>(10 + t % 100)] = -15.0f;  // and one band of its own
        for (int f = 0; f < kMixFrames; ++f)
            store->addFrame(DAW::ableton, "track" + std::to_string(t), 0.25f * static_cast<float>(f), bins,
                            std::nullopt);
    }
    return store;
}

// Copies every track's frames out of the store as the yardstick for both ratios. The range 0 to
// 1e9 takes in every frame, as the last one lies at 0.25 x 9,999 = 2,499.75. The elapsed time is
// computed before `frames` is destroyed, so freeing the copies is not counted.
std::chrono::nanoseconds readPass(const TimeSeriesStore& store) {
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, std::vector<SpectrumFrame>> frames;
    for (const auto& name : store.listTracks(DAW::ableton))
        frames[name] = store.getFramesInRange(name, DAW::ableton, 0, 1e9f);
    benchmark::DoNotOptimize(frames);
    return std::chrono::steady_clock::now() - start;
}

// The names must match those mixStore() gives its tracks, "track0" to "track63", so that the
// session replies and the stored frames describe the same tracks.
std::shared_ptr<test::StubTransport> answeringTransport() {
    auto stub = std::make_shared<test::StubTransport>();
    stub->connected = true;
    Json tracks = Json::array();
    Json devices = Json::array();
    for (int t = 0; t < kMixTracks; ++t) {
        tracks.push_back({{"name", "track" + std::to_string(t)}, {"mute", false}, {"type", "audio"}});
        devices.push_back({{"track_name", "track" + std::to_string(t)}, {"devices", Json::array()}});
    }
    stub->replies["get_session_info"] = {{"tracks", tracks}, {"return_tracks", Json::array()}};
    stub->replies["get_all_track_devices"] = {{"tracks", devices}, {"return_tracks", Json::array()}};
    return stub;
}

void BM_MixIssuesOverReadPass(benchmark::State& state) {
    static const auto store = mixStore();
    auto cache = std::make_shared<ResultCache>();
    auto stub = answeringTransport();
    ToolContext context;
    context.client = stub;
    // This copies the context, so the client has to be set before it.
    auto shared = std::make_shared<const ToolContext>(context);
    std::chrono::nanoseconds read{}, analysis{};
    for (auto _ : state) {
        // Reading and analysing alternate within one loop, so a change in the machine's load tends
        // to touch both sides of the ratio.
        read += readPass(*store);
        const auto start = std::chrono::steady_clock::now();
        auto result = bench::drive(executeMixIssuesAnalysis(shared, store, cache, 0.0f, 0.0f, -80.0f, {}));
        const auto took = std::chrono::steady_clock::now() - start;
        analysis += took;
        // Checked after `took` is fixed, so the look into the result costs the measurement
        // nothing.
        if (!result || !result->contains("analysis_id")) state.SkipWithError("the analysis failed");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        // Emptied outside the timed span, so that no iteration starts with the requests or results
        // of the one before.
        stub->sent.clear();
        cache->clear();
    }
    // A ratio of sums, not a mean of ratios: 4,500 ms of analysis over 500 ms of reading gives 9.
    // The floor of 1 ns rules out a division by zero.
    state.counters["ratio"] =
        static_cast<double>(analysis.count()) / static_cast<double>(std::max<std::int64_t>(1, read.count()));
}
// Manual time counts just what SetIterationTime is given, which keeps the read pass and the
// clean-up out of the reported milliseconds.
BENCHMARK(BM_MixIssuesOverReadPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MixGapsOverReadPass(benchmark::State& state) {
    static const auto store = mixStore();
    ToolContext context;
    context.client = answeringTransport();
    // The tool takes no store argument here, unlike executeMixIssuesAnalysis, so the context must
    // carry the store before the registry is built from it.
    context.analyzer.timeSeriesStore = store;
    ToolRegistry registry(context);
    registerSampleTools(registry, registry.context());
    std::chrono::nanoseconds read{}, gaps{};
    for (auto _ : state) {
        read += readPass(*store);
        const auto start = std::chrono::steady_clock::now();
        auto text = bench::drive(registry.execute("analyze_mix_gaps", Json::object()));
        const auto took = std::chrono::steady_clock::now() - start;
        gaps += took;
        // A reply alone is not enough: text without a "bands" key also fails the run, so an error
        // message is not timed as an analysis.
        if (!text || text->find("\"bands\"") == std::string::npos) state.SkipWithError("the gap analysis failed");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["ratio"] =
        static_cast<double>(gaps.count()) / static_cast<double>(std::max<std::int64_t>(1, read.count()));
}
BENCHMARK(BM_MixGapsOverReadPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
