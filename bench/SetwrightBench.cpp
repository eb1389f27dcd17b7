// setwright on a generated 200-track Live Set of about 50 MB of XML: inspect and
// inject against the bare work they cannot avoid (inflate and parse; inflate, parse,
// serialise and deflate). Targets: inspect within 1.3x, inject within 1.5x.

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BudgetReport.h"
#include "Commands.h"
#include "GzipFile.h"
#include "LiveSetGenerator.h"
#include "SealedRun.h"

namespace {

namespace fs = std::filesystem;

struct LargeSet {
    fs::path folder;
    std::string path;
    LargeSet() {
        folder = fs::temp_directory_path() / ("setwright-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "Large.als").string();
        melko::liveset::writeLiveSet(path, melko::liveset::largeSet(200, std::size_t(50) << 20));
    }
    ~LargeSet() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

const LargeSet& largeSet() {
    static const LargeSet set;
    return set;
}

constexpr unsigned parseOptions = pugi::parse_full | pugi::parse_ws_pcdata;

void BM_BareInflateAndParse(benchmark::State& state) {
    const auto& set = largeSet();
    for (auto _ : state) {
        std::string xml = setwright::readGzipFile(set.path);
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer_inplace(xml.data(), xml.size(), parseOptions));
    }
}
BENCHMARK(BM_BareInflateAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Inspect(benchmark::State& state) {
    const auto& set = largeSet();
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        if (setwright::runCommandLine({"inspect", set.path}, out, err) != 0) state.SkipWithError(err.str().c_str());
    }
}
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareInflateParseSerialiseDeflate(benchmark::State& state) {
    const auto& set = largeSet();
    for (auto _ : state) {
        std::string xml = setwright::readGzipFile(set.path);
        pugi::xml_document doc;
        doc.load_buffer_inplace(xml.data(), xml.size(), parseOptions);
        std::ostringstream text;
        doc.save(text, "", pugi::format_raw | pugi::format_no_declaration);
        benchmark::DoNotOptimize(setwright::deflateGzip(text.str()));
    }
}
BENCHMARK(BM_BareInflateParseSerialiseDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Inject(benchmark::State& state) {
    const auto& set = largeSet();
    const std::string output = (set.folder / "Injected.als").string();
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        if (setwright::runCommandLine({"inject", "--output", output, set.path}, out, err) != 0)
            state.SkipWithError(err.str().c_str());
        state.PauseTiming();
        std::remove(output.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Inject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    melko::bench::SealedRun sealed;
    return melko::bench::runBenchmarks(argc, argv);
}
