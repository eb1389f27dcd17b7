#include "Agent/InferenceLogger.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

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
#include "Support/UuidText.h"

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

// The civil time of the last millisecond asked for: a burst of entries formats it once.
class CivilTimeCache {
public:
    const CivilTime& at(SystemTime now) {
        const auto ms = std::chrono::floor<std::chrono::milliseconds>(now);
        if (!m_valid || ms != m_ms) {
            m_text = civilTime(now);
            m_ms = ms;
            m_valid = true;
        }
        return m_text;
    }

private:
    bool m_valid = false;
    std::chrono::sys_time<std::chrono::milliseconds> m_ms;
    CivilTime m_text;
};

// A string as jsonWireText writes it, quotes included. Printable ASCII is written
// here; a string with any other byte goes through the JSON library as a whole.
void appendWireString(std::string& out, std::string_view text) {
    const std::size_t mark = out.size();
    out += '"';
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7F) {
            out.resize(mark);
            out += jsonWireText(Json(std::string(text)));
            return;
        }
        if (byte == '"' || byte == '\\' || byte == '/') {
            out.append(text, copied, i - copied);
            out += '\\';
            copied = i;  // the byte itself goes with the next run
        }
    }
    out.append(text, copied);
    out += '"';
}

}  // namespace

// One entry in wire text without its timestamp: the members sorted by key, split
// where "timestamp" belongs so the writer adds the time of the write. Built by the
// caller, so the writer's thread only joins and writes.
class InferenceLogger::Entry {
public:
    Entry(const char* type, const QUuid& conversationId) {
        m_values.reserve(256);  // most entries fit: one allocation instead of a doubling series
        addString("type", type);
        addString("conversation_id", conversationIdText(conversationId));
    }
    void addString(std::string_view key, std::string_view value) {
        add(key, [&] { appendWireString(m_values, value); });
    }
    void addInt(std::string_view key, std::int64_t value) {
        add(key, [&] { m_values += std::to_string(value); });
    }
    void addBool(std::string_view key, bool value) {
        add(key, [&] { m_values += value ? "true" : "false"; });
    }
    void addJson(std::string_view key, const Json& value) {
        add(key, [&] { m_values += jsonWireText(value); });
    }

    // The entry's text: "{" and the members before "timestamp", each with its comma,
    // then from `split` on the members after it, each after its comma, and "}" with
    // the line feed.
    struct Line {
        std::string text;
        std::size_t split = 0;
    };
    // Throws what writing one of the members threw.
    Line line() {
        if (m_failure) throw std::runtime_error(*m_failure);
        std::sort(m_members.begin(), m_members.begin() + static_cast<std::ptrdiff_t>(m_count),
                  [](const Member& a, const Member& b) { return a.key < b.key; });
        Line out;
        out.text.reserve(m_values.size() + 24 * m_count + 4);
        out.text += '{';
        std::size_t i = 0;
        for (; i < m_count && m_members[i].key < "timestamp"; ++i) {
            appendMember(out.text, m_members[i]);
            out.text += ',';
        }
        out.split = out.text.size();
        for (; i < m_count; ++i) {
            out.text += ',';
            appendMember(out.text, m_members[i]);
        }
        out.text += "}\n";
        return out;
    }

private:
    struct Member {
        std::string_view key;  // a literal: ASCII letters and "_", nothing to escape
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // A member that cannot be written fails the entry when it is handed over, not the caller.
    template <typename Render>
    void add(std::string_view key, Render render) {
        const std::size_t begin = m_values.size();
        try {
            if (m_count == m_members.size()) throw std::length_error("too many members in a log entry");
            render();
            m_members[m_count++] = {key, begin, m_values.size()};
        } catch (const std::exception& e) {
            if (!m_failure) m_failure = e.what();
        }
    }
    void appendMember(std::string& out, const Member& member) const {
        out += '"';
        out += member.key;
        out += "\":";
        out.append(m_values, member.begin, member.end - member.begin);
    }

    std::string m_values;
    std::array<Member, 12> m_members{};
    std::size_t m_count = 0;
    std::optional<std::string> m_failure;
};

// Everything that touches the files; used by the logger's thread only (and by the
// destructor once that thread has ended).
struct InferenceLogger::Writer {
    QString directory;
    int retentionDays = 7;
    QFile file;
    QString currentFileName;

    std::string currentDate;  // of currentFileName
    CivilTimeCache clockText;
    std::string line;  // reused for every entry

    // An entry, by where its text lies in its queue's chunks, or any other task.
    struct Job {
        std::size_t chunk = 0;
        std::size_t begin = 0;
        std::size_t split = 0;  // where the timestamp goes
        std::size_t end = 0;
        std::function<void(Writer&)> task;
    };
    // The entries' texts lie back to back in chunks of bounded size that the writer
    // hands back once written: a burst of entries neither allocates per entry nor
    // grows one large buffer (fresh pages cost a fault each).
    static constexpr std::size_t chunkBytes = 16 * 1024;
    struct Queue {
        std::vector<std::string> chunks;
        std::vector<Job> jobs;
    };

    std::mutex mutex;
    Queue queue;                          // guarded by mutex
    std::vector<std::string> freeChunks;  // written and emptied; guarded by mutex
    bool scheduled = false;               // a drain is on its way; guarded by mutex
    Queue spare;                          // the writer's, empty
    QObject* threadContext = nullptr;

