#include "Support/Log.h"

#include <cstdio>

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

void toStderr(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
    const int index = static_cast<int>(type);
    const char* level = (index >= 0 && index < 5) ? names[index] : "log";
    std::fprintf(stderr, "[%s] %s: %s\n", context.category ? context.category : "default", level,
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

void installStderrLogHandler() {
    qInstallMessageHandler(toStderr);
}

}  // namespace melko
