// fake-provider: serves scripted language-model provider replies on 127.0.0.1
// until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>
#include <atomic>
#include <exception>

#include "FakeProvider.h"

namespace {

std::atomic<bool> interrupted{false};

void usage() {
    std::printf("Usage: fake-provider [--port N] [--script FILE] [--record FILE]\n"
                "Serves scripted model-provider replies on http://127.0.0.1:N (default: an ephemeral port).\n"
                "Pick a scenario with a path prefix: http://127.0.0.1:N/s/<scenario>/v1/messages\n"
                "Without a prefix each endpoint answers its \"default\" scenario.\n"
                "--script FILE  scripted conversations: a list of steps (the \"default\" scenario) or\n"
                "               {\"scenarios\": {\"<name>\": [steps...]}}; see ScriptedConversation.h\n"
                "--record FILE  appends every request received as one JSON line\n\nScenarios:\n");
    for (const auto& [endpoint, names] : melko::fake::builtInScenarios()) {
        std::printf("  %s:", endpoint.c_str());
        for (const auto& name : names) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string script;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            script = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            record = argv[++i];
            continue;
        }
        std::fprintf(stderr, "fake-provider: unknown argument %s\n", argv[i]);
        usage();
        return 2;
    }
    melko::fake::FakeProvider provider;
    try {
        if (!script.empty()) provider.loadScript(script);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake-provider: %s\n", e.what());
        return 2;
    }
    if (!record.empty()) provider.recordTo(record);
    const int bound = provider.start(port);
    if (bound <= 0) {
        std::fprintf(stderr, "fake-provider: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("fake-provider listening on %s\n", provider.baseUrl().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    provider.stop();
    return 0;
}
