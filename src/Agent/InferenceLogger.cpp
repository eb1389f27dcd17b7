#include "Agent/InferenceLogger.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <bit>
#include <cassert>
#include <charconv>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <fmt/format.h>

#include "Support/Clock.h"
#include "Support/ConfigFolders.h"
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

// The first byte in [p, end) that is not printable ASCII or that needs a
// backslash ('"', '\\', '/'), or end. Eight bytes at a time.
const char* findWireStop(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // A byte's high bit is set where it matches (the lowest flag is exact).
    const auto zeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t hits = zeroByte(word ^ (ones * '"')) | zeroByte(word ^ (ones * '\\')) |
                                       zeroByte(word ^ (ones * '/')) | zeroByte(word ^ (ones * 0x7F)) |
                                       ((word - ones * 0x20) & ~word & highs) | (word & highs);
            if (hits) return p + (std::countr_zero(hits) >> 3);
        }
    }
    for (; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\' || byte == '/') break;
    }
    return p;
}

// A string as jsonWireText writes it, quotes included. Printable ASCII is written
// here; a string with any other byte goes through the JSON library as a whole.
void appendWireString(std::string& out, std::string_view text) {
    const std::size_t mark = out.size();
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        const char* stop = findWireStop(p, end);
        out.append(p, stop);
        if (stop == end) break;
        const auto byte = static_cast<unsigned char>(*stop);
        if (byte != '"' && byte != '\\' && byte != '/') {
            out.resize(mark);
            out += jsonWireText(Json(std::string(text)));
            return;
        }
        const char escaped[2] = {'\\', *stop};
        out.append(escaped, 2);
        p = stop + 1;
    }
    out += '"';
}

// The conversation id's text, kept for the last id asked for on this thread:
// every entry of a conversation carries the same one.
const std::string& cachedIdText(const QUuid& id) {
    thread_local QUuid last;
    thread_local std::string text = uuidText(last);
    if (id != last) {
        text = uuidText(id);
        last = id;
    }
    return text;
}

}  // namespace

// One entry in wire text without its timestamp, split where "timestamp" belongs so
// the writer adds the time of the write. Built by the caller, so the writer's
// thread only joins and writes, in a buffer the calling thread keeps from entry to
// entry. Members are added in key order (the line's order); "type" closes it.
class InferenceLogger::Entry {
public:
    Entry() : m_text(scratch()) {
        m_text.clear();
        m_text += '{';
    }
    void addConversation(const QUuid& id) { addString("conversation_id", cachedIdText(id)); }
    ~Entry() {
        // One huge entry does not keep its memory for the thread's life.
        if (m_text.capacity() > 64 * 1024) std::string().swap(m_text);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    void addString(std::string_view key, std::string_view value) {
        add(key, [&] { appendWireString(m_text, value); });
    }
    void addInt(std::string_view key, std::int64_t value) {
        add(key, [&] {
            char digits[24];
            const auto r = std::to_chars(digits, digits + sizeof digits, value);
            m_text.append(digits, r.ptr);
        });
    }
    void addBool(std::string_view key, bool value) {
        add(key, [&] { m_text += value ? "true" : "false"; });
    }
    void addJson(std::string_view key, const Json& value) {
        add(key, [&] { m_text += jsonWireText(value); });
    }

    // The entry's text: "{" and the members before "timestamp", each with its comma,
    // then from `split` on the members after it, each after its comma, and "}" with
    // the line feed. `text` lies in this thread's buffer until the next entry.
    struct Line {
        std::string_view text;
        std::size_t split = 0;
    };
    // Throws what writing one of the members threw.
    Line line() {
        if (m_failure) throw std::runtime_error(*m_failure);
        if (!m_split) split();
        m_text += "}\n";
        return {m_text, *m_split};
    }

private:
    // Where the timestamp goes: after the comma that ends the members before it.
    void split() {
        if (m_text.size() > 1) m_text += ',';
        m_split = m_text.size();
    }
    static std::string& scratch() {
        thread_local std::string buffer;
        return buffer;
    }

    // A member that cannot be written fails the entry when it is handed over, not the caller.
    template <typename Render>
    void add(std::string_view key, Render render) {
        assert(m_lastKey < key && "members are added in key order");
        m_lastKey = key;
        if (!m_split && key > std::string_view("timestamp")) split();
        const bool comma = m_split || m_text.size() > 1;
        const std::size_t mark = m_text.size();
        try {
            // The key is ASCII letters and "_": nothing to escape.
            static constexpr char open[] = ",\"";
            m_text.append(comma ? open : open + 1, comma ? 2 : 1);
            m_text.append(key.data(), key.size());
            m_text.append("\":", 2);
            render();
        } catch (const std::exception& e) {
            m_text.resize(mark);
            if (!m_failure) m_failure = e.what();
        }
    }

    std::string& m_text;
    std::string_view m_lastKey;
    std::optional<std::size_t> m_split;
    std::optional<std::string> m_failure;
};

// The lock between the callers and the writer, held for the copy of one entry or
// a swap of the queue. It is released with a plain store: a mutex's release is a
// locked exchange, which on every entry waits until the entry's bytes reach cache
// lines the writer last read.
class QueueLock {
public:
    void lock() noexcept {
        int spins = 0;
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed)) {
                if (++spins < 64) pause();
                else std::this_thread::yield();  // the holder may have lost its core
            }
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

private:
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<bool> m_held{false};
};

