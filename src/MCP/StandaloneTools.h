#pragma once
// What a process without the application state runs its tools on: its own Ableton
// client on the remote script's ports (MELKO_ABLETON_PORTS), the analyzer input
// (MELKO_ANALYZER_PORTS) and a registry with every tool family. "Melko --mcp" and
// the headless agent harness build it the same way.

#include <memory>
#include <string>

namespace melko {

class AbletonClient;
class LogicTransport;
class StandaloneAnalyzerInput;
class ToolRegistry;

struct StandaloneTools {
    std::shared_ptr<AbletonClient> client;
    std::shared_ptr<StandaloneAnalyzerInput> analyzerInput;
    std::shared_ptr<LogicTransport> logic;  // only when Logic support is switched on
    std::unique_ptr<ToolRegistry> registry;

    // Starts the analyzer input (retrying in the background when its ports are
    // taken) and the client's connection; never fails.
    static StandaloneTools start(const std::string& version);
    void stop();

    StandaloneTools();
    StandaloneTools(StandaloneTools&&) noexcept;
    ~StandaloneTools();
};

}  // namespace melko
