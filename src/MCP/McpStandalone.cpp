// The "--mcp" process: its own Ableton client, registry and server, serving
// standard input until it ends.

#include <memory>
#include <vector>

#include <QTimer>

#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Config/GitVersion.h"
#include "Config/MelkoConfigStore.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/RtMidiPort.h"
#include "MCP/MCPServer.h"
#include "MCP/StandaloneAnalyzerInput.h"
#include "MCP/StandaloneTools.h"
#include "Networking/AbletonClientEnvironment.h"
#include "Networking/AbletonClient.h"
#include "Networking/CircuitBreaker.h"
#include "Support/Log.h"
#include "Support/QueuedWriter.h"
#include "Tools/ToolRegistry.h"

namespace melko {

bool MCPServer::logicSupportEnabled(const std::optional<std::string>& configData) {
    if (!configData) return false;
    const std::optional<Json> config = parseJson(*configData);
    return config && logicSupportEnabledIn(*config);
}

bool MCPServer::logicSupportEnabledIn(const Json& config) {
    if (!config.is_object()) return false;
    auto it = config.find("logic_support_enabled");
    return it != config.end() && it->is_boolean() && it->get<bool>();
}

namespace {

// Starts the analyzer input, retrying until it receives when it cannot at once.
QCoro::Task<void> startAnalyzerInput(std::shared_ptr<StandaloneAnalyzerInput> input) {
    const bool started = co_await input->start();
    if (input->stopped()) co_return;
    if (started) {
        qCInfo(lcMCP, "MCP: analyzer input started via %s.", input->modeDescription().c_str());
        co_return;
    }
    qCCritical(lcMCP,
               "MCP: analyzer input failed to start. %s Spectrum analysis tools will retry until Melko can bind or "
               "subscribe to a local receiver.",
               input->failureText().c_str());
    co_await StandaloneAnalyzerInput::retry(input, input->retryInterval());
}

// Awaits the Logic transport's connect; a failure is only logged.
QCoro::Task<void> connectLogic(std::shared_ptr<LogicTransport> transport) {
    try {
        co_await transport->connect();
    } catch (const std::exception& error) {
        qCWarning(lcMCP, "MCP: Logic surface ports not created: %s", error.what());
    }
    qCInfo(lcMCP, "MCP: Logic MCU transport wired (daw=logic enabled).");
}

}  // namespace

StandaloneTools::StandaloneTools() = default;
StandaloneTools::StandaloneTools(StandaloneTools&&) noexcept = default;
StandaloneTools::~StandaloneTools() = default;

StandaloneTools StandaloneTools::start(const std::string& version) {
    StandaloneTools tools;
    const AbletonClientConfig config = abletonClientConfigFromEnvironment();
    tools.client = std::make_shared<AbletonClient>(config, std::make_shared<CircuitBreaker>());

    const AnalyzerStores stores = AnalyzerStores::make();
    auto processor = std::make_shared<SpectrumDatagramProcessor>(stores.spectrumBuffer, stores.timeSeriesStore);
    tools.analyzerInput =
        std::make_shared<StandaloneAnalyzerInput>(processor, StandaloneAnalyzerInput::portsFromEnvironment());
    // Not awaited: a fan-out port that answers slowly, or never, holds no call up.
    startAnalyzerInput(tools.analyzerInput);

    // Logic's chain when switched on (config.json is read once, here): the surface
    // client on its ports, the transport over it, reachable as "daw": "logic". A file
    // that could not be read says so, never "off".
    QString configProblem;
    const std::optional<Json> settings = MelkoConfigStore::read(&configProblem);
    const bool logicEnabled = settings && MCPServer::logicSupportEnabledIn(*settings);
    if (logicEnabled) {
        auto surface = std::make_shared<LogicMCUClient>(std::make_shared<RtMidiPort>("Melko Control"));
        tools.logic = std::make_shared<LogicTransport>(surface);
    }

    ToolContext context{.client = tools.client,
                        .logicClient = tools.logic,
                        .logicUnknown = configProblem.toStdString(),
                        .version = version,
                        .analyzer = stores};
    context.analyzerInputRunning = [input = std::weak_ptr<StandaloneAnalyzerInput>(tools.analyzerInput)] {
        const auto running = input.lock();
        return running && running->isRunning();
    };
    // The diagnosis probes where the client looks, MELKO_ABLETON_PORTS included.
    context.diagnosisPorts = config.ports;
    tools.registry = std::make_unique<ToolRegistry>(std::move(context));
    tools.registry->registerAll();

    if (tools.logic) {
        // The ports go online at once so that Logic can find them; a port that cannot
        // be made leaves the transport saying it is not connected.
        QTimer::singleShot(0, tools.logic.get(),
                           [transport = tools.logic] { [[maybe_unused]] auto connecting = connectLogic(transport); });
    } else if (!configProblem.isEmpty()) {
        qCWarning(lcMCP, "MCP: Logic support not known: %s; daw=logic tools will say so.",
                  qUtf8Printable(configProblem));
    } else {
        qCInfo(lcMCP,
               "MCP: Logic support disabled (logic_support_enabled=false); daw=logic tools will report not wired.");
    }

    tools.client->connectAsync();
    return tools;
}

void StandaloneTools::stop() {
    if (client) client->close();
    if (analyzerInput) analyzerInput->stop();
}

QCoro::Task<void> MCPServer::runStandalone(int inputFd, std::shared_ptr<QueuedWriter> output) {
    const std::string version = GitVersion::version;
    StandaloneTools tools = StandaloneTools::start(version);
    MCPServer server(*tools.registry, version, [output](std::string_view line) { output->writeLine(line); });
    server.setWaitForRoom([output] { return output->room(); });
    co_await server.run(inputFd);
    tools.stop();
}

}  // namespace melko
