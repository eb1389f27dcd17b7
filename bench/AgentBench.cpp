// The agent loop's per-turn helpers against the work they cannot avoid, in the
// same run: the token estimate and trimming of a 170,000-token history against
// counting its texts' characters (budgets 2x and 3x), the mix-issue compaction of
// a 5 MB report against parsing it (3x), and 10,000 inference-log entries against
// writing the same lines with QFile (3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "Agent/ConversationManager.h"
#include "Agent/InferenceLogger.h"
#include "Agent/ToolResultDisplay.h"
#include "Support/Graphemes.h"
#include "Support/Json.h"

using namespace melko;

namespace {

// About 170,000 tokens of text, tool calls with inputs and tool results; a few
// emoji in every tenth message.
const ConversationManager& bigHistory() {
    // Built on the first call and kept for the rest of the process, so the benchmarks share one
    // history and none of them times its construction beyond that first call.
    static const ConversationManager history = [] {
        ConversationManager m;
        const std::string sentence = "The kick and the bass collide near 60 Hz, so cut the bass a little there. ";
        int i = 0;
        // Rounds are added until the estimate first passes the trim threshold. The history
        // therefore ends just over it, by less than one round, and trimming has something to do.
        while (m.estimatedTokenCount() <= ConversationManager::trimThreshold) {
            std::string text;
            // The sentence is 74 bytes, so twenty of them make 1,480. The cuts at 300 and 400
            // bytes below stay inside this plain ASCII part and can't split an emoji, which comes
            // after it.
            for (int k = 0; k < 20; ++k) text += sentence;
            if (i % 10 == 0) text += "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB9";
            m.appendUserMessage(text);
            // The same id goes into the tool call and into its result, so each result in the
            // history answers the call just before it.
            const std::string id = "toolu_" + std::to_string(i);
            m.appendAssistantMessage(
                {ContentBlock::text(text.substr(0, 300)),
                 ContentBlock::toolUse(id, "set_eq_band", Json{{"track_index", i}, {"gain", -3.5}, {"path", "/a/b"}})});
            m.appendToolResults(
                {ContentBlock::toolResult(id, R"({"ok":true,"band":3,"note":")" + text.substr(0, 400) + "\"}")});
            ++i;
        }
        return m;
    }();
    return history;
}

void BM_HistoryTextCharacters(benchmark::State& state) {
    const auto& history = bigHistory();
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& message : history.messages())
            for (const auto& block : message.content) {
                // Tool calls match neither branch, so their names and inputs are left out of this
                // count; only message text and tool results are measured.
                if (const auto* t = block.as<ContentBlock::Text>()) n += graphemeCount(t->text);
                else if (const auto* r = block.as<ContentBlock::ToolResult>()) n += graphemeCount(r->content);
            }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_HistoryTextCharacters)->Unit(benchmark::kMillisecond);

void BM_EstimatedTokenCount(benchmark::State& state) {
    const auto& history = bigHistory();
    for (auto _ : state) benchmark::DoNotOptimize(history.estimatedTokenCount());
}
BENCHMARK(BM_EstimatedTokenCount)->Unit(benchmark::kMillisecond);

void BM_TrimIfNeeded(benchmark::State& state) {
    for (auto _ : state) {
        // The shared history is const and trimming changes what it works on, so each iteration
        // takes an untrimmed copy, made while the clock is stopped.
        state.PauseTiming();
        ConversationManager copy = bigHistory();
        state.ResumeTiming();
        benchmark::DoNotOptimize(copy.trimIfNeeded());
    }
}
BENCHMARK(BM_TrimIfNeeded)->Unit(benchmark::kMillisecond);