// The queue between the callers and the writer's thread, and everything that
// touches the files (the writer's thread only, once it runs).
//
// Entries are written in batches: the writer sleeps until an entry arrives, then
// gives the callers a moment to add more unless enough is queued already. A burst
// of entries then costs the callers a lock they rarely share and no wake-up each,
// and the file one write per batch.
struct InferenceLogger::Writer {
    QString directory;
    int retentionDays = 7;
    QFile file;
    std::string currentDate;  // of the open file
    CivilTimeCache clockText;
    std::string out;  // the lines of the batch not yet written to the file

    // An entry, by where its text lies in its queue's chunks, or a task of the queue's.
    struct Job {
        std::size_t chunk = 0;
        std::size_t begin = 0;
        std::size_t split = 0;  // where the timestamp goes
        std::size_t end = 0;
        std::size_t task = noTask;
    };
    static constexpr std::size_t noTask = static_cast<std::size_t>(-1);
    // The entries' texts lie back to back in chunks of bounded size that the writer
    // hands back once written: a burst of entries neither allocates per entry nor
    // grows one large buffer (fresh pages cost a fault each). A chunk that one large
    // entry grew, and any beyond 1 MiB of them, are freed instead.
    static constexpr std::size_t chunkBytes = 16 * 1024;
    // Queued text at which the writer starts at once; below it, after `gather`.
    static constexpr std::size_t batchBytes = 64 * 1024;
    static constexpr std::size_t keptChunks = 1024 * 1024 / chunkBytes;
    static constexpr std::chrono::milliseconds gather{20};
    // Written text at which the batch goes to the file before the batch ends.
    static constexpr std::size_t writeBytes = 256 * 1024;
    struct Queue {
        std::vector<std::string> chunks;
        std::vector<Job> jobs;
        std::vector<std::function<void(Writer&)>> tasks;
        std::size_t bytes = 0;
        // The writer should not wait for more: a task waits, or enough text.
        bool urgent() const { return !tasks.empty() || bytes >= batchBytes; }
    };

    // Apart from the writer's own fields above, which it changes with every entry,
    // so that the callers' lock does not share their cache line.
    alignas(64) QueueLock lock;
    Queue queue;                          // guarded by lock
    std::vector<std::string> freeChunks;  // written and emptied; guarded by lock
    bool stopping = false;                // guarded by lock
    // The writer sleeps on `wake`; a caller takes `sleepMutex` only to wake it.
    std::mutex sleepMutex;
    std::condition_variable wake;
    alignas(64) char end = 0;  // nothing else on the callers' cache lines

