// Tool dispatch and the definition export.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Networking/AbletonClient.h"
#include "fakes/SyntheticTools.h"
#include "Tools/ToolRegistry.h"

namespace {

using namespace melko;

using test::registerSyntheticTools;

// The registry is filled before the loop, so only the export is timed. It holds the 150 synthetic
// tools on top of what registerAll adds.
void BM_McpToolDefinitionsOf150Tools(benchmark::State& state) {
    ToolRegistry registry(std::make_shared<AbletonClient>(), "v1");
    registry.registerAll();
    registerSyntheticTools(registry, 150);
    for (auto _ : state) benchmark::DoNotOptimize(registry.mcpToolDefinitions());
}
BENCHMARK(BM_McpToolDefinitionsOf150Tools)->Unit(benchmark::kMicrosecond);

void BM_AnthropicToolDefinitionsOf150Tools(benchmark::State& state) {
    ToolRegistry registry(std::make_shared<AbletonClient>(), "v1");
    registry.registerAll();
    registerSyntheticTools(registry, 150);
    // Set once before the loop, so every pass exports under the same pinned DAW.
    registry.pinnedDAW = DAW::ableton;
    for (auto _ : state) benchmark::DoNotOptimize(registry.anthropicToolDefinitions());
}
BENCHMARK(BM_AnthropicToolDefinitionsOf150Tools)->Unit(benchmark::kMicrosecond);

void BM_ExecuteByName(benchmark::State& state) {
    ToolRegistry registry(std::make_shared<AbletonClient>(), "v1");
    registry.registerAll();
    registerSyntheticTools(registry, 150);
    const Json args = {{"action", "get"}, {"track_index", 3}};
    for (auto _ : state) {
        // The task is dropped without being waited for, so the figure covers what execute does
        // before it returns, not the end of a call that suspends.
        auto task = registry.execute("tool_1075", args);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_ExecuteByName);

// Times two steps on fixed data: working out the track type from the arguments, then normalising a
// reply of 16 tracks and passing it through toJSON. The arguments give the track index as a
// string, "4", while the reply holds numbers from 0 to 15.
void BM_ResolveAndNormalise(benchmark::State& state) {
    const Json args = {{"track_type", "track"}, {"track_index", "4"}, {"device_name", "EQ Eight"}};
    Json reply = {{"tracks", Json::array()}};
    for (int i = 0; i < 16; ++i)
        reply["tracks"].push_back({{"track_type", "track"}, {"track_index", i}, {"raw_fader", 0.7}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToolRegistry::resolveTrackType(args));
        benchmark::DoNotOptimize(ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(reply, "get_session_info")));
    }
}
BENCHMARK(BM_ResolveAndNormalise);

}  // namespace
