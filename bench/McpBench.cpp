// The MCP server: tools/list and tools/call inside the server, and the cold start
// of `Melko --mcp` against a minimal stdio server of the TypeScript SDK.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MCP/MCPServer.h"
#include "Networking/AbletonClient.h"
#include "fakes/SyntheticTools.h"
#include "Tools/ToolRegistry.h"

extern char** environ;

namespace {

using namespace melko;

struct BenchServer {
    ToolRegistry registry{std::make_shared<AbletonClient>(), "v1"};
    std::size_t bytes = 0;
    MCPServer server{registry, "v1", [this](std::string_view line) { bytes += line.size(); }};

    explicit BenchServer(int extraTools) {
        registry.registerAll();
        test::registerSyntheticTools(registry, extraTools);
    }

    void handle(const std::string& line) {
        auto task = server.handleMessage(line);  // finishes at once: nothing here waits
        benchmark::DoNotOptimize(task);
    }
};

// Target: under 1 ms for every registered tool.
void BM_McpToolsList(benchmark::State& state) {
    BenchServer s(static_cast<int>(state.range(0)));
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    for (auto _ : state) s.handle(request);
    state.counters["reply_bytes"] = static_cast<double>(s.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_McpToolsList)->Arg(0)->Arg(150)->Unit(benchmark::kMicrosecond);

// The first tools/list a client sends after the server was built over a full
// registry, which is what an assistant application meets (target: under 1 ms).
void BM_McpFirstToolsList(benchmark::State& state) {
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<BenchServer>(static_cast<int>(state.range(0)));
        // A server made over the complete table, as the MCP mode makes it.
        auto fresh = std::make_unique<MCPServer>(s->registry, "v1", [](std::string_view) {});
        state.ResumeTiming();
        auto task = fresh->handleMessage(request);
        benchmark::DoNotOptimize(task);
        state.PauseTiming();
        fresh.reset();
        s.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_McpFirstToolsList)->Arg(150)->Unit(benchmark::kMicrosecond);

// Target: a tools/call adds under 100 us above the tool's own work (the direct call below).
void BM_McpToolsCall(benchmark::State& state) {
    BenchServer s(150);
    const std::string request =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"tool_1075","arguments":{"action":"get","track_index":3}}})";
    for (auto _ : state) s.handle(request);
}
BENCHMARK(BM_McpToolsCall)->Unit(benchmark::kMicrosecond);

void BM_ToolHandlerDirect(benchmark::State& state) {
    BenchServer s(150);
    const ToolHandler handler = s.registry.tools().at("tool_1075").handler;
    const Json args = {{"action", "get"}, {"track_index", 3}};
    for (auto _ : state) {
        auto task = handler(args);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_ToolHandlerDirect)->Unit(benchmark::kMicrosecond);

// ----- cold start -----

struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

Child spawnChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (::posix_spawnp(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
}

// Seconds from starting the server to the end of its initialize reply; negative on failure.
double coldInitialize(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    static const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
        R"("clientInfo":{"name":"bench","version":"1"}}})"
        "\n";
    const auto start = std::chrono::steady_clock::now();
    Child child = spawnChild(program, args, cwd);
    if (child.pid < 0) return -1;
    [[maybe_unused]] auto written = ::write(child.in, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    double seconds = -1;
    for (;;) {
        pollfd fd{child.out, POLLIN, 0};
        if (::poll(&fd, 1, 20000) <= 0) break;
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.find('\n') != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    ::close(child.in);  // end of input: both servers exit
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return seconds;
}

// Both servers started cold in the same run, alternately; the ratio is Melko's time
// over the SDK server's (target: at most 0.2).
void BM_ColdInitializeVersusTypeScriptSdk(benchmark::State& state) {
    const std::string melko = std::string(MELKO_BIN_DIR) + "/Melko";
    const std::string e2e = std::string(MELKO_SOURCE_DIR) + "/tests/e2e";
    double melkoTotal = 0;
    double sdkTotal = 0;
    for (auto _ : state) {
        const double m = coldInitialize(melko, {"--mcp"}, {});
        const double s = coldInitialize("node", {"minimal-sdk-server.mjs"}, e2e);
        if (m < 0 || s < 0) {
            state.SkipWithError("a server did not answer initialize (is the SDK installed in tests/e2e?)");
            break;
        }
        melkoTotal += m;
        sdkTotal += s;
        state.SetIterationTime(m);
    }
    if (state.iterations() > 0 && sdkTotal > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["melko_ms"] = melkoTotal / n * 1000;
        state.counters["sdk_ms"] = sdkTotal / n * 1000;
        state.counters["ratio"] = melkoTotal / sdkTotal;
    }
}
BENCHMARK(BM_ColdInitializeVersusTypeScriptSdk)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
