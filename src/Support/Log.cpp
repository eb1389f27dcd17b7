#include "Support/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "Support/QueuedWriter.h"

namespace melko {

Q_LOGGING_CATEGORY(lcApp, "app.melko.App")
Q_LOGGING_CATEGORY(lcConfig, "app.melko.Config")
Q_LOGGING_CATEGORY(lcKeychain, "app.melko.Keychain")
Q_LOGGING_CATEGORY(lcAbletonClient, "com.melko.app.AbletonClient")
Q_LOGGING_CATEGORY(lcAgentLoop, "app.melko.AgentLoop")
Q_LOGGING_CATEGORY(lcAnalyzer, "app.melko.Analyzer")
Q_LOGGING_CATEGORY(lcUDPReceiver, "app.melko.UDPReceiver")
Q_LOGGING_CATEGORY(lcAnalyzerBroker, "app.melko.AnalyzerBroker")
Q_LOGGING_CATEGORY(lcBrowserCache, "app.melko.BrowserCache")
Q_LOGGING_CATEGORY(lcCalibration, "app.melko.Calibration")
Q_LOGGING_CATEGORY(lcInstaller, "app.melko.Installer")
Q_LOGGING_CATEGORY(lcMCP, "app.melko.MCP")
Q_LOGGING_CATEGORY(lcChatHistory, "app.melko.ChatHistory")
// Its debug line comes with every value a Logic command servoes (thousands a
// minute when a benchmark or a long EQ fix runs): off unless the rules turn it on
// ("app.melko.LogicServo.debug=true" in QT_LOGGING_RULES).
Q_LOGGING_CATEGORY(lcLogicServo, "app.melko.LogicServo", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInferenceLogger, "app.melko.InferenceLogger")
Q_LOGGING_CATEGORY(lcOpenRouterSSE, "app.melko.OpenRouterSSE")
Q_LOGGING_CATEGORY(lcTools, "app.melko.Tools")
Q_LOGGING_CATEGORY(lcModelClient, "app.melko.ModelClient")

namespace {

// What a standard error nobody reads may hold back before lines are dropped (and counted).
constexpr std::size_t logRoomBytes = 1 << 20;
// What the end of the process waits for the lines still queued.
constexpr std::chrono::milliseconds exitFlushBound{1000};

// Never destroyed: a line may be logged from any thread until the process has gone.
QueuedWriter* g_stderr = nullptr;
std::once_flag g_started;

QueuedWriter& stderrWriter() {
    std::call_once(g_started, [] {
        g_stderr = new QueuedWriter(
            STDERR_FILENO, {.roomBytes = logRoomBytes, .dropWhenFull = true, .droppedLine = [](std::uint64_t count) {
                                return "[app.melko.App] warning: " + std::to_string(count) +
                                       " log lines were dropped: standard error took "
                                       "nothing for a while";
                            }});
        std::atexit([] { g_stderr->flush(exitFlushBound); });
    });
    return *g_stderr;
}

void toStderr(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
    const int index = static_cast<int>(type);
    const char* level = (index >= 0 && index < 5) ? names[index] : "log";
    std::string line = "[";
    line += context.category ? context.category : "default";
    line += "] ";
    line += level;
    line += ": ";
    line += message.toLocal8Bit().toStdString();
    // Queued, never written here: a standard error nobody reads must not hold the
    // main thread (and with it the signals that would end the program).
    stderrWriter().writeLine(line);
    if (type == QtFatalMsg) stderrWriter().flush(exitFlushBound);  // the process aborts next
}

}  // namespace

void installStderrLogHandler() {
    stderrWriter();
    qInstallMessageHandler(toStderr);
}

bool flushLog(std::chrono::milliseconds bound) {
    return !g_stderr || g_stderr->flush(bound);
}

}  // namespace melko