    void push(const Entry::Line& line) {
        bool wakeIt = false;
        {
            std::lock_guard guard(lock);
            if (queue.chunks.empty() || queue.chunks.back().size() + line.text.size() > chunkBytes) {
                if (freeChunks.empty()) {
                    queue.chunks.emplace_back().reserve(chunkBytes);
                } else {
                    queue.chunks.push_back(std::move(freeChunks.back()));
                    freeChunks.pop_back();
                }
            }
            std::string& chunk = queue.chunks.back();
            const std::size_t begin = chunk.size();
            chunk += line.text;
            const bool first = queue.jobs.empty();
            const bool wasUrgent = queue.urgent();
            queue.jobs.push_back({queue.chunks.size() - 1, begin, begin + line.split, chunk.size(), noTask});
            queue.bytes += line.text.size();
            wakeIt = first || (!wasUrgent && queue.urgent());
        }
        if (wakeIt) notify();
    }
    void push(std::function<void(Writer&)> task) {
        {
            std::lock_guard guard(lock);
            queue.jobs.push_back({0, 0, 0, 0, queue.tasks.size()});
            queue.tasks.push_back(std::move(task));
        }
        notify();
    }
    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        notify();
    }
    // Holding `sleepMutex` while notifying means the writer either sees the change
    // before it waits or is waiting already: no wake-up is lost.
    void notify() {
        std::lock_guard guard(sleepMutex);
        wake.notify_one();
    }

    // The writer's thread: batches until stopped with nothing queued.
    void run() {
        Queue batch;
        const auto queued = [&](bool needUrgent) {
            std::lock_guard guard(lock);
            return stopping || (needUrgent ? queue.urgent() : !queue.jobs.empty());
        };
        for (;;) {
            {
                std::unique_lock sleep(sleepMutex);
                wake.wait(sleep, [&] { return queued(false); });
                wake.wait_for(sleep, gather, [&] { return queued(true); });
            }
            {
                std::lock_guard guard(lock);
                if (queue.jobs.empty()) break;  // stopping, and all written
                std::swap(batch, queue);
            }
            writeBatch(batch);
            std::erase_if(batch.chunks, [](const std::string& chunk) { return chunk.capacity() > chunkBytes; });
            for (auto& chunk : batch.chunks) chunk.clear();
            {
                std::lock_guard guard(lock);
                for (auto& chunk : batch.chunks)
                    if (freeChunks.size() < keptChunks) freeChunks.push_back(std::move(chunk));
            }
            batch.chunks.clear();
            batch.jobs.clear();
            batch.tasks.clear();
            batch.bytes = 0;
        }
    }

    void writeBatch(const Queue& batch) {
        for (const Job& job : batch.jobs) {
            if (job.task != noTask) {
                writeOut();
                batch.tasks[job.task](*this);
            } else {
                add(batch.chunks[job.chunk], job);
            }
        }
        writeOut();
    }

    static void fail(const QString& description) {
        qCCritical(lcInferenceLogger, "Failed to write log entry: %s", qPrintable(description));
    }
    // A failure said once: the writes that fail after it, until one takes, are not.
    bool failing = false;
    void failOnce(const QString& description) {
        if (!failing) fail(description);
        failing = true;
    }

    bool openFileFor(const std::string& date) {
        if (date == currentDate && file.isOpen()) return true;
        writeOut();  // what was gathered belongs to the file open so far
        const QString name = QStringLiteral("inference-%1.jsonl").arg(QString::fromStdString(date));
        file.close();
        currentDate.clear();
        QString error;
        if (!ensurePrivateDirectory(directory, &error)) {
            fail(error);
            return false;
        }
        file.setFileName(directory + QLatin1Char('/') + name);
        // A log another user made there would take the conversation in.
        if (const QString refused = ConfigFolders::fileRefusal(file.fileName()); !refused.isEmpty()) {
            fail(refused);
            return false;
        }
        const QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Unbuffered: `out` is the buffer, and a failed write shows at once. Read too:
        // a torn last line is looked for.
        if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, privateFile)) {
            fail(file.errorString());
            return false;
        }
        // Looked at again as opened: one put there meanwhile is not written to either.
        if (struct stat opened{}; ::fstat(file.handle(), &opened) != 0 || opened.st_uid != ::geteuid()) {
            file.close();
            fail(file.fileName() + QStringLiteral(" belongs to another user"));
            return false;
        }
        file.setPermissions(privateFile);
        // A line a crash or a full disk left half written is cut off: the next one
        // starts a line of its own.
        if (!cutTornTail(file.handle())) {
            failOnce(QStringLiteral("its last line is torn and could not be cut off"));
            file.close();
            return false;
        }
        currentDate = date;
        return true;
    }

    // Ends the file at its last line feed; true when it ends so now.
    static bool cutTornTail(int fd) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return false;
        off_t end = status.st_size;
        char slice[4096];
        while (end > 0) {
            const off_t start = std::max<off_t>(0, end - off_t(sizeof slice));
            const ssize_t n = ::pread(fd, slice, std::size_t(end - start), start);
            if (n != end - start) return false;
            const std::size_t feed = std::string_view(slice, std::size_t(n)).rfind('\n');
            if (feed != std::string_view::npos) {
                end = start + off_t(feed) + 1;
                break;
            }
            end = start;
        }
        return end == status.st_size || ::ftruncate(fd, end) == 0;
    }

    // The entry with the time of its write, into the file its date names.
    void add(const std::string& text, const Job& entry) {
        const CivilTime& now = clockText.at(Clock::current().wallNow());
        if (!openFileFor(now.date)) return;
        out.append(text, entry.begin, entry.split - entry.begin);
        out += "\"timestamp\":\"";
        out += now.timestamp;
        out += '"';
        out.append(text, entry.split, entry.end - entry.split);
        if (out.size() >= writeBytes) writeOut();
    }

    // The batch's lines appended whole, or none of them: a short append (a full disk)
    // is cut back to where it began, so no entry is ever written onto half a line.
    void writeOut() {
        if (out.empty()) return;
        const auto done = qScopeGuard([this] {
            out.clear();
            if (out.capacity() > 2 * writeBytes) std::string().swap(out);
        });
        const int fd = file.isOpen() ? file.handle() : -1;
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) return failOnce(QStringLiteral("the log file is not open"));
        std::size_t written = 0;
        int code = 0;
        while (written < out.size()) {
            const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                code = n < 0 ? errno : EIO;
                break;
            }
            written += std::size_t(n);
        }
        if (written == out.size()) {
            failing = false;
            return;
        }
        failOnce(fileFailureReason(code, directory));
        if (written == 0) return;
        if (::ftruncate(fd, status.st_size) != 0) {
            // Cut off before the next entry, or the file is given up for now.
            file.close();
            currentDate.clear();
        }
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
    : QObject(parent), m_writer(std::make_shared<Writer>()) {
    m_writer->directory = logsDirectory();
    m_writer->retentionDays = retentionDays;
    m_writer->push([](Writer& w) { w.prune(); });
    m_thread = QThread::create([w = m_writer] { w->run(); });
    m_thread->setParent(this);
    m_thread->setObjectName(QStringLiteral("InferenceLogger"));
    m_thread->start();
}

