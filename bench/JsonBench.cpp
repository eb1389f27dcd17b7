/*
 * Times both directions of the JSON wire path on one fixed 16-track reply: writing it as text, and
 * parsing the text that writing gives. Reply and text are made before the timed loops, so only the
 * conversion is measured.
 */
#include <benchmark/benchmark.h>

#include "Support/Json.h"

namespace {

melko::Json typicalReply() {
    melko::Json tracks = melko::Json::array();
    for (int i = 0; i < 16; ++i) {
        tracks.push_back({{"index", i},
                          {"name", "Track " + std::to_string(i)},
                          {"volume", 0.85},
                          {"panning", 0.0},
                          {"mute", false},
                          {"devices", {{{"name", "EQ Eight"}, {"class_name", "Eq8"}}}}});
    }
    return {{"id", "a1b2c3"}, {"status", "success"}, {"result", {{"tracks", tracks}, {"tempo", 120.0}}}};
}

void BM_WireTextOfTypicalReply(benchmark::State& state) {
    const auto reply = typicalReply();
    for (auto _ : state) benchmark::DoNotOptimize(melko::jsonWireText(reply));
}
BENCHMARK(BM_WireTextOfTypicalReply);

void BM_ParseTypicalReply(benchmark::State& state) {
    const auto text = melko::jsonWireText(typicalReply());
    for (auto _ : state) benchmark::DoNotOptimize(melko::parseJson(text));
    // Iterations times the length of one text, so the report gives parse throughput besides time
    // per call.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTypicalReply);

}  // namespace
