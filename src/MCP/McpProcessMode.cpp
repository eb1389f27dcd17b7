#include "MCP/McpProcessMode.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include "MCP/MCPServer.h"
#include "Support/ConfigFolders.h"
#include "Support/Log.h"
#include "Support/QueuedWriter.h"
#include "Support/TerminationSignals.h"
#include "Tools/ALS/PendingRestores.h"

namespace melko {

namespace {

QCoro::Task<void> serve(int protocolFd) {
    const std::shared_ptr<QueuedWriter> output = MCPServer::descriptorOutput(protocolFd);
    try {
        co_await MCPServer::runStandalone(STDIN_FILENO, output);
    } catch (const std::exception& e) {
        qCCritical(lcMCP, "MCP: server stopped: %s", e.what());
    } catch (...) {
        qCCritical(lcMCP, "MCP: server stopped");
    }
    // The last replies go out before the end, however late the client reads them
    // (waited for in the event loop: a signal still ends it).
    co_await output->drained();
    // Queued: when input was empty the server may end before the loop even runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace

int reserveStandardOutputForProtocol() {
    std::fflush(stdout);
    const int protocolFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolFd < 0) return STDOUT_FILENO;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return protocolFd;
}

int runMcpProcessMode(int& argc, char** argv) {
    const int protocolFd = reserveStandardOutputForProtocol();
    // A client that goes away must not kill the process mid-reply.
    keepBrokenPipesFromEnding();

    QCoreApplication app(argc, argv);
    installStderrLogHandler();
    // Before anything is read from them: what another user could have filled is refused.
    ConfigFolders::closeAtStart();
    // A signal ends the server at once, whatever it waits for (see TerminationSignals),
    // but only once the Live Sets a tool was working on are back as the tool found them.
    TerminationSignals terminations(
        [](int signal) {
            PendingRestores::process().restoreAll();
            TerminationSignals::endBy(signal);
        },
        [] { PendingRestores::process().restoreAll(); });
    auto task = serve(protocolFd);
    app.exec();
    if (protocolFd != STDOUT_FILENO) ::close(protocolFd);
    return 0;
}

}  // namespace melko