const std::string& bigMixReport() {
    static const std::string text = [] {
        Json issues = Json::array();
        // One issue is added a round, so i runs from 0 to 15,999 and the overlap ratio from 0.42
        // to 0.435999. The entries differ in that number alone.
        for (int i = 0; issues.size() < 16000; ++i)
            issues.push_back({{"band", "low"},
                              {"freq_range", "60-120 Hz"},
                              {"severity", "high"},
                              {"overlap_ratio", 0.42 + i * 1e-6},
                              {"suggestion", "Cut the bass by 3 dB around 80 Hz \xF0\x9F\x8E\xB5"},
                              {"group_eq_verdict", "none"},
                              {"group_tracks", {"Drums", "Bass"}},
                              {"tracks", {{{"name", "Kick"}, {"track_index", 1}, {"has_eq8", true}}}}});
        return Json{{"analysis_id", "a1"}, {"issue_count", 16000}, {"issues", issues}}.dump();
    }();
    return text;
}

void BM_ParseMixReport(benchmark::State& state) {
    const auto& text = bigMixReport();
    // Parsing and compaction read the same string and count the same bytes, so their times and
    // their bytes per second can be compared directly.
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMixReport)->Unit(benchmark::kMillisecond);

void BM_CompactMixReport(benchmark::State& state) {
    const auto& text = bigMixReport();
    for (auto _ : state) benchmark::DoNotOptimize(ToolResultDisplay::contentForConversation("get_mix_issues", text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CompactMixReport)->Unit(benchmark::kMillisecond);

// Shared by both log benchmarks, so that the plain writes and the logger handle the same number of
// entries.
constexpr int kEntries = 10000;

void BM_WriteSerialisedLines(benchmark::State& state) {
    QTemporaryDir dir;
    std::vector<std::string> lines;
    const QUuid id = QUuid::createUuid();
    // The lines are serialised before the timed loop. The baseline is then file writing alone,
    // with no JSON work in it.
    for (int i = 0; i < kEntries; ++i)
        lines.push_back(jsonWireText(Json{{"type", "tool_result"},
                                          {"conversation_id", InferenceLogger::conversationIdText(id)},
                                          {"timestamp", "2025-03-04T17:05:09.123Z"},
                                          {"tool_use_id", "toolu_" + std::to_string(i)},
                                          {"tool_name", "get_track_info"},
                                          {"result", R"({"name":"Kick","volume_db":-6.0})"},
                                          {"is_error", false},
                                          {"latency_ms", 12}}) +
                        "\n");
    for (auto _ : state) {
        QFile file(dir.filePath(QStringLiteral("lines.jsonl")));
        // Opening and closing belong to the timed work, since closing flushes what QFile still
        // buffers. Append mode lets the file grow by 10,000 lines an iteration.
        file.open(QIODevice::WriteOnly | QIODevice::Append);
        for (const auto& line : lines) file.write(line.data(), static_cast<qint64>(line.size()));
        file.close();
    }
}
BENCHMARK(BM_WriteSerialisedLines)->Unit(benchmark::kMillisecond);

void BM_InferenceLoggerEntries(benchmark::State& state) {
    QTemporaryDir dir;
    // HOME points at the temporary directory while the loggers run and gets its old value back
    // after the loop. Whatever finds its path through HOME then stays out of the user's own files.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    const QUuid id = QUuid::createUuid();
    // The ids are made ahead of the loop, so that building strings isn't counted as part of the
    // log calls.
    const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kEntries; ++i) out.push_back("toolu_" + std::to_string(i));
        return out;
    }();
    double callsMs = 0;
    for (auto _ : state) {
        // A new logger each iteration puts its destructor inside the measured time. The
        // benchmark's own time thus covers queueing and writing, while calls_ms below holds the
        // queueing side only.
        InferenceLogger logger(7);
        QElapsedTimer calls;
        calls.start();
        for (const auto& toolUseId : ids)
            logger.logToolResult(id, toolUseId, "get_track_info", R"({"name":"Kick","volume_db":-6.0})", false, 12);
        callsMs += static_cast<double>(calls.nsecsElapsed()) / 1e6;
        // The destructor writes what is queued and closes the file.
    }
    // The callers' share: the time the log calls themselves took.
    state.counters["calls_ms"] = callsMs / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    qputenv("HOME", home);
}
BENCHMARK(BM_InferenceLoggerEntries)->Unit(benchmark::kMillisecond);

}  // namespace
