#include "Agent/InferenceLogger.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fmt/format.h>

#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/Log.h"
#include "Support/Trigger.h"

namespace melko {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

struct CivilTime {
    std::string date;       // yyyy-MM-dd, UTC
    std::string timestamp;  // yyyy-MM-ddTHH:mm:ss.zzzZ
};

CivilTime civilTime(SystemTime now) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(now);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    CivilTime out;
    out.date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                           static_cast<unsigned>(ymd.day()));
    out.timestamp = fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", out.date, hms.hours().count(), hms.minutes().count(),
                                hms.seconds().count(), hms.subseconds().count());
    return out;
}

}  // namespace

// Everything that touches the files; used by the logger's thread only (and by the
// destructor once that thread has ended).
struct InferenceLogger::Writer {
    QString directory;
    int retentionDays = 7;
    QFile file;
    QString currentFileName;

    std::mutex mutex;
    std::deque<std::function<void(Writer&)>> queue;  // guarded by mutex
    QObject* threadContext = nullptr;

    // Appends one job; true when the queue was empty (the thread needs waking).
    bool push(std::function<void(Writer&)> job) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
        return queue.size() == 1;
    }

    void drain() {
        for (;;) {
            std::deque<std::function<void(Writer&)>> batch;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) break;
                batch.swap(queue);
            }
            for (auto& job : batch) job(*this);
        }
        if (file.isOpen()) file.flush();
    }

    void fail(const QString& description) {
        qCCritical(lcInferenceLogger, "Failed to write log entry: %s", qPrintable(description));
    }

    bool openFileFor(const std::string& date) {
        const QString name = QStringLiteral("inference-%1.jsonl").arg(QString::fromStdString(date));
        if (name == currentFileName && file.isOpen()) return true;
        file.close();
        currentFileName.clear();
        QString error;
        if (!ensurePrivateDirectory(directory, &error)) {
            fail(error);
            return false;
        }
        file.setFileName(directory + QLatin1Char('/') + name);
        const QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append, privateFile)) {
            fail(file.errorString());
            return false;
        }
        file.setPermissions(privateFile);
        currentFileName = name;
        return true;
    }

    void write(Json& entry) {
        const CivilTime now = civilTime(Clock::current().wallNow());
        entry["timestamp"] = now.timestamp;
        std::string line;
        try {
            line = jsonWireText(entry);
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
            return;
        }
        line += '\n';
        if (!openFileFor(now.date)) return;
        if (file.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size()))
            fail(file.errorString());
    }

    void prune() {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().wallNow().time_since_epoch())
                .count());
        QDateTime cutoff = now.toLocalTime().addDays(-retentionDays);
        if (!cutoff.isValid()) cutoff = now;
        const QDir dir(directory);
        if (!dir.exists()) return;
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& info : entries) {
            if (!info.fileName().startsWith(QLatin1String("inference-")) || info.suffix() != QLatin1String("jsonl"))
                continue;
            const QDateTime modified = info.lastModified();
            if (!modified.isValid() || !(modified < cutoff)) continue;
            QFile::remove(info.absoluteFilePath());
            qCInfo(lcInferenceLogger, "Pruned old log: %s", qPrintable(info.fileName()));
        }
    }
};

InferenceLogger::InferenceLogger(int retentionDays, QObject* parent)
    : QObject(parent), m_writer(std::make_shared<Writer>()), m_thread(new QThread(this)) {
    m_writer->directory = logsDirectory();
    m_writer->retentionDays = retentionDays;
    m_thread->setObjectName(QStringLiteral("InferenceLogger"));
    auto* context = new QObject;
    context->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, context, &QObject::deleteLater);
    m_writer->threadContext = context;
    m_writer->push([](Writer& w) { w.prune(); });
    m_thread->start();
    QMetaObject::invokeMethod(
        context, [w = m_writer] { w->drain(); }, Qt::QueuedConnection);
}

InferenceLogger::~InferenceLogger() {
    m_thread->quit();
    m_thread->wait();
    m_writer->drain();  // what the thread left; it has ended, so this thread may touch the file
    m_writer->file.close();
}

void InferenceLogger::enqueue(Json entry) {
    auto job = [entry = std::move(entry)](Writer& w) mutable { w.write(entry); };
    if (m_writer->push(std::move(job)))
        QMetaObject::invokeMethod(
            m_writer->threadContext, [w = m_writer] { w->drain(); }, Qt::QueuedConnection);
}

