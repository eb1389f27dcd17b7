#pragma once
// The daily inference log: ~/.config/melko/logs/inference-<UTC date>.jsonl, one
// compact JSON object per line (keys sorted, "\/", non-ASCII as is), written on a
// thread of its own in the order the calls arrive. Files untouched for longer than
// the retention are deleted at start. The log holds whole prompts and tool data,
// so the folder is private (0700) and each file 0600; no credential is ever passed
// to it. A failed write drops its entry with one error line and never reaches
// the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QUuid>
#include <QCoroTask>

#include "Support/Json.h"

class QThread;

namespace melko {

class InferenceLogger : public QObject {
    Q_OBJECT

public:
    explicit InferenceLogger(int retentionDays, QObject* parent = nullptr);
    // Writes what is still queued, then stops the thread.
    ~InferenceLogger() override;

    void logRequest(const QUuid& conversationId, const std::string& model,
                    const std::optional<std::string>& systemPrompt, std::int64_t systemPromptLength,
                    std::int64_t messageCount, std::int64_t toolCount, std::int64_t estimatedTokens,
                    std::int64_t turnNumber);
    // `contentBlocks` a list of objects, `usage` an object.
    void logResponse(const QUuid& conversationId, const std::optional<std::string>& responseId,
                     const std::optional<std::string>& model, const std::optional<std::string>& stopReason,
                     Json contentBlocks, Json usage, std::int64_t latencyMs);
    void logToolCall(const QUuid& conversationId, const std::string& toolUseId, const std::string& toolName,
                     const Json& toolInput);
    void logToolResult(const QUuid& conversationId, const std::string& toolUseId, const std::string& toolName,
                       const std::string& result, bool isError, std::int64_t latencyMs);
    void logError(const QUuid& conversationId, const std::string& errorType, const std::string& errorMessage,
                  std::optional<int> statusCode);
    void logTurnComplete(const QUuid& conversationId, std::int64_t totalInputTokens, std::int64_t totalOutputTokens,
                         std::int64_t turnCount, std::int64_t messageCount);

    // Completes once every entry handed over before the call is written or dropped.
    QCoro::Task<void> flushed();

    // Non-finite numbers become their text ("nan", "inf", "-inf"); the rest keeps its shape.
    static Json sanitizeForJSON(const Json& value);
    // The folder of the log files, from HOME at the moment of the call.
    static QString logsDirectory();
    // "8-4-4-4-12" upper-case hexadecimal.
    static std::string conversationIdText(const QUuid& id);

    struct Writer;
    class Entry;

private:
    void enqueue(Entry& entry);

    std::shared_ptr<Writer> m_writer;
    QThread* m_thread;
};

}  // namespace melko
