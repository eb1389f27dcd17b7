#pragma once
// Logging categories "app.melko.<Category>". Messages are printf-style
// (qCInfo(lcMCP, "...%s", ...)) and go to the log, never to standard output.

#include <QLoggingCategory>

namespace melko {

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)
Q_DECLARE_LOGGING_CATEGORY(lcAbletonClient)
Q_DECLARE_LOGGING_CATEGORY(lcAgentLoop)
Q_DECLARE_LOGGING_CATEGORY(lcAnalyzer)
Q_DECLARE_LOGGING_CATEGORY(lcUDPReceiver)
Q_DECLARE_LOGGING_CATEGORY(lcAnalyzerBroker)
Q_DECLARE_LOGGING_CATEGORY(lcBrowserCache)
Q_DECLARE_LOGGING_CATEGORY(lcCalibration)
Q_DECLARE_LOGGING_CATEGORY(lcInstaller)
Q_DECLARE_LOGGING_CATEGORY(lcMCP)
Q_DECLARE_LOGGING_CATEGORY(lcChatHistory)
Q_DECLARE_LOGGING_CATEGORY(lcLogicServo)
Q_DECLARE_LOGGING_CATEGORY(lcInferenceLogger)
Q_DECLARE_LOGGING_CATEGORY(lcOpenRouterSSE)
Q_DECLARE_LOGGING_CATEGORY(lcTools)
Q_DECLARE_LOGGING_CATEGORY(lcModelClient)

// Sends every log message to standard error, whatever Qt's default would do.
void installStderrLogHandler();

}  // namespace melko
