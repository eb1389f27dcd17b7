// Tool dispatch and the definition export.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Networking/AbletonClient.h"
#include "Tools/ToolRegistry.h"

namespace {

using namespace melko;

QCoro::Task<std::string> emptyResult() { co_return "{}"; }

// A table of the size and shape the full product registers: 150 tools of six
// parameters each, one with an enumeration.
void registerSyntheticTools(ToolRegistry& registry, int count) {
    const auto& categories = ToolRegistry::categoryDescriptions();
    auto category = categories.begin();
    for (int i = 0; i < count; ++i) {
        std::vector<ToolParam> params = {
            {"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
            {"track_index", "integer", "Track number (1-based; 0 = master)", true, std::nullopt},
            {"track_type", "string", "'track', 'return' or 'master'", false, std::nullopt},
            {"value", "number", "Required for 'set'", false, std::nullopt},
            {"enabled", "boolean", "Whether it is on", false, std::nullopt},
            {"notes", "array", "Notes to write", false, std::nullopt},
        };
        registry.registerTool({"tool_" + std::to_string(1000 + i), "Reads or changes one thing of a track in Live.",
                               category->first, std::move(params), [](Json) { return emptyResult(); }});
        if (++category == categories.end()) category = categories.begin();
    }
}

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
        auto task = registry.execute("tool_1075", args);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_ExecuteByName);

void BM_ResolveAndNormalise(benchmark::State& state) {
    const Json args = {{"track_type", "track"}, {"track_index", "4"}, {"device_name", "EQ Eight"}};
    Json reply = {{"tracks", Json::array()}};
    for (int i = 0; i < 16; ++i) reply["tracks"].push_back({{"track_type", "track"}, {"track_index", i}, {"raw_fader", 0.7}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToolRegistry::resolveTrackType(args));
        benchmark::DoNotOptimize(ToolRegistry::toJSON(ToolRegistry::normalizeToolResult(reply, "get_session_info")));
    }
}
BENCHMARK(BM_ResolveAndNormalise);

}  // namespace
