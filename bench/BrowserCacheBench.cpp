// The browser cache over 20,000 items: building an index from a batch reply against
// parsing that reply, and a fuzzy lookup and a search against a bare loop that tests
// every key for the text. Each benchmark times both sides in the same run and
// reports their ratio ("ratio"); the targets are at most 2 and at most 3.

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "Platform/BrowserCache.h"
#include "Support/Json.h"

namespace {

using namespace melko;
using SteadyClock = std::chrono::steady_clock;

constexpr int itemCount = 20000;

std::string batchReplyText() {
    Json items = Json::array();
    for (int i = 0; i < itemCount; ++i) {
        const std::string name = "Device " + std::to_string(i) + (i % 3 ? " Reverb" : " Compressor Glue");
        items.push_back({{"name", name},
                         {"uri", "query:AudioFx#" + std::to_string(i)},
                         {"is_loadable", i % 10 != 0},
                         {"is_folder", false}});
    }
    return Json{{"category", "audio_effects"}, {"items", items}}.dump();
}

BrowserCache::Index builtIndex() {
    BrowserCache::Index index;
    BrowserCache::indexBatchReply("audio_effects", Json::parse(batchReplyText()), index);
    return index;
}

double seconds(SteadyClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Times `measured` and `baseline` alternately and reports measured / baseline.
template <typename Measured, typename Baseline>
void compare(benchmark::State& state, Measured measured, Baseline baseline) {
    SteadyClock::duration measuredTime{};
    SteadyClock::duration baselineTime{};
    for (auto _ : state) {
        auto start = SteadyClock::now();
        measured();
        measuredTime += SteadyClock::now() - start;
        start = SteadyClock::now();
        baseline();
        baselineTime += SteadyClock::now() - start;
    }
    state.counters["ratio"] = seconds(measuredTime) / seconds(baselineTime);
}

void BM_BuildIndexFromBatchReply(benchmark::State& state) {
    const std::string text = batchReplyText();
    const Json reply = Json::parse(text);
    compare(
        state,
        [&] {
            BrowserCache::Index index;
            BrowserCache::indexBatchReply("audio_effects", reply, index);
            benchmark::DoNotOptimize(index);
        },
        [&] { benchmark::DoNotOptimize(Json::parse(text)); });
}
BENCHMARK(BM_BuildIndexFromBatchReply)->Unit(benchmark::kMillisecond);

// A bare pass over every key looking for the text.
std::size_t bareLoop(const BrowserCache::Index& index, const std::string& text) {
    std::size_t hits = 0;
    for (const auto& [key, item] : index.entries()) hits += key.find(text) != std::string::npos;
    return hits;
}

void BM_FuzzyLookup(benchmark::State& state) {
    const BrowserCache::Index index = builtIndex();
    // Found by containment only: every key is looked at once.
    compare(
        state, [&] { benchmark::DoNotOptimize(BrowserCache::fuzzyMatch("19999 reverb", index)); },
        [&] { benchmark::DoNotOptimize(bareLoop(index, "19999 reverb")); });
}
BENCHMARK(BM_FuzzyLookup)->Unit(benchmark::kMicrosecond);

void BM_FuzzyLookupByWords(benchmark::State& state) {
    const BrowserCache::Index index = builtIndex();
    // No key holds the whole name: containment, then the words stage.
    compare(
        state, [&] { benchmark::DoNotOptimize(BrowserCache::fuzzyMatch("glue 19998", index)); },
        [&] { benchmark::DoNotOptimize(bareLoop(index, "glue 19998")); });
}
BENCHMARK(BM_FuzzyLookupByWords)->Unit(benchmark::kMicrosecond);

// The search's pass over one index, by the whole query and by its words.
void BM_Search(benchmark::State& state, const std::string& query) {
    const BrowserCache::Index index = builtIndex();
    const std::vector<std::string> words = BrowserCache::queryWords(query);
    compare(
        state,
        [&] {
            std::vector<BrowserCache::BrowserItem> found;
            BrowserCache::searchIndex(index, query, words, 10, found);
            benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(bareLoop(index, query)); });
}
BENCHMARK_CAPTURE(BM_Search, a_word_found_nowhere, std::string("kazoo"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, words_found_nowhere, std::string("glue kazoo"))->Unit(benchmark::kMicrosecond);

}  // namespace