    // Each returns true when no drain is on its way (the thread needs waking).
    bool push(const Entry::Line& line) {
        std::lock_guard lock(mutex);
        if (queue.chunks.empty() || queue.chunks.back().size() + line.text.size() > chunkBytes) {
            if (freeChunks.empty()) {
                queue.chunks.emplace_back().reserve(chunkBytes);
            } else {
                queue.chunks.push_back(std::move(freeChunks.back()));
                freeChunks.pop_back();
            }
        }
        std::string& chunk = queue.chunks.back();
        Job job;
        job.chunk = queue.chunks.size() - 1;
        job.begin = chunk.size();
        job.split = job.begin + line.split;
        chunk += line.text;
        job.end = chunk.size();
        queue.jobs.push_back(std::move(job));
        return schedule();
    }
    bool push(std::function<void(Writer&)> task) {
        std::lock_guard lock(mutex);
        queue.jobs.push_back({0, 0, 0, 0, std::move(task)});
        return schedule();
    }
    bool schedule() {
        if (scheduled) return false;
        scheduled = true;
        return true;
    }

    void drain() {
        for (;;) {
            Queue batch = std::move(spare);
            {
                std::lock_guard lock(mutex);
                if (queue.jobs.empty()) {
                    scheduled = false;
                    break;
                }
                std::swap(batch, queue);
            }
            for (const Job& job : batch.jobs) {
                if (job.task) job.task(*this);
                else write(batch.chunks[job.chunk], job);
            }
            {
                std::lock_guard lock(mutex);
                for (auto& chunk : batch.chunks) {
                    chunk.clear();
                    freeChunks.push_back(std::move(chunk));
                }
            }
            batch.chunks.clear();
            batch.jobs.clear();
            spare = std::move(batch);
        }
        if (file.isOpen()) file.flush();
    }

    static void fail(const QString& description) {
        qCCritical(lcInferenceLogger, "Failed to write log entry: %s", qPrintable(description));
    }

    bool openFileFor(const std::string& date) {
        if (date == currentDate && file.isOpen()) return true;
        const QString name = QStringLiteral("inference-%1.jsonl").arg(QString::fromStdString(date));
        file.close();
        currentFileName.clear();
        currentDate.clear();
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
        currentDate = date;
        return true;
    }

    void write(const std::string& text, const Job& entry) {
        const CivilTime& now = clockText.at(Clock::current().wallNow());
        line.assign(text, entry.begin, entry.split - entry.begin);
        line += "\"timestamp\":\"";
        line += now.timestamp;
        line += '"';
        line.append(text, entry.split, entry.end - entry.split);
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

void InferenceLogger::enqueue(Entry&& entry) {
    Entry::Line line;
    try {
        line = entry.line();
    } catch (const std::exception& e) {
        Writer::fail(QString::fromUtf8(e.what()));
        return;
    }
    if (m_writer->push(line))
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
    return uuidText(id);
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

void InferenceLogger::logRequest(const QUuid& conversationId, const std::string& model,
                                 const std::optional<std::string>& systemPrompt, std::int64_t systemPromptLength,
                                 std::int64_t messageCount, std::int64_t toolCount, std::int64_t estimatedTokens,
                                 std::int64_t turnNumber) {
    Entry entry("request", conversationId);
    entry.addString("model", model);
    entry.addInt("system_prompt_length", systemPromptLength);
    entry.addInt("message_count", messageCount);
    entry.addInt("tool_count", toolCount);
    entry.addInt("estimated_tokens", estimatedTokens);
    entry.addInt("turn_number", turnNumber);
    if (systemPrompt) entry.addString("system_prompt", *systemPrompt);
    enqueue(std::move(entry));
}

void InferenceLogger::logResponse(const QUuid& conversationId, const std::optional<std::string>& responseId,
                                  const std::optional<std::string>& model, const std::optional<std::string>& stopReason,
                                  Json contentBlocks, Json usage, std::int64_t latencyMs) {
    Entry entry("response", conversationId);
    entry.addJson("content_blocks", contentBlocks);
    entry.addJson("usage", usage);
    entry.addInt("latency_ms", latencyMs);
    if (responseId) entry.addString("response_id", *responseId);
    if (model) entry.addString("model", *model);
    if (stopReason) entry.addString("stop_reason", *stopReason);
    enqueue(std::move(entry));
}

void InferenceLogger::logToolCall(const QUuid& conversationId, const std::string& toolUseId,
                                  const std::string& toolName, const Json& toolInput) {
    Entry entry("tool_call", conversationId);
    entry.addString("tool_use_id", toolUseId);
    entry.addString("tool_name", toolName);
    entry.addJson("tool_input", sanitizeForJSON(toolInput));
    enqueue(std::move(entry));
}

void InferenceLogger::logToolResult(const QUuid& conversationId, const std::string& toolUseId,
                                    const std::string& toolName, const std::string& result, bool isError,
                                    std::int64_t latencyMs) {
    Entry entry("tool_result", conversationId);
    entry.addString("tool_use_id", toolUseId);
    entry.addString("tool_name", toolName);
    entry.addString("result", result);
    entry.addBool("is_error", isError);
    entry.addInt("latency_ms", latencyMs);
    enqueue(std::move(entry));
}

void InferenceLogger::logError(const QUuid& conversationId, const std::string& errorType,
                               const std::string& errorMessage, std::optional<int> statusCode) {
    Entry entry("error", conversationId);
    entry.addString("error_type", errorType);
    entry.addString("error_message", errorMessage);
    if (statusCode) entry.addInt("status_code", *statusCode);
    enqueue(std::move(entry));
}

void InferenceLogger::logTurnComplete(const QUuid& conversationId, std::int64_t totalInputTokens,
                                      std::int64_t totalOutputTokens, std::int64_t turnCount,
                                      std::int64_t messageCount) {
    Entry entry("turn_complete", conversationId);
    entry.addInt("total_input_tokens", totalInputTokens);
    entry.addInt("total_output_tokens", totalOutputTokens);
    entry.addInt("turn_count", turnCount);
    entry.addInt("message_count", messageCount);
    enqueue(std::move(entry));
}

}  // namespace melko
