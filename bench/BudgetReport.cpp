/*
 * Holds a benchmark run against a fixed table of targets and turns the outcome into rows and an
 * exit code. runBenchmarks drives it: while the library runs the benchmarks, the reporter keeps
 * the time and counters of each; afterwards rows() walks the table, works out the figure each
 * target asks for and compares it with its limit, which an environment variable can replace. The
 * rows are then printed as a table or appended to a file as tab-separated records that fromRecord
 * reads back. Table and benchmarks meet by name strings alone, so the two must be spelled alike: a
 * target whose benchmark has no collected run yields no row.
 */
#include "BudgetReport.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

namespace melko::bench {

namespace {

// How a figure is held against its limit. meets() applies the rule and checkText() writes its sign
// in front of the limit, so a new value needs a case in both.
enum class Check {
    atMost,    // the figure must not exceed the limit
    below,     // the figure must stay under the limit
    atLeast,   // the figure must reach the limit
    exactly,   // the figure must be the limit
    // Such a row cannot be missed, even when its benchmark failed, and its limit is not read for
    // the verdict or shown; the table puts 0 there.
    reported,  // shown only
};

// What a row's figure is, from this run's benchmarks.
struct Figure {
    // `over` and `minus` need two benchmarks of the same run; the other two kinds read one. rows()
    // depends on that split when it decides whether to look for a baseline.
    enum class Kind {
        counter,  // counter `other` of `benchmark`
        over,     // time per iteration of `benchmark` over that of `other`, times `scale`
        minus,    // time per iteration of `benchmark` less that of `other`, in seconds times `scale`
        time,     // time per iteration of `benchmark`, in seconds times `scale`
    };
    // Decides how `other` and `scale` are read.
    Kind kind;
    // Spelled as ReportRuns builds its keys: the function name, then "/" and the arguments if
    // there are any, as in "BM_StoreInsertAtCap/1000".
    const char* benchmark;
    // A counter's name for `counter`, a second benchmark's key for `over` and `minus`, null for
    // `time`. rows() uses it as text for the first three kinds, so it must not be null there.
    const char* other;
    // Turns seconds into the row's unit (1e3 for ms, 1e6 for us) or corrects a ratio for unequal
    // workloads. A counter's value is taken as it is, without the scale.
    double scale;
};

// The 1 only fills the field, since counters are not scaled; a benchmark has to set the counter in
// the unit its row shows.
Figure counter(const char* benchmark, const char* name) {
    return {Figure::Kind::counter, benchmark, name, 1};
}
// A scale other than 1 evens out different amounts of work: 1 MiB against 256 KiB is four times
// the bytes, so 1/4 makes the ratio one per byte.
Figure over(const char* benchmark, const char* baseline, double scale = 1) {
    return {Figure::Kind::over, benchmark, baseline, scale};
}
// The scale has no default here because the difference is in seconds and has to be brought to the
// unit of the limit, such as 1e6 for a limit in us.
Figure minus(const char* benchmark, const char* baseline, double scale) {
    return {Figure::Kind::minus, benchmark, baseline, scale};
}
// Has no second benchmark, hence the null; rows() does not read `other` for this kind.
Figure timeOf(const char* benchmark, double scale) {
    return {Figure::Kind::time, benchmark, nullptr, scale};
}

// One target. The texts are plain pointers, so they must outlive the table; the string literals
// used below do.
struct Budget {
    const char* area;
    const char* what;
    Figure figure;
    // Also decides whether a missing figure counts as a miss: it does for every check but
    // `reported`.
    Check check;
    // In the unit of the scaled figure: a time scaled by 1e3 is compared with a limit in
    // milliseconds.
    double limit;
    // Appended directly to the number, so a unit that wants a space carries it itself: " ms" but
    // "x". Empty for bare counts.
    const char* unit;
};

// Every target a benchmark states, by program (each program rows only the
// benchmarks it ran).
const std::vector<Budget>& budgets() {
    // Built at the first call and kept until the process ends. The order here is the order of the
    // rows in the printed table and in the records. Texts such as "while that reply streams in" or
    // "in that turn alone" lean on the entry above them, so such entries have to stay together
    // when the table is changed.
    static const std::vector<Budget> table = {
        // melko-bench
        {"Remote script", "command round trip / bare line echo over the same loopback socket",
         counter("BM_RoundTripRatioToBareEcho", "ratio"), Check::atMost, 1.5, "x"},
        {"Remote script", "per byte, a 1 MiB reply framed in 64 KiB chunks / a 256 KiB one",
         over("BM_FrameReplyIn64KiBChunks/1048576", "BM_FrameReplyIn64KiBChunks/262144", 1.0 / 4), Check::atMost, 2,
         "x"},

        {"Clip tools", "clip_notes add of 10,000 notes / bare add_notes_to_clip",
         counter("BM_ClipNotesAddOverBareCommand", "ratio"), Check::atMost, 2, "x"},
        {"Clip tools", "get_clip_notes of 10,000 notes through sendAndFormat / bare round trip",
         counter("BM_NotesReplyFormattedOverBareCommand", "ratio"), Check::atMost, 2, "x"},

        {"Browser cache", "index of a 20,000-item batch reply / parsing the reply",
         counter("BM_BuildIndexFromBatchReply", "ratio"), Check::atMost, 2, "x"},
        {"Browser cache", "fuzzy lookup over 20,000 keys / bare substring loop", counter("BM_FuzzyLookup", "ratio"),
         Check::atMost, 3, "x"},
        {"Browser cache", "fuzzy lookup by words / bare substring loop", counter("BM_FuzzyLookupByWords", "ratio"),
         Check::atMost, 3, "x"},
        {"Browser cache", "search, one word found nowhere / bare substring loop",
         counter("BM_Search/a_word_found_nowhere", "ratio"), Check::atMost, 3, "x"},
        {"Browser cache", "search, words found nowhere / bare substring loop",
         counter("BM_Search/words_found_nowhere", "ratio"), Check::atMost, 3, "x"},

        {"Standalone Claude", "stream state per event / chat clients' decoder, same reply",
         over("BM_StandaloneStreamDecoding", "BM_StandaloneStreamBaselineDecoder"), Check::atMost, 2, "x"},
        {"Standalone Claude", "streaming body, 150 tools and 100 messages / writing its JSON once",
         over("BM_StandaloneStreamingRequestBody", "BM_StandaloneRequestJsonWrittenOnce"), Check::atMost, 2, "x"},

        {"Provider streams", "Anthropic stream decoding / parsing each event's JSON alone",
         over("BM_AnthropicStreamDecoding", "BM_AnthropicEventJsonAlone"), Check::atMost, 2, "x"},
        {"Provider streams", "chat-completions translation / parsing each chunk's JSON alone",
         over("BM_OpenAIStreamTranslation", "BM_OpenAIChunkJsonAlone"), Check::atMost, 2, "x"},

        {"Logic surface", "full display write reassembled and applied / bare copy",
         over("BM_LogicDisplayWrite", "BM_LogicDisplayWriteBareCopy"), Check::atMost, 4, "x"},
        {"Logic surface", "fader, LED and meter messages decoded and applied / bare copy",
         over("BM_LogicChannelMessages", "BM_LogicChannelMessagesBareCopy"), Check::atMost, 2, "x"},
        {"Logic surface", "fader move, press and 8-tick V-Pot run encoded / bare copy",
         over("BM_LogicEncode", "BM_LogicEncodeBareCopy"), Check::atMost, 2, "x"},
        {"Logic surface", "display write with name capture / bare copy",
         over("BM_LogicDisplayWriteWithNames", "BM_LogicDisplayWriteBareCopy"), Check::reported, 0, "x"},
        {"Logic surface", "whole client ingest with name capture / bare display copy",
         over("BM_LogicClientIngest", "BM_LogicDisplayWriteBareCopy"), Check::reported, 0, "x"},
        {"Logic surface", "gain servo, worst settles over ideal (-24..+24 dB)",
         counter("BM_LogicServoGainSettles", "worst_settles_over_ideal"), Check::atMost, 2, "x"},
        {"Logic surface", "gain servo, every target converged", counter("BM_LogicServoGainSettles", "all_converged"),
         Check::atLeast, 1, ""},
        {"Logic surface", "Q servo settles", counter("BM_LogicServoQAndFrequency", "q_settles"), Check::reported, 0,
         ""},
        {"Logic surface", "Q servo simulated time", counter("BM_LogicServoQAndFrequency", "q_sim_ms"), Check::reported,
         0, " ms"},
        {"Logic surface", "frequency servo settles", counter("BM_LogicServoQAndFrequency", "hz_settles"),
         Check::reported, 0, ""},
        {"Logic surface", "frequency servo simulated time", counter("BM_LogicServoQAndFrequency", "hz_sim_ms"),
         Check::reported, 0, " ms"},

        {"Logic control", "set_track_volume track 1 of 64, waits",
         counter("BM_LogicTransportWaits", "volume_track_1_ms"), Check::reported, 0, " ms"},
        {"Logic control", "set_track_volume track 9 of 64, waits",
         counter("BM_LogicTransportWaits", "volume_track_9_ms"), Check::reported, 0, " ms"},
        {"Logic control", "set_track_volume track 33 of 64, waits",
         counter("BM_LogicTransportWaits", "volume_track_33_ms"), Check::reported, 0, " ms"},
        {"Logic control", "set_track_volume track 64 of 64, waits",
         counter("BM_LogicTransportWaits", "volume_track_64_ms"), Check::reported, 0, " ms"},
        {"Logic control", "get_channel_eq, waits", counter("BM_LogicTransportWaits", "get_channel_eq_ms"),
         Check::reported, 0, " ms"},
        {"Logic control", "set_channel_eq_band, waits", counter("BM_LogicTransportWaits", "set_channel_eq_band_ms"),
         Check::reported, 0, " ms"},
        {"Logic control", "work beyond the waits / the same sends and mirror copies bare (worst command)",
         counter("BM_LogicTransportBeyondWaits", "ratio"), Check::atMost, 2, "x"},

        {"Analyzer", "UDP intake into a fresh store / bare receive of the same datagrams",
         counter("BM_IntakeOverBareReceive/0", "ratio"), Check::atMost, 2, "x"},
        {"Analyzer", "UDP intake into a store at its cap / bare receive of the same datagrams",
         counter("BM_IntakeOverBareReceive/1", "ratio"), Check::atMost, 2, "x"},
        {"Analyzer", "UDP intake / bare receive loop, timed apart", over("BM_UdpIntake", "BM_BareUdpReceive"),
         Check::atMost, 2, "x"},
        {"Analyzer", "datagrams lost at 64 tracks x 60 fps", counter("BM_SustainedIntake", "lost"), Check::atMost, 0,
         ""},
        {"Analyzer", "store insert at a cap of 1,000 frames, bytes a frame",
         counter("BM_StoreInsertAtCap/1000", "bytes_per_frame"), Check::atMost, 600, " B"},
        {"Analyzer", "store insert at a cap of 100,000 frames, bytes a frame",
         counter("BM_StoreInsertAtCap/100000", "bytes_per_frame"), Check::atMost, 600, " B"},
        {"Analyzer", "store insert at a cap of 100,000 frames / at a cap of 1,000",
         over("BM_StoreInsertAtCap/100000", "BM_StoreInsertAtCap/1000"), Check::atMost, 2, "x"},
        {"Analyzer", "cross-track collision analysis / one read pass over the store",
         over("BM_CrossTrackCollision", "BM_ReadAllFramesPass"), Check::atMost, 20, "x"},
        {"Analyzer", "fan-out to 4 subscribers at 5,000 datagrams/s, datagrams lost", counter("BM_FanOut/0", "lost"),
         Check::atMost, 0, ""},
        {"Analyzer", "subscribers dropped for not reading (one never reads)", counter("BM_FanOut/0", "slow_dropped"),
         Check::exactly, 1, ""},
        {"Analyzer", "datagrams lost while connections open and close as fast as they can",
         counter("BM_FanOut/1", "lost"), Check::atMost, 0, ""},
        {"Analyzer", "connections opened and closed a second meanwhile", counter("BM_FanOut/1", "floods_per_second"),
         Check::reported, 0, "/s"},
        {"Analyzer", "resident memory grown by 20,000 track keys of 8 bytes",
         counter("BM_TrackKeyFlood/8", "rss_growth_MiB"), Check::below, 64, " MiB"},
        {"Analyzer", "resident memory grown by 20,000 track keys of 1,024 bytes",
         counter("BM_TrackKeyFlood/1024", "rss_growth_MiB"), Check::below, 64, " MiB"},

        {"Mix analysis", "get_mix_issues over 64 tracks of 10,000 frames / one read pass",
         counter("BM_MixIssuesOverReadPass", "ratio"), Check::atMost, 12, "x"},
        {"Mix analysis", "analyze_mix_gaps over the same store / one read pass",
         counter("BM_MixGapsOverReadPass", "ratio"), Check::atMost, 3, "x"},

        {"MCP server", "first tools/list of a server over 150 tools", timeOf("BM_McpFirstToolsList/150", 1e3),
         Check::below, 1, " ms"},
        {"MCP server", "tools/call above the tool's own work", minus("BM_McpToolsCall", "BM_ToolHandlerDirect", 1e6),
         Check::below, 100, " us"},
        {"MCP server", "`Melko --mcp` cold initialize / the TypeScript SDK's stdio server",
         counter("BM_ColdInitializeVersusTypeScriptSdk", "ratio"), Check::atMost, 0.2, "x"},

        {"Update check", "200 MB archive's digest and signed manifest / `sha256sum` of it",
         over("BM_DigestAndSignedManifest", "BM_Sha256sumOfTheArchive"), Check::atMost, 1.2, "x"},

        {"Conversation history", "saving a 5 MB conversation through the list / encode, write, parse",
         over("BM_SaveLargeConversationThroughList", "BM_SaveLargeConversationBaseline"), Check::atMost, 3, "x"},
        {"Conversation history", "display blocks of a 50 KB reply / splitting it into trimmed lines",
         over("BM_DisplayBlocksOfLongReply", "BM_SplitReplyIntoTrimmedLinesBaseline"), Check::atMost, 10, "x"},
        {"Conversation history", "display items of 5,000 messages / copying them",
         over("BM_DisplayItemsOfManyMessages", "BM_CopyMessagesBaseline"), Check::atMost, 3, "x"},
        {"Conversation history", "listing a 10,000-entry index / parsing index.json",
         over("BM_ListAllOfLargeIndex", "BM_ParseIndexBaseline"), Check::atMost, 2, "x"},

        {"Agent helpers", "token estimate of a 170,000-token history / counting its texts' characters",
         over("BM_EstimatedTokenCount", "BM_HistoryTextCharacters"), Check::atMost, 2, "x"},
        {"Agent helpers", "trimming that history / counting its texts' characters",
         over("BM_TrimIfNeeded", "BM_HistoryTextCharacters"), Check::atMost, 3, "x"},
        {"Agent helpers", "get_mix_issues compaction of a 5 MB report / parsing it",
         over("BM_CompactMixReport", "BM_ParseMixReport"), Check::atMost, 3, "x"},
        {"Agent helpers", "10,000 inference-log entries / writing the same lines with QFile",
         over("BM_InferenceLoggerEntries", "BM_WriteSerialisedLines"), Check::atMost, 3, "x"},

        {"Agent loop", "a 50 KB reply in 10-byte deltas streamed / appending the deltas",
         over("BM_StreamResponse", "BM_AppendDeltas"), Check::atMost, 2, "x"},
        {"Agent loop", "restoring 5,000 stored messages / decoding the provider messages",
         over("BM_RestoreFrom", "BM_DecodeProviderMessages"), Check::atMost, 2, "x"},

        // melko-ui-bench
        {"Panel surfaces", "a whole panel, cached shadow / its gradient fill alone",
         counter("BM_PanelToFillRatio", "panel_over_fill"), Check::atMost, 5, "x"},

        // melko-chat-bench
        {"Chat list", "a 20-character streamed chunk after 1,000 messages / after 10",
         counter("BM_StreamedChunk", "ratio_1000_to_10"), Check::atMost, 1.5, "x"},
        {"Chat list", "a 20-character streamed chunk / a plain text edit's append of it",
         counter("BM_StreamedChunk", "ratio_to_plain"), Check::atMost, 3, "x"},

        {"Chat window", "busy drawing a 60 KB reply streamed in 10-character deltas / drawing it once",
         counter("BM_ChatWindowStreamedReply", "ratio"), Check::atMost, 3, "x"},
        {"Chat window", "longest main-thread stall while that reply streams in and is built",
         counter("BM_ChatWindowStreamedReply", "stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "busy drawing a 2 MB reply streamed in 512-character deltas / drawing it once",
         counter("BM_ChatWindowStreamedLongReply", "ratio"), Check::atMost, 3, "x"},
        {"Chat window", "main-thread busy time while that reply streams in and is built",
         counter("BM_ChatWindowStreamedLongReply", "streamed_busy_ms"), Check::reported, 0, " ms"},
        {"Chat window", "longest main-thread stall while that reply streams in and is built",
         counter("BM_ChatWindowStreamedLongReply", "stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall while a 100 MB conversation of 4,000 messages is renamed",
         counter("BM_ChatWindowLargeConversation", "rename_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone",
         counter("BM_ChatWindowLargeConversation", "rename_turn_cpu_ms"), Check::reported, 0, " ms"},
        {"Chat window", "longest stall while it opens (in three minutes at most)",
         counter("BM_ChatWindowLargeConversation", "open_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone",
         counter("BM_ChatWindowLargeConversation", "open_turn_cpu_ms"), Check::reported, 0, " ms"},
        {"Chat window", "the rows near the view were made in those three minutes",
         counter("BM_ChatWindowLargeConversation", "open_finished"), Check::atLeast, 1, ""},
        {"Chat window", "longest stall while another as large takes its place",
         counter("BM_ChatWindowLargeConversation", "switch_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone",
         counter("BM_ChatWindowLargeConversation", "switch_turn_cpu_ms"), Check::reported, 0, " ms"},
        {"Chat window", "longest stall while the reader scrolls up through it, 40 screens",
         counter("BM_ChatWindowLargeConversation", "scroll_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "the main thread's CPU time in that turn alone",
         counter("BM_ChatWindowLargeConversation", "scroll_turn_cpu_ms"), Check::reported, 0, " ms"},
        {"Chat window", "longest stall while its scroll bar is dragged from top to end",
         counter("BM_ChatWindowLargeConversation", "drag_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall while the window is resized, paged up in it",
         counter("BM_ChatWindowLargeConversation", "resize_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall going to its first message with Home",
         counter("BM_ChatWindowLargeConversation", "home_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall going back to its end with End",
         counter("BM_ChatWindowLargeConversation", "end_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall sending a message in it",
         counter("BM_ChatWindowLargeConversation", "send_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall copying the full chat",
         counter("BM_ChatWindowLargeConversation", "copy_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall saving the full log", counter("BM_ChatWindowLargeConversation", "save_stall_ms"),
         Check::atMost, 100, " ms"},
        {"Chat window", "the quit's save right after a turn ended in it (one write of 100 MB)",
         counter("BM_ChatWindowLargeConversation", "quit_after_turn_ms"), Check::reported, 0, " ms"},
        {"Chat window", "the quit's save after a rename of it (nothing left to write)",
         counter("BM_ChatWindowLargeConversation", "quit_after_rename_ms"), Check::atMost, 1000, " ms"},
        {"Chat window", "resident memory after the rename, before either conversation is opened",
         counter("BM_ChatWindowLargeConversation", "held_before_open_mb"), Check::reported, 0, " MB"},
        {"Chat window", "resident memory once paged up 40 screens through the second",
         counter("BM_ChatWindowLargeConversation", "held_after_paging_mb"), Check::reported, 0, " MB"},
        {"Chat window", "longest stall laying out a 200 KB reply line of \"*a* \"",
         counter("BM_ChatWindowDenseLine", "spaced_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall laying out a 200 KB reply line of \"*a\"",
         counter("BM_ChatWindowDenseLine", "unspaced_stall_ms"), Check::atMost, 100, " ms"},
        {"Chat window", "longest stall streaming in a 200 KB reply line of \"*a* \"",
         counter("BM_ChatWindowDenseLine", "streamed_stall_ms"), Check::atMost, 100, " ms"},

        {"Sidebar", "longest stall on \"More\" in Recent Takes of 2,000 conversations",
         counter("BM_SidebarRecentTakes/2000", "more_stall_ms"), Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall scrolling those rows from top to end",
         counter("BM_SidebarRecentTakes/2000", "scroll_stall_ms"), Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall on \"Less\" then", counter("BM_SidebarRecentTakes/2000", "less_stall_ms"),
         Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall on \"More\" in Recent Takes of 10,000 conversations",
         counter("BM_SidebarRecentTakes/10000", "more_stall_ms"), Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall scrolling those rows from top to end",
         counter("BM_SidebarRecentTakes/10000", "scroll_stall_ms"), Check::atMost, 50, " ms"},
        {"Sidebar", "longest stall on \"Less\" then", counter("BM_SidebarRecentTakes/10000", "less_stall_ms"),
         Check::atMost, 50, " ms"},

        // melko-screens-bench
        {"Screens", "Session refresh of 512 tracks x 30 devices / parsing the three replies",
         counter("BM_SessionRefreshOverParse", "refresh_over_parse"), Check::atMost, 3, "x"},
        {"Screens", "filtering 5,000 plug-ins a keystroke / one pass of the substring tests",
         counter("BM_PluginFilterOverSubstring", "filter_over_substring"), Check::atMost, 2, "x"},

        // melko-shell-bench
        {"Windowed start", "process start to the first painted main window / a bare Qt window",
         counter("BM_ColdStartToFirstPaint", "ratio"), Check::atMost, 3, "x"},
        {"Windowed start", "a tab switch with 1,000 stored conversations / with 10",
         over("BM_TabSwitch/1000", "BM_TabSwitch/10"), Check::atMost, 2, "x"},

        // live11-bench
        {"Live 11 look", "capture, scaling and text recognition / Tesseract alone on the frame",
         over("BM_Live11Look", "BM_TesseractAlone"), Check::atMost, 1.3, "x"},

        // setwright-bench
        {"setwright", "inspect of a 50 MB Live Set / inflating and parsing it",
         over("BM_Inspect", "BM_BareInflateAndParse"), Check::atMost, 1.3, "x"},
        {"setwright", "inject into it / inflating, parsing, writing and deflating it",
         over("BM_Inject", "BM_BareInflateParseSerialiseDeflate"), Check::atMost, 1.5, "x"},
        {"setwright", "inject's peak memory / the XML, 1,000 tracks, 500 MB of XML",
         counter("BM_SetwrightPeakMemory", "inject_over_xml"), Check::atMost, 2, "x"},
        {"setwright", "inspect's peak memory / the XML, the same set",
         counter("BM_SetwrightPeakMemory", "inspect_over_xml"), Check::atMost, 2, "x"},
        {"setwright", "peak memory refusing 8 MB of gzip that inflates to 8 GB (ceiling 1 GiB)",
         counter("BM_SetwrightPeakMemory", "bomb_peak_mb"), Check::atMost, 64, " MB"},
    };
    return table;
}

// Two decimals below 100 and none from there on, by magnitude, so negative differences follow the
// same rule: 1.5 with "x" gives "1.50x", 600 with " B" gives "600 B". This is for display only.
// The verdict uses the unrounded value, so a figure of 2.004 reads "2.00x" beside a limit of "<=
// 2.00x" and is still missed.
std::string figureText(double value, const char* unit) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(std::abs(value) >= 100 ? 0 : 2) << value << unit;
    return text.str();
}

// The name a row answers to in MELKO_BENCH_LIMITS: its benchmark, and for a
// counter ":<counter>".
std::string limitKey(const Figure& figure) {
    // The ratio counter of BM_FuzzyLookup answers to "BM_FuzzyLookup:ratio", while a timed row
    // answers to its benchmark alone, as in "BM_TabSwitch/1000". The baseline is not part of the
    // key, so two timed rows with the same first benchmark would share one override.
    std::string key = figure.benchmark;
    if (figure.kind == Figure::Kind::counter) key += std::string(":") + figure.other;
    return key;
}

// The limit MELKO_BENCH_LIMITS gives the row, if it names it.
std::optional<double> limitOverride(const std::string& key) {
    // Holds "key=number" items separated by ';', as in
    // "BM_TabSwitch/1000=3;BM_FuzzyLookup:ratio=4". Unset or empty, it leaves the table's limits
    // in force.
    const char* text = std::getenv("MELKO_BENCH_LIMITS");
    if (!text) return std::nullopt;
    // Views the environment's own text without copying it; nothing here changes the environment
    // while the view is in use.
    std::string_view rest(text);
    while (!rest.empty()) {
        // The last item has no ';' after it, so find gives npos and the minimum turns that into
        // the remaining length.
        const std::size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view item = rest.substr(0, end);
        // Steps over the item and its ';', clamped because remove_prefix must not go past the end.
        // With "A=1;B=2" the first pass drops 4 characters and leaves "B=2"; the second would drop
        // 4 of 3, drops 3 instead, and the empty rest ends the loop.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // Searches from the right, so everything before the last '=' is the key, even if the key
        // holds a '=' itself.
        const std::size_t equals = item.rfind('=');
        // The key must match exactly. Spaces are not trimmed, so one after a ';' becomes part of
        // the next key and that item matches no row.
        if (equals == std::string_view::npos || item.substr(0, equals) != key) continue;
        // strtod needs a terminating null, which a view into the middle of the list does not have.
        const std::string number(item.substr(equals + 1));
        char* parsed = nullptr;
        const double limit = std::strtod(number.c_str(), &parsed);
        // Takes the number only if something was parsed, nothing is left over and it is finite, so
        // "", "2x", "inf" and "nan" are passed over. The search then goes on, and the first usable
        // item for the key wins.
        if (parsed != number.c_str() && *parsed == '\0' && std::isfinite(limit)) return limit;
    }
    return std::nullopt;
}

// The trailing space separates the sign from the number that rows() appends, giving "<= 2.00x".
const char* checkText(Check check) {
    switch (check) {
    case Check::atMost: return "<= ";
    case Check::below: return "< ";
    case Check::atLeast: return ">= ";
    case Check::exactly: return "= ";
    case Check::reported: return "";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new one is left out.
    return "";
}

// A figure that is not a number fails every comparison here and so counts as missed.
bool meets(Check check, double figure, double limit) {
    switch (check) {
    case Check::atMost: return figure <= limit;
    case Check::below: return figure < limit;
    case Check::atLeast: return figure >= limit;
    // Compared without tolerance, which suits whole counts such as the one dropped subscriber this
    // check is used for.
    case Check::exactly: return figure == limit;
    case Check::reported: return true;
    }
    return false;
}

// These words are part of the record format: fromRecord compares against the same three, so a
// change has to be made in both. The printed table uses its own wording.
const char* verdictName(BudgetRow::Verdict verdict) {
    switch (verdict) {
    case BudgetRow::Verdict::met: return "met";
    case BudgetRow::Verdict::missed: return "missed";
    case BudgetRow::Verdict::reported: return "reported";
    }
    return "reported";
}

// A field of a record: one line, tabs only between fields.
std::string field(std::string text) {
    // Works on its own copy, so the row keeps its text. An error can carry a benchmark's own
    // message, and a tab or line break in it would otherwise add a field or split the record in
    // two.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

// Seven fields in the order fromRecord reads them, without a line end, which the writer adds.
// Empty fields stay in place between their tabs: a measured row that is only reported has neither
// limit nor error and ends in two tabs.
std::string BudgetRow::record() const {
    return field(program) + '\t' + verdictName(verdict) + '\t' + field(area) + '\t' + field(what) + '\t' +
           field(figure) + '\t' + field(limit) + '\t' + field(error);
}

// Reads one line of record() without its line end. Use the row only if this returns true: an
// unknown verdict is noticed after the program has already been stored in it.
bool BudgetRow::fromRecord(const std::string& line, BudgetRow& row) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Leaves from the middle, after pushing the piece behind the last tab. That keeps a trailing
    // empty field, such as the error of a measured row, and makes an empty line one field instead
    // of none.
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // Both fewer and more than seven are refused, before the row is touched.
    if (fields.size() != 7) return false;
    row.program = fields[0];
    const std::string& verdict = fields[1];
    if (verdict == "met") row.verdict = Verdict::met;
    else if (verdict == "missed") row.verdict = Verdict::missed;
    else if (verdict == "reported") row.verdict = Verdict::reported;
    else return false;
    row.area = fields[2];
    row.what = fields[3];
    row.figure = fields[4];
    row.limit = fields[5];
    row.error = fields[6];
    return true;
}

// The library calls this with finished runs while the benchmarks are still going. It only
// collects; the judging waits for rows(), because a figure may need two benchmarks that are
// reported at different times.
void BudgetReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // With repetitions the library also reports means, medians and the like. They are left out
        // so that a statistic does not replace a measured run under the same key.
        if (run.run_type != Run::RT_Iteration) continue;
        Measured measured;
        // An error without a message still needs some text, because rows() takes an empty error to
        // mean that the run succeeded. A run with no error and no iterations is left out, which
        // also avoids dividing by zero below.
        if (run.error_occurred) measured.error = run.error_message.empty() ? "no figure" : run.error_message;
        else if (run.iterations <= 0) continue;
        else measured.secondsPerIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
        // Copied for failed runs too, but rows() looks at them only when there is no error.
        for (const auto& [name, counter] : run.counters) measured.counters[name] = counter.value;
        // Keyed by the name and arguments alone: iteration counts and time kinds aside.
        std::string key = run.run_name.function_name;
        // The table's names depend on this form: function "BM_TabSwitch" with arguments "1000"
        // becomes "BM_TabSwitch/1000".
        if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
        // A later run under the same key replaces the earlier one, so with repetitions the last of
        // them is judged.
        m_runs[key] = std::move(measured);
    }
    // Hands the runs on to the base class, which prints the usual console lines; without this call
    // the benchmarks would run without showing their results.
    ConsoleReporter::ReportRuns(runs);
}

// Meant to be called once the benchmarks have run. Gives one row for each target whose benchmarks
// were all collected, in table order, and leaves `program` for the caller to fill in.
std::vector<BudgetRow> BudgetReporter::rows() const {
    std::vector<BudgetRow> rows;
    for (const Budget& budget : budgets()) {
        const Figure& figure = budget.figure;
        const auto measured = m_runs.find(figure.benchmark);
        if (measured == m_runs.end()) continue;  // not a benchmark of this run
        const bool timed = figure.kind == Figure::Kind::over || figure.kind == Figure::Kind::minus;
        // end() here also stands for "needs no baseline", so `baseline` may be dereferenced only
        // when `timed` holds.
        const auto baseline = timed ? m_runs.find(figure.other) : m_runs.end();
        if (timed && baseline == m_runs.end()) continue;  // its baseline was left out of the run

        BudgetRow row;
        row.area = budget.area;
        row.what = budget.what;
        // A failure on either side leaves nothing to compare. The benchmark's own error comes
        // first, the baseline's only if there is none.
        std::string error = measured->second.error;
        if (error.empty() && timed) error = baseline->second.error;
        // From here on either `value` or `error` gets set: each case of the switch does one or the
        // other, and an earlier error skips the switch. The code after it relies on that.
        std::optional<double> value;
        if (error.empty()) {
            const double seconds = measured->second.secondsPerIteration;
            switch (figure.kind) {
            case Figure::Kind::counter:
                // A benchmark that ran but did not set the counter gives an error and not a
                // skipped row, so a checked target shows up as missed.
                if (const auto it = measured->second.counters.find(figure.other); it != measured->second.counters.end())
                    value = it->second;
                else error = std::string("no \"") + figure.other + "\" figure";
                break;
            case Figure::Kind::over:
                // Guards the division. With the scale of 1/4, 8 ms for 1 MiB over 2 ms for 256 KiB
                // gives 8 / 2 / 4 = 1: the same cost per byte.
                if (baseline->second.secondsPerIteration > 0)
                    value = seconds / baseline->second.secondsPerIteration * figure.scale;
                else error = std::string(figure.other) + " took no time";
                break;
            // 250 us less 200 us at a scale of 1e6 gives 50. The result is negative when the
            // baseline was the slower of the two, and that meets an upper limit.
            case Figure::Kind::minus: value = (seconds - baseline->second.secondsPerIteration) * figure.scale; break;
            case Figure::Kind::time: value = seconds * figure.scale; break;
            }
        }
        // An override replaces the number alone; the kind of check and the unit stay those of the
        // table.
        const double limit = limitOverride(limitKey(figure)).value_or(budget.limit);
        // Shows the limit actually applied, so an overridden one appears in the table and in the
        // records.
        if (budget.check != Check::reported) row.limit = checkText(budget.check) + figureText(limit, budget.unit);
        if (!value) {
            row.error = error;
            // A checked target without a figure counts as missed, so a benchmark that fails cannot
            // pass its target by giving no number.
            row.verdict = budget.check == Check::reported ? BudgetRow::Verdict::reported : BudgetRow::Verdict::missed;
        } else {
            row.figure = figureText(*value, budget.unit);
            if (budget.check == Check::reported) row.verdict = BudgetRow::Verdict::reported;
            else
                row.verdict = meets(budget.check, *value, limit) ? BudgetRow::Verdict::met : BudgetRow::Verdict::missed;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Prints to `out` and returns the number of missed rows. It needs only the rows themselves, so
// rows read back from records of several programs can be passed together.
int printBudgets(std::ostream& out, const std::vector<BudgetRow>& rows, const std::string& title) {
    // Without rows not even the title is printed.
    if (rows.empty()) return 0;
    int checked = 0, missed = 0;
    out << "\n" << title << "\n";
    for (const BudgetRow& row : rows) {
        // Rows that are only reported stay out of both counts, so the closing line speaks of real
        // targets alone.
        if (row.verdict != BudgetRow::Verdict::reported) ++checked;
        if (row.verdict == BudgetRow::Verdict::missed) ++missed;
        // setw pads but does not cut, so a description longer than 78 characters pushes the
        // columns after it to the right. The width holds for one output, while left and right last
        // until changed, which is why each row sets them again.
        out << "  " << std::left << std::setw(21) << row.area << std::setw(78) << row.what;
        // An unmeasured row shows its reason in place of figure and limit. It may still be a plain
        // "not measured", when the target is only reported.
        if (!row.error.empty()) {
            out << "  " << (row.verdict == BudgetRow::Verdict::missed ? "MISSED, not measured: " : "not measured: ")
                << row.error << "\n";
            continue;
        }
        // Worded for the reader, with misses in capitals so that they stand out; the records use
        // verdictName instead.
        const char* verdict = row.verdict == BudgetRow::Verdict::met      ? "met"
                              : row.verdict == BudgetRow::Verdict::missed ? "MISSED"
                                                                          : "reported";
        out << std::right << std::setw(12) << row.figure << std::setw(13) << row.limit << "  " << verdict << "\n";
    }
    // With 40 checked rows and 3 missed this reads "37 of 40 budgets met".
    out << "  " << checked - missed << " of " << checked << " budgets met\n";
    return missed;
}

// The whole run of a benchmark program. The result serves as its exit code: 0 if no target was
// missed, 1 for a missed target, an unknown argument or rows that could not be written.
int runBenchmarks(int argc, char** argv) {
    // Removes the flags the library knows from argc and argv, so whatever is left besides the
    // program's name is unrecognised and ends the run before any benchmark starts.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Has to live past the run, because the collected figures are read from it afterwards.
    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::vector<BudgetRow> rows = reporter.rows();
    // The bare file name, without its directories, says in the shared records which program a row
    // came from; argv[0] is read only if there is one.
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string();
    int missed = 0;
    for (BudgetRow& row : rows) {
        row.program = program;
        // The comparison adds 1 for a miss and 0 otherwise. Counting here gives the exit code
        // whether the rows are printed or written to the file.
        missed += row.verdict == BudgetRow::Verdict::missed;
    }
    // Unset and empty mean the same: no file to collect in, so the table is printed here.
    const char* file = std::getenv("MELKO_BENCH_BUDGET_ROWS");
    if (!file || !*file) {
        printBudgets(std::cout, rows);
        return missed > 0 ? 1 : 0;
    }
    // Under scripts/bench: the rows go to the final table of every program.
    std::ofstream records(file, std::ios::app);
    // Opened for appending, so several programs can add their rows to one file in turn; whoever
    // wants a fresh table has to empty the file first.
    for (const BudgetRow& row : rows) records << row.record() << "\n";
    // Writes go through a buffer, so the flush comes before the test: otherwise a write that fails
    // at the end would go unnoticed. A file that could not be opened fails the same test.
    records.flush();
    if (!records) {
        std::cerr << "Could not write the budget rows to " << file << "\n";
        return 1;
    }
    // The rows are not printed on this path, but a miss still shows in the exit code.
    return missed > 0 ? 1 : 0;
}

}  // namespace melko::bench
