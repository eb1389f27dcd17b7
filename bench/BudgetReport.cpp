#include "BudgetReport.h"

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace melko::bench {

namespace {

enum class Check {
    atMost,    // the figure must not exceed the limit
    atLeast,   // the figure must reach the limit
    reported,  // shown only
};

// A figure is either `counter` of `benchmark`, or, with `baseline` set, the time
// per iteration of `benchmark` over that of `baseline` (both in this run).
struct Budget {
    const char* area;
    const char* what;
    const char* benchmark;
    const char* baseline;
    const char* counter;
    Check check;
    double limit;
    const char* unit;
};

const std::vector<Budget>& budgets() {
    static const std::vector<Budget> table = {
        {"Remote script", "command round trip / bare line echo over the same loopback socket",
         "BM_RoundTripRatioToBareEcho", nullptr, "ratio", Check::atMost, 1.5, "x"},

        {"Clip tools", "clip_notes add of 10,000 notes / bare add_notes_to_clip", "BM_ClipNotesAddOverBareCommand",
         nullptr, "ratio", Check::atMost, 2, "x"},
        {"Clip tools", "get_clip_notes of 10,000 notes through sendAndFormat / bare round trip",
         "BM_NotesReplyFormattedOverBareCommand", nullptr, "ratio", Check::atMost, 2, "x"},

        {"Browser cache", "index of a 20,000-item batch reply / parsing the reply", "BM_BuildIndexFromBatchReply",
         nullptr, "ratio", Check::atMost, 2, "x"},
        {"Browser cache", "fuzzy lookup over 20,000 keys / bare substring loop", "BM_FuzzyLookup", nullptr, "ratio",
         Check::atMost, 3, "x"},
        {"Browser cache", "fuzzy lookup by words / bare substring loop", "BM_FuzzyLookupByWords", nullptr, "ratio",
         Check::atMost, 3, "x"},
        {"Browser cache", "search, one word found nowhere / bare substring loop", "BM_Search/a_word_found_nowhere",
         nullptr, "ratio", Check::atMost, 3, "x"},
        {"Browser cache", "search, words found nowhere / bare substring loop", "BM_Search/words_found_nowhere", nullptr,
         "ratio", Check::atMost, 3, "x"},

        {"Standalone Claude", "stream state per event / chat clients' decoder, same reply",
         "BM_StandaloneStreamDecoding", "BM_StandaloneStreamBaselineDecoder", nullptr, Check::atMost, 2, "x"},
        {"Standalone Claude", "streaming body, 150 tools and 100 messages / writing its JSON once",
         "BM_StandaloneStreamingRequestBody", "BM_StandaloneRequestJsonWrittenOnce", nullptr, Check::atMost, 2, "x"},

        {"Logic surface", "full display write reassembled and applied / bare copy", "BM_LogicDisplayWrite",
         "BM_LogicDisplayWriteBareCopy", nullptr, Check::atMost, 4, "x"},
        {"Logic surface", "fader, LED and meter messages decoded and applied / bare copy", "BM_LogicChannelMessages",
         "BM_LogicChannelMessagesBareCopy", nullptr, Check::atMost, 2, "x"},
        {"Logic surface", "fader move, press and 8-tick V-Pot run encoded / bare copy", "BM_LogicEncode",
         "BM_LogicEncodeBareCopy", nullptr, Check::atMost, 2, "x"},
        {"Logic surface", "display write with name capture / bare copy", "BM_LogicDisplayWriteWithNames",
         "BM_LogicDisplayWriteBareCopy", nullptr, Check::reported, 0, "x"},
        {"Logic surface", "whole client ingest with name capture / bare display copy", "BM_LogicClientIngest",
         "BM_LogicDisplayWriteBareCopy", nullptr, Check::reported, 0, "x"},
        {"Logic surface", "gain servo, worst settles over ideal (-24..+24 dB)", "BM_LogicServoGainSettles", nullptr,
         "worst_settles_over_ideal", Check::atMost, 2, "x"},
        {"Logic surface", "gain servo, every target converged", "BM_LogicServoGainSettles", nullptr, "all_converged",
         Check::atLeast, 1, ""},
        {"Logic surface", "Q servo settles", "BM_LogicServoQAndFrequency", nullptr, "q_settles", Check::reported, 0,
         ""},
        {"Logic surface", "Q servo simulated time", "BM_LogicServoQAndFrequency", nullptr, "q_sim_ms", Check::reported,
         0, " ms"},
        {"Logic surface", "frequency servo settles", "BM_LogicServoQAndFrequency", nullptr, "hz_settles",
         Check::reported, 0, ""},
        {"Logic surface", "frequency servo simulated time", "BM_LogicServoQAndFrequency", nullptr, "hz_sim_ms",
         Check::reported, 0, " ms"},

        {"Logic control", "set_track_volume track 1 of 64, waits", "BM_LogicTransportWaits", nullptr,
         "volume_track_1_ms", Check::reported, 0, " ms"},
        {"Logic control", "set_track_volume track 9 of 64, waits", "BM_LogicTransportWaits", nullptr,
         "volume_track_9_ms", Check::reported, 0, " ms"},
        {"Logic control", "set_track_volume track 33 of 64, waits", "BM_LogicTransportWaits", nullptr,
         "volume_track_33_ms", Check::reported, 0, " ms"},
        {"Logic control", "set_track_volume track 64 of 64, waits", "BM_LogicTransportWaits", nullptr,
         "volume_track_64_ms", Check::reported, 0, " ms"},
        {"Logic control", "get_channel_eq, waits", "BM_LogicTransportWaits", nullptr, "get_channel_eq_ms",
         Check::reported, 0, " ms"},
        {"Logic control", "set_channel_eq_band, waits", "BM_LogicTransportWaits", nullptr, "set_channel_eq_band_ms",
         Check::reported, 0, " ms"},
        {"Logic control", "work beyond the waits / the same sends and mirror copies bare (worst command)",
         "BM_LogicTransportBeyondWaits", nullptr, "ratio", Check::atMost, 2, "x"},

        {"Conversation history", "saving a 5 MB conversation through the list / encode, write, parse",
         "BM_SaveLargeConversationThroughList", "BM_SaveLargeConversationBaseline", nullptr, Check::atMost, 3, "x"},
        {"Conversation history", "display blocks of a 50 KB reply / splitting it into trimmed lines",
         "BM_DisplayBlocksOfLongReply", "BM_SplitReplyIntoTrimmedLinesBaseline", nullptr, Check::atMost, 10, "x"},
        {"Conversation history", "display items of 5,000 messages / copying them", "BM_DisplayItemsOfManyMessages",
         "BM_CopyMessagesBaseline", nullptr, Check::atMost, 3, "x"},
        {"Conversation history", "listing a 10,000-entry index / parsing index.json", "BM_ListAllOfLargeIndex",
         "BM_ParseIndexBaseline", nullptr, Check::atMost, 2, "x"},

        {"Agent helpers", "token estimate of a 170,000-token history / counting its texts' characters",
         "BM_EstimatedTokenCount", "BM_HistoryTextCharacters", nullptr, Check::atMost, 2, "x"},
        {"Agent helpers", "trimming that history / counting its texts' characters", "BM_TrimIfNeeded",
         "BM_HistoryTextCharacters", nullptr, Check::atMost, 3, "x"},
        {"Agent helpers", "get_mix_issues compaction of a 5 MB report / parsing it", "BM_CompactMixReport",
         "BM_ParseMixReport", nullptr, Check::atMost, 3, "x"},
        {"Agent helpers", "10,000 inference-log entries / writing the same lines with QFile",
         "BM_InferenceLoggerEntries", "BM_WriteSerialisedLines", nullptr, Check::atMost, 3, "x"},

        {"Agent loop", "a 50 KB reply in 10-byte deltas streamed / appending the deltas", "BM_StreamResponse",
         "BM_AppendDeltas", nullptr, Check::atMost, 2, "x"},
        {"Agent loop", "restoring 5,000 stored messages / decoding the provider messages", "BM_RestoreFrom",
         "BM_DecodeProviderMessages", nullptr, Check::atMost, 2, "x"},

        {"Chat window", "busy drawing a 60 KB reply streamed in 10-character deltas / drawing it once",
         "BM_ChatWindowStreamedReply", nullptr, "ratio", Check::atMost, 3, "x"},
        {"Chat window", "longest main-thread stall while that reply streams in and is built",
         "BM_ChatWindowStreamedReply", nullptr, "stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "busy drawing a 2 MB reply streamed in 512-character deltas / drawing it once",
         "BM_ChatWindowStreamedLongReply", nullptr, "ratio", Check::atMost, 3, "x"},
        {"Chat window", "main-thread busy time while that reply streams in and is built",
         "BM_ChatWindowStreamedLongReply", nullptr, "streamed_busy_ms", Check::reported, 0, " ms"},
        {"Chat window", "longest main-thread stall while that reply streams in and is built",
         "BM_ChatWindowStreamedLongReply", nullptr, "stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall while a 100 MB conversation of 4,000 messages is renamed",
         "BM_ChatWindowLargeConversation", nullptr, "rename_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone", "BM_ChatWindowLargeConversation", nullptr,
         "rename_turn_cpu_ms", Check::reported, 0, " ms"},
        {"Chat window", "longest stall while it opens (in three minutes at most)", "BM_ChatWindowLargeConversation",
         nullptr, "open_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone", "BM_ChatWindowLargeConversation", nullptr,
         "open_turn_cpu_ms", Check::reported, 0, " ms"},
        {"Chat window", "the rows near the view were made in those three minutes", "BM_ChatWindowLargeConversation",
         nullptr, "open_finished", Check::atLeast, 1, ""},
        {"Chat window", "longest stall while another as large takes its place", "BM_ChatWindowLargeConversation",
         nullptr, "switch_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone", "BM_ChatWindowLargeConversation", nullptr,
         "switch_turn_cpu_ms", Check::reported, 0, " ms"},
        {"Chat window", "longest stall while the reader scrolls up through it, 40 screens",
         "BM_ChatWindowLargeConversation", nullptr, "scroll_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone", "BM_ChatWindowLargeConversation", nullptr,
         "scroll_turn_cpu_ms", Check::reported, 0, " ms"},
        {"Chat window", "longest stall while its scroll bar is dragged from top to end",
         "BM_ChatWindowLargeConversation", nullptr, "drag_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall while the window is resized, paged up in it", "BM_ChatWindowLargeConversation",
         nullptr, "resize_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall going to its first message with Home", "BM_ChatWindowLargeConversation", nullptr,
         "home_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall going back to its end with End", "BM_ChatWindowLargeConversation", nullptr,
         "end_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall sending a message in it", "BM_ChatWindowLargeConversation", nullptr,
         "send_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall copying the full chat", "BM_ChatWindowLargeConversation", nullptr,
         "copy_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall saving the full log", "BM_ChatWindowLargeConversation", nullptr, "save_stall_ms",
         Check::atMost, 100, " ms"},
        {"Chat window", "the quit's save right after a turn ended in it (one write of 100 MB)",
         "BM_ChatWindowLargeConversation", nullptr, "quit_after_turn_ms", Check::reported, 0, " ms"},
        {"Chat window", "the quit's save after a rename of it (nothing left to write)",
         "BM_ChatWindowLargeConversation", nullptr, "quit_after_rename_ms", Check::atMost, 1000, " ms"},
        {"Chat window", "resident memory after the rename, before either conversation is opened",
         "BM_ChatWindowLargeConversation", nullptr, "held_before_open_mb", Check::reported, 0, " MB"},
        {"Chat window", "resident memory once paged up 40 screens through the second", "BM_ChatWindowLargeConversation",
         nullptr, "held_after_paging_mb", Check::reported, 0, " MB"},
        {"Chat window", "longest stall laying out a 200 KB reply line of \"*a* \"", "BM_ChatWindowDenseLine", nullptr,
         "spaced_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall laying out a 200 KB reply line of \"*a\"", "BM_ChatWindowDenseLine", nullptr,
         "unspaced_stall_ms", Check::atMost, 100, " ms"},
        {"Chat window", "longest stall streaming in a 200 KB reply line of \"*a* \"", "BM_ChatWindowDenseLine", nullptr,
         "streamed_stall_ms", Check::atMost, 100, " ms"},

        {"setwright", "inject's peak memory / the XML, 1,000 tracks, 500 MB of XML", "BM_SetwrightPeakMemory", nullptr,
         "inject_over_xml", Check::atMost, 2, "x"},
        {"setwright", "inspect's peak memory / the XML, the same set", "BM_SetwrightPeakMemory", nullptr,
         "inspect_over_xml", Check::atMost, 2, "x"},
        {"setwright", "peak memory refusing 8 MB of gzip that inflates to 8 GB (ceiling 1 GiB)",
         "BM_SetwrightPeakMemory", nullptr, "bomb_peak_mb", Check::atMost, 64, " MB"},

        {"Sidebar", "longest stall on \"More\" in Recent Takes of 2,000 conversations", "BM_SidebarRecentTakes/2000",
         nullptr, "more_stall_ms", Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall scrolling those rows from top to end", "BM_SidebarRecentTakes/2000", nullptr,
         "scroll_stall_ms", Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall on \"Less\" then", "BM_SidebarRecentTakes/2000", nullptr, "less_stall_ms",
         Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall on \"More\" in Recent Takes of 10,000 conversations", "BM_SidebarRecentTakes/10000",
         nullptr, "more_stall_ms", Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall scrolling those rows from top to end", "BM_SidebarRecentTakes/10000", nullptr,
         "scroll_stall_ms", Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall on \"Less\" then", "BM_SidebarRecentTakes/10000", nullptr, "less_stall_ms",
         Check::atMost, 50, " ms"},
    };
    return table;
}

std::string figureText(double value, const char* unit) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(std::abs(value) >= 100 ? 0 : 2) << value << unit;
    return text.str();
}

}  // namespace

void BudgetReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        Measured measured;
        if (run.error_occurred) measured.error = run.error_message.empty() ? "no figure" : run.error_message;
        else if (run.iterations <= 0) continue;
        measured.secondsPerIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
        for (const auto& [name, counter] : run.counters) measured.counters[name] = counter.value;
        // Keyed by the name and arguments alone: iteration counts and time kinds aside.
        std::string key = run.run_name.function_name;
        if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
        m_runs[key] = std::move(measured);
    }
    ConsoleReporter::ReportRuns(runs);
}

int BudgetReporter::printBudgets(std::ostream& out) const {
    int checked = 0, missed = 0;
    std::ostringstream table;
    for (const Budget& budget : budgets()) {
        auto measured = m_runs.find(budget.benchmark);
        if (measured == m_runs.end()) continue;
        std::string error = measured->second.error;
        if (const auto baseline = budget.baseline ? m_runs.find(budget.baseline) : m_runs.end();
            error.empty() && baseline != m_runs.end())
            error = baseline->second.error;
        if (!error.empty()) {
            if (budget.check != Check::reported) {
                ++checked;
                ++missed;
            }
            table << "  " << std::left << std::setw(21) << budget.area << std::setw(78) << budget.what << "  "
                  << (budget.check == Check::reported ? "not measured: " : "MISSED, not measured: ") << error << "\n";
            continue;
        }
        double figure = 0;
        if (budget.baseline) {
            auto baseline = m_runs.find(budget.baseline);
            if (baseline == m_runs.end() || baseline->second.secondsPerIteration <= 0) continue;
            figure = measured->second.secondsPerIteration / baseline->second.secondsPerIteration;
        } else {
            auto counter = measured->second.counters.find(budget.counter);
            if (counter == measured->second.counters.end()) continue;
            figure = counter->second;
        }
        std::string verdict;
        std::string limit;
        if (budget.check == Check::reported) {
            verdict = "reported";
        } else {
            const bool met = budget.check == Check::atMost ? figure <= budget.limit : figure >= budget.limit;
            ++checked;
            if (!met) ++missed;
            verdict = met ? "met" : "MISSED";
            limit = (budget.check == Check::atMost ? "<= " : ">= ") + figureText(budget.limit, budget.unit);
        }
        table << "  " << std::left << std::setw(21) << budget.area << std::setw(78) << budget.what << std::right
              << std::setw(11) << figureText(figure, budget.unit) << std::setw(11) << limit << "  " << verdict << "\n";
    }
    if (checked == 0 && table.str().empty()) return 0;
    out << "\nBudgets (each figure from this run)\n" << table.str();
    out << "  " << checked - missed << " of " << checked << " budgets met\n";
    return missed;
}

}  // namespace melko::bench
