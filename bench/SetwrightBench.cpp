// setwright on a generated 200-track Live Set of about 50 MB of XML: inspect and
// inject against the bare work they cannot avoid (inflate and parse; inflate, parse,
// serialise and deflate). Targets: inspect within 1.3x, inject within 1.5x.
// And the peak memory of the program itself, run as a child: inspect and inject of
// a 1,000-track set of 500 MB of XML, and the refusal of a gzip bomb; with their
// budgets in the table after the run.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BudgetReport.h"
#include "Commands.h"
#include "GzipFile.h"
#include "LiveSetGenerator.h"
#include "SealedRun.h"

extern char** environ;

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

// The peak resident memory of one run of the setwright program, in bytes; -1 when
// it could not run. `exitCode` is its status. GNU time starts it: a child of this
// large process would count this process's memory, which it shares until it runs
// the program.
long long peakMemoryOfRun(const std::vector<std::string>& args, const fs::path& folder, int* exitCode) {
    const std::string report = (folder / "peak.txt").string();
    std::vector<std::string> words = {"/usr/bin/time", "-f", "%M %x", "-o", report, SETWRIGHT_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Its last line holds the figures (a failed run's status comes on a line before).
    std::ifstream in(report);
    std::string line;
    std::string last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    std::istringstream figures(last);
    long long kilobytes = -1;
    if (!(figures >> kilobytes >> *exitCode)) return -1;
    return kilobytes * 1024;
}

// A set of 500 MB of XML on 1,000 tracks (some 25 MB gzip'd), as a user's large set.
struct HugeSet {
    fs::path folder;
    std::string path;
    std::size_t xmlBytes = 0;
    HugeSet() {
        folder = fs::temp_directory_path() / ("setwright-bench-huge-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "Huge.als").string();
        const std::string xml = melko::liveset::liveSetXml(melko::liveset::largeSet(1000, std::size_t(572) << 20));
        xmlBytes = xml.size();
        melko::liveset::writeBytes(path, melko::liveset::gzip(xml));
    }
    ~HugeSet() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

void BM_SetwrightPeakMemory(benchmark::State& state) {
    const HugeSet set;
    // Some 8 MB of gzip that inflates to 8 GB: members of 64 MB of zeros, one after another.
    const std::string bomb = (set.folder / "Bomb.als").string();
    const std::string member = setwright::deflateGzip(std::string(std::size_t(64) << 20, '\0'));
    std::string bytes;
    for (int i = 0; i < 128; ++i) bytes += member;
    melko::liveset::writeBytes(bomb, bytes);
    double inject = 0, inspect = 0, refused = 0;
    for (auto _ : state) {
        int status = -1;
        const long long inspectPeak = peakMemoryOfRun({"inspect", set.path}, set.folder, &status);
        if (status != 0) state.SkipWithError("setwright inspect failed");
        const long long injectPeak =
            peakMemoryOfRun({"inject", "--output", (set.folder / "Out.als").string(), set.path}, set.folder, &status);
        if (status != 0) state.SkipWithError("setwright inject failed");
        fs::remove(set.folder / "Out.als");
        const long long bombPeak = peakMemoryOfRun({"inspect", bomb}, set.folder, &status);
        if (status != 1) state.SkipWithError("setwright read the gzip bomb");
        inspect = static_cast<double>(inspectPeak) / static_cast<double>(set.xmlBytes);
        inject = static_cast<double>(injectPeak) / static_cast<double>(set.xmlBytes);
        refused = static_cast<double>(bombPeak) / (1 << 20);
    }
    state.counters["inspect_over_xml"] = inspect;
    state.counters["inject_over_xml"] = inject;
    state.counters["bomb_peak_mb"] = refused;
    state.counters["xml_mb"] = static_cast<double>(set.xmlBytes) / (1 << 20);
}
BENCHMARK(BM_SetwrightPeakMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    melko::bench::SealedRun sealed;
    return melko::bench::runBenchmarks(argc, argv);
}
