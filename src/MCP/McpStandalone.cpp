// The "--mcp" process: its own Ableton client, registry and server, serving
// standard input until it ends.

#include <memory>

#include <QDir>
#include <QFile>

#include "App/GitVersion.h"
#include "MCP/MCPServer.h"
#include "Networking/AbletonClient.h"
#include "Networking/CircuitBreaker.h"
#include "Support/Log.h"
#include "Tools/ToolRegistry.h"

namespace melko {

bool MCPServer::logicSupportEnabled(const std::optional<std::string>& configData) {
    if (!configData) return false;
    const std::optional<Json> config = parseJson(*configData);
    if (!config || !config->is_object()) return false;
    auto it = config->find("logic_support_enabled");
    return it != config->end() && it->is_boolean() && it->get<bool>();
}

namespace {

std::optional<std::string> readConfigFile() {
    QFile file(QDir::homePath() + QStringLiteral("/.config/melko/config.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return bytes.toStdString();
}

}  // namespace

QCoro::Task<void> MCPServer::runStandalone(int inputFd, LineSink sink) {
    auto client = std::make_shared<AbletonClient>(AbletonClientConfig{}, std::make_shared<CircuitBreaker>());
    const std::string version = GitVersion::version;

    qCInfo(lcMCP, "MCP: analyzer input is not part of this build yet; spectrum analysis tools are not offered.");

    ToolRegistry registry(client, version);
    registry.registerAll();

    if (logicSupportEnabled(readConfigFile())) {
        qCInfo(lcMCP, "MCP: Logic support is enabled in the configuration, but this build has no Logic transport; "
                      "daw=logic tools will report not wired.");
    } else {
        qCInfo(lcMCP, "MCP: Logic support disabled (logic_support_enabled=false); daw=logic tools will report not wired.");
    }

    client->connectAsync();

    MCPServer server(registry, version, std::move(sink));
    co_await server.run(inputFd);

    client->close();
}

}  // namespace melko
