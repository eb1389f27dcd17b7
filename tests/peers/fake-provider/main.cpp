// fake-provider: serves scripted language-model provider replies on 127.0.0.1
// until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <chrono>
#include <atomic>
#include <exception>
#include <fstream>
#include <sstream>

#include "FakeProvider.h"

namespace {

// Set by the signal handlers and polled by main, which does the actual shutdown outside the
// handler.
std::atomic<bool> interrupted{false};

void usage() {
    std::printf(
        "Usage: fake-provider [--port N] [--script FILE] [--record FILE] [--serve PATH=FILE]... [--print-requests]\n"
        "Serves scripted model-provider replies on http://127.0.0.1:N (default: an ephemeral port).\n"
        "--serve answers GET PATH with the file's bytes (e.g. /download/installer=update.tar.gz,\n"
        "/v1/version/latest=record.json); --print-requests prints each request as it arrives:\n"
        "\"<method> <path> <body>\" on one line (analytics batches among them).\n"
        "Pick a scenario with a path prefix: http://127.0.0.1:N/s/<scenario>/v1/messages\n"
        "Without a prefix each endpoint answers its \"default\" scenario.\n"
        "--script FILE  scripted conversations: a list of steps (the \"default\" scenario) or\n"
        "               {\"scenarios\": {\"<name>\": [steps...]}}; see ScriptedConversation.h\n"
        "--record FILE  appends every request received as one JSON line\n\nScenarios:\n");
    // The names come from the provider itself, so the help text follows the built-in scenarios
    // without a list kept here.
    for (const auto& [endpoint, names] : melko::fake::builtInScenarios()) {
        std::printf("  %s:", endpoint.c_str());
        for (const auto& name : names) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
}

}  // namespace

// Exits with 0 after --help or an interrupt, 2 for bad arguments or a script that doesn't load,
// and 1 when a served file can't be opened or the port can't be bound.
int main(int argc, char** argv) {
    int port = 0;
    std::string script;
    std::string record;
    bool printRequests = false;
    std::vector<std::pair<std::string, std::string>> served;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
        // An option that takes a value matches only if another argument follows. A trailing
        // "--port" therefore falls through to the unknown-argument error below.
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
        if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
            const std::string spec = argv[++i];
            // Splits at the first '=', so the file name may contain one but the path may not:
            // "/a=b=c" serves the file "b=c" at "/a".
            const auto eq = spec.find('=');
            // The search for '=' is tested first, so an empty argument is refused before spec[0]
            // is looked at.
            if (eq == std::string::npos || eq == 0 || spec[0] != '/') {
                std::fprintf(stderr, "fake-provider: --serve takes PATH=FILE, PATH beginning with /\n");
                return 2;
            }
            served.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
            continue;
        }
        if (std::strcmp(argv[i], "--print-requests") == 0) {
            printRequests = true;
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
    // Files are read once, before the server starts. An unreadable one ends the program before it
    // listens, and later changes on disk are not picked up.
    for (const auto& [path, file] : served) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fake-provider: cannot read %s\n", file.c_str());
            return 1;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        melko::fake::ScriptedReply reply;
        // The suffix test is case-sensitive: "record.json" is sent as JSON, "record.JSON" as plain
        // bytes.
        reply.contentType = file.ends_with(".json") ? "application/json" : "application/octet-stream";
        reply.chunks = {bytes.str()};
        provider.serve(path, reply);
    }
    // Installed before start() so that the first request is printed too. The flush matters when
    // stdout is a pipe, where lines would otherwise wait in the buffer.
    if (printRequests)
        provider.onRequest([](const melko::fake::ReceivedRequest& r) {
            std::printf("%s %s %s\n", r.method.c_str(), r.path.c_str(), r.body.c_str());
            std::fflush(stdout);
        });
    // With port 0 the system picks the port, so the real one is known only from here on.
    const int bound = provider.start(port);
    if (bound <= 0) {
        std::fprintf(stderr, "fake-provider: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("fake-provider listening on %s\n", provider.baseUrl().c_str());
    // Lets a parent process that reads the pipe learn the address at once, which it needs when the
    // port was picked by the system.
    std::fflush(stdout);
    // The handlers only set the flag. The loop below looks at it every 100 ms, so shutdown begins
    // within about that time.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    provider.stop();
    return 0;
}