InferenceLogger::~InferenceLogger() {
    m_writer->stop();
    m_thread->wait();  // the writer ends once everything queued is written
    m_writer->file.close();
}

void InferenceLogger::enqueue(Entry& entry) {
    Entry::Line line;
    try {
        line = entry.line();
    } catch (const std::exception& e) {
        Writer::fail(QString::fromUtf8(e.what()));
        return;
    }
    m_writer->push(line);
}

QCoro::Task<void> InferenceLogger::flushed() {
    auto done = std::make_shared<Trigger>();
    m_writer->push([done](Writer&) { done->fire(); });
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
    Entry entry;
    entry.addConversation(conversationId);
    entry.addInt("estimated_tokens", estimatedTokens);
    entry.addInt("message_count", messageCount);
    entry.addString("model", model);
    if (systemPrompt) entry.addString("system_prompt", *systemPrompt);
    entry.addInt("system_prompt_length", systemPromptLength);
    entry.addInt("tool_count", toolCount);
    entry.addInt("turn_number", turnNumber);
    entry.addString("type", "request");
    enqueue(entry);
}

void InferenceLogger::logResponse(const QUuid& conversationId, const std::optional<std::string>& responseId,
                                  const std::optional<std::string>& model, const std::optional<std::string>& stopReason,
                                  Json contentBlocks, Json usage, std::int64_t latencyMs) {
    Entry entry;
    entry.addJson("content_blocks", contentBlocks);
    entry.addConversation(conversationId);
    entry.addInt("latency_ms", latencyMs);
    if (model) entry.addString("model", *model);
    if (responseId) entry.addString("response_id", *responseId);
    if (stopReason) entry.addString("stop_reason", *stopReason);
    entry.addString("type", "response");
    entry.addJson("usage", usage);
    enqueue(entry);
}

void InferenceLogger::logToolCall(const QUuid& conversationId, const std::string& toolUseId,
                                  const std::string& toolName, const Json& toolInput) {
    Entry entry;
    entry.addConversation(conversationId);
    entry.addJson("tool_input", sanitizeForJSON(toolInput));
    entry.addString("tool_name", toolName);
    entry.addString("tool_use_id", toolUseId);
    entry.addString("type", "tool_call");
    enqueue(entry);
}

void InferenceLogger::logToolResult(const QUuid& conversationId, const std::string& toolUseId,
                                    const std::string& toolName, const std::string& result, bool isError,
                                    std::int64_t latencyMs) {
    Entry entry;
    entry.addConversation(conversationId);
    entry.addBool("is_error", isError);
    entry.addInt("latency_ms", latencyMs);
    entry.addString("result", result);
    entry.addString("tool_name", toolName);
    entry.addString("tool_use_id", toolUseId);
    entry.addString("type", "tool_result");
    enqueue(entry);
}

void InferenceLogger::logError(const QUuid& conversationId, const std::string& errorType,
                               const std::string& errorMessage, std::optional<int> statusCode) {
    Entry entry;
    entry.addConversation(conversationId);
    entry.addString("error_message", errorMessage);
    entry.addString("error_type", errorType);
    if (statusCode) entry.addInt("status_code", *statusCode);
    entry.addString("type", "error");
    enqueue(entry);
}

void InferenceLogger::logTurnComplete(const QUuid& conversationId, std::int64_t totalInputTokens,
                                      std::int64_t totalOutputTokens, std::int64_t turnCount,
                                      std::int64_t messageCount) {
    Entry entry;
    entry.addConversation(conversationId);
    entry.addInt("message_count", messageCount);
    entry.addInt("total_input_tokens", totalInputTokens);
    entry.addInt("total_output_tokens", totalOutputTokens);
    entry.addInt("turn_count", turnCount);
    entry.addString("type", "turn_complete");
    enqueue(entry);
}

}  // namespace melko