QCoro::Task<void> InferenceLogger::flushed() {
    auto done = std::make_shared<Trigger>();
    // The file's buffer goes out before the waiter hears of it, not at the end of the batch.
    auto job = [done](Writer& w) {
        if (w.file.isOpen()) w.file.flush();
        done->fire();
    };
    if (m_writer->push(std::move(job)))
        QMetaObject::invokeMethod(
            m_writer->threadContext, [w = m_writer] { w->drain(); }, Qt::QueuedConnection);
    co_await *done;
}

QString InferenceLogger::logsDirectory() {
    return configDirectory() + QStringLiteral("/logs");
}

std::string InferenceLogger::conversationIdText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Json InferenceLogger::sanitizeForJSON(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, child] : value.items()) out[key] = sanitizeForJSON(child);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& child : value) out.push_back(sanitizeForJSON(child));
        return out;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    }
    return value;
}

namespace {

Json baseEntry(const char* type, const QUuid& conversationId) {
    Json entry = Json::object();
    entry["type"] = type;
    entry["conversation_id"] = InferenceLogger::conversationIdText(conversationId);
    return entry;
}

}  // namespace

void InferenceLogger::logRequest(const QUuid& conversationId, const std::string& model,
                                 const std::optional<std::string>& systemPrompt, std::int64_t systemPromptLength,
                                 std::int64_t messageCount, std::int64_t toolCount, std::int64_t estimatedTokens,
                                 std::int64_t turnNumber) {
    Json entry = baseEntry("request", conversationId);
    entry["model"] = model;
    entry["system_prompt_length"] = systemPromptLength;
    entry["message_count"] = messageCount;
    entry["tool_count"] = toolCount;
    entry["estimated_tokens"] = estimatedTokens;
    entry["turn_number"] = turnNumber;
    if (systemPrompt) entry["system_prompt"] = *systemPrompt;
    enqueue(std::move(entry));
}

void InferenceLogger::logResponse(const QUuid& conversationId, const std::optional<std::string>& responseId,
                                  const std::optional<std::string>& model, const std::optional<std::string>& stopReason,
                                  Json contentBlocks, Json usage, std::int64_t latencyMs) {
    Json entry = baseEntry("response", conversationId);
    entry["content_blocks"] = std::move(contentBlocks);
    entry["usage"] = std::move(usage);
    entry["latency_ms"] = latencyMs;
    if (responseId) entry["response_id"] = *responseId;
    if (model) entry["model"] = *model;
    if (stopReason) entry["stop_reason"] = *stopReason;
    enqueue(std::move(entry));
}

void InferenceLogger::logToolCall(const QUuid& conversationId, const std::string& toolUseId,
                                  const std::string& toolName, const Json& toolInput) {
    Json entry = baseEntry("tool_call", conversationId);
    entry["tool_use_id"] = toolUseId;
    entry["tool_name"] = toolName;
    entry["tool_input"] = sanitizeForJSON(toolInput);
    enqueue(std::move(entry));
}

void InferenceLogger::logToolResult(const QUuid& conversationId, const std::string& toolUseId,
                                    const std::string& toolName, const std::string& result, bool isError,
                                    std::int64_t latencyMs) {
    Json entry = baseEntry("tool_result", conversationId);
    entry["tool_use_id"] = toolUseId;
    entry["tool_name"] = toolName;
    entry["result"] = result;
    entry["is_error"] = isError;
    entry["latency_ms"] = latencyMs;
    enqueue(std::move(entry));
}

void InferenceLogger::logError(const QUuid& conversationId, const std::string& errorType,
                               const std::string& errorMessage, std::optional<int> statusCode) {
    Json entry = baseEntry("error", conversationId);
    entry["error_type"] = errorType;
    entry["error_message"] = errorMessage;
    if (statusCode) entry["status_code"] = *statusCode;
    enqueue(std::move(entry));
}

void InferenceLogger::logTurnComplete(const QUuid& conversationId, std::int64_t totalInputTokens,
                                      std::int64_t totalOutputTokens, std::int64_t turnCount,
                                      std::int64_t messageCount) {
    Json entry = baseEntry("turn_complete", conversationId);
    entry["total_input_tokens"] = totalInputTokens;
    entry["total_output_tokens"] = totalOutputTokens;
    entry["turn_count"] = turnCount;
    entry["message_count"] = messageCount;
    enqueue(std::move(entry));
}

}  // namespace melko
