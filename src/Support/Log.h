#pragma once
// Logging categories "app.melko.<Category>". Messages are printf-style
// (qCInfo(lcMCP, "...%s", ...)) and go to the log, never to standard output.

#include <chrono>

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

// Sends every log message to standard error, whatever Qt's default would do. The
// lines are queued and written by a thread of their own as standard error takes
// them: a reader that takes nothing never holds the thread that logs. Past 1 MiB
// waiting, lines are dropped and their count logged once there is room; the end of
// the process waits at most a second for what is queued.
void installStderrLogHandler();
// Waits at most `bound` for the queued lines to be written (before an end that runs
// no exit handlers); whether they were.
bool flushLog(std::chrono::milliseconds bound);

}  // namespace melko
