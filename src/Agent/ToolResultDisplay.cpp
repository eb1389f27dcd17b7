/*
 * Shortens tool results in two ways: by a plain length cut for the chat, and by rebuilding the
 * JSON from chosen fields for the model. contentForConversation picks a compaction by tool name,
 * and each compaction runs inside framed, which parses the leading object, passes it to a callback
 * and serializes what comes back. If parsing or serializing fails, the original text is returned.
 * Text that follows the object is carried over as a note by the setup and mix-issue compactions.
 */
#include "Agent/ToolResultDisplay.h"

#include <functional>
#include <utility>

#include <QString>

#include "Analyzer/MixIssueVisualization.h"
#include "Support/Graphemes.h"
#include "Support/JsonStrict.h"

namespace melko::ToolResultDisplay {

namespace {

// Both limits are handed to graphemeTruncated, so they count graphemes rather than bytes and a cut
// does not split a multi-byte character.
constexpr std::size_t chatLimit = 500;
constexpr std::size_t noteLimit = 600;

// The leading object of a result, parsed; none when the result must pass unchanged.
struct Frame {
    // The exact source text is kept beside the parsed value because addTrailingNote needs its
    // length to find where the rest of the result begins.
    std::string objectText;
    Json object;
};

// A top-level "error" key also yields no frame, so a failed tool's message reaches the model
// whole. Only the presence of the key is tested, not its value.
std::optional<Frame> openFrame(const std::string& result) {
    auto prefix = MixIssueVisualization::jsonObjectPrefix(result);
    if (!prefix) return std::nullopt;
    auto parsed = parseJson(*prefix);
    if (!parsed || !parsed->is_object() || parsed->contains("error")) return std::nullopt;
    return Frame{std::move(*prefix), std::move(*parsed)};
}

// Runs a compaction inside the frame: the result unchanged on any failure.
std::string framed(const std::string& result, const std::function<Json(const Frame&)>& compact) {
    const auto frame = openFrame(result);
    if (!frame) return result;
    return jsonStrictWireText(compact(*frame)).value_or(result);
}

// The text after the object, trimmed, cut to 600 characters.
void addTrailingNote(const std::string& result, const Frame& frame, Json& target) {
    std::string rest;
    // In the usual case the object opens the result and the rest is taken by byte offset: {"a":1}
    // followed by " done" is cut after 7 bytes and leaves the note "done". If the texts do not
    // match byte for byte, the offset is counted in graphemes instead, and an object at least as
    // long as the result leaves no note.
    if (result.compare(0, frame.objectText.size(), frame.objectText) == 0) {
        rest = result.substr(frame.objectText.size());
    } else {
        const std::size_t n = graphemeCount(frame.objectText);
        if (n >= graphemeCount(result)) return;
        rest = graphemeSuffix(result, n);
    }
    const std::string note = QString::fromStdString(rest).trimmed().toStdString();
    if (!note.empty()) target["tool_result_note"] = truncated(note, noteLimit);
}

// One element that is not an object rejects the whole list, so callers can read members of every
// entry without checking again. An empty array passes.
bool isListOfObjects(const Json* value) {
    if (!value || !value->is_array()) return false;
    for (const auto& element : *value)
        if (!element.is_object()) return false;
    return true;
}

// The pointer refers into the given object, so it is valid only while that object lives and is not
// changed.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An entry without "configured", or with a value that is not a boolean, does not count as failed;
// only an explicit false or one of the error keys does.
bool setupEntryFailed(const Json& entry) {
    if (entry.contains("error") || entry.contains("load_error")) return true;
    const Json* configured = member(entry, "configured");
    return configured && configured->is_boolean() && !configured->get<bool>();
}

void appendSetupFailures(const Json* entries, const char* trackType, Json& failures) {
    if (!isListOfObjects(entries)) return;
    for (const auto& entry : *entries) {
        if (!setupEntryFailed(entry)) continue;
        // The whole entry is copied, since its details explain the failure. The added track_type
        // keeps the origin visible once tracks, returns and master share one list.
        Json failed = entry;
        failed["track_type"] = trackType;
        failures.push_back(std::move(failed));
    }
}

Json compactIssue(const Json& issue) {
    Json out = Json::object();
    for (const char* key :
         {"band", "freq_range", "severity", "overlap_ratio", "suggestion", "group_eq_verdict", "group_tracks"})
        copy(key, issue, out);
    const Json* tracks = member(issue, "tracks");
    if (isListOfObjects(tracks)) {
        Json list = Json::array();
        for (const auto& track : *tracks) {
            Json reduced = Json::object();
            for (const char* key : {"name", "track_type", "track_index", "has_eq8", "eq8_device_index"})
                copy(key, track, reduced);
            list.push_back(std::move(reduced));
        }
        out["tracks"] = std::move(list);
    }
    return out;
}

// Gives no value when none of the chosen keys exists, so the report does not gain an empty
// "diagnostics" object.
std::optional<Json> compactDiagnostics(const Json* diagnostics) {
    if (!diagnostics) return std::nullopt;
    Json out = Json::object();
    for (const char* key : {"total_tracks_known", "tracks_with_data_in_range", "tracks_analyzed",
                            "muted_tracks_excluded", "global_beat_min", "global_beat_max", "global_frame_count"})
        copy(key, *diagnostics, out);
    if (const Json* validity = member(*diagnostics, "beat_validity"); validity && validity->is_object())
        out["beat_validity"] = *validity;
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::string truncated(std::string_view text, std::size_t limit) {
    return graphemeTruncated(text, limit);
}

void copy(const char* key, const Json& source, Json& target, std::size_t textLimit) {
    const Json* value = member(source, key);
    if (!value) return;
    // Only a string directly under the key is cut; arrays and objects are copied whole, including
    // long strings inside them.
    target[key] = value->is_string() ? Json(truncated(value->get_ref<const std::string&>(), textLimit)) : *value;
}

std::string contentForChat(const std::optional<std::string>& toolName, const std::string& result) {
    // The same predicate selects the mix-issue compaction in contentForConversation, so these
    // tools show in full in the chat while the model gets the reduced form.
    if (MixIssueVisualization::shouldPreserveFullToolContent(toolName)) return result;
    return truncated(result, chatLimit);
}

std::string contentForConversation(const std::optional<std::string>& toolName, const std::string& result) {
    if (!toolName) return result;
    if (*toolName == "sync_track_names") return compactTrackNameSyncResult(result);
    if (*toolName == "setup_melko") return compactSetupMelkoResult(result);
    if (MixIssueVisualization::shouldPreserveFullToolContent(toolName)) return compactMixIssueResult(result);
    return result;
}

std::string compactTrackNameSyncResult(const std::string& result) {
    return framed(result, [](const Frame& frame) {
        Json out = Json::object();
        out["conversation_note"] = "Track names synchronized; full mapping omitted.";
        copy("instance_count", frame.object, out);
        // Can be stated outright because openFrame has already let results with an "error" key
        // pass unchanged.
        out["synced"] = true;
        return out;
    });
}

std::string compactSetupMelkoResult(const std::string& result) {
    // Capturing result by reference is sound because framed runs the callback before it returns.
    return framed(result, [&result](const Frame& frame) {
        const Json& report = frame.object;
        Json failures = Json::array();
        appendSetupFailures(member(report, "tracks"), "track", failures);
        appendSetupFailures(member(report, "return_tracks"), "return", failures);
        if (const Json* master = member(report, "master"); master && master->is_object() && setupEntryFailed(*master)) {
            Json failed = *master;
            failed["track_type"] = "master";
            failures.push_back(std::move(failed));
        }
        std::int64_t missing = 0;
        if (const Json* summary = member(report, "summary"); summary && summary->is_object())
            if (const Json* m = member(*summary, "missing"); m && m->is_number_integer())
                missing = jsonToInt(*m).value_or(0);
        // The derived value is a fallback: 2 missing tracks or a single failed entry give false. A
        // boolean "configured" in the report itself then overrides it either way.
        bool configured = missing == 0 && failures.empty();
        if (const Json* c = member(report, "configured"); c && c->is_boolean()) configured = c->get<bool>();

        Json out = Json::object();
        out["configured"] = configured;
        out["conversation_note"] =
            "Full per-track setup_melko results are stored in the UI transcript; successful track entries were "
            "omitted.";
        if (!failures.empty()) out["failed_targets"] = std::move(failures);
        copy("summary", report, out);
        addTrailingNote(result, frame, out);
        return out;
    });
}

std::string compactMixIssueResult(const std::string& result) {
    return framed(result, [&result](const Frame& frame) {
        const Json& report = frame.object;
        Json out = Json::object();
        for (const char* key : {"analysis_id", "beat_start", "beat_end", "threshold_db", "issue_count"})
            copy(key, report, out);
        // The summary may run to 1200 graphemes, twice the default limit for copied strings.
        copy("summary", report, out, 1200);
        copy("auto_captured", report, out);
        out["conversation_note"] =
            "Full get_mix_issues JSON is stored in the UI transcript. Use analysis_id with drill_down_issue, "
            "fix_collision, or pitch_separation for details instead of re-sending the full report.";
        const Json* issues = member(report, "issues");
        if (isListOfObjects(issues)) {
            // Keeps the first 12 issues in report order. With 15 issues, "issues_omitted" is 3;
            // with 12 or fewer the key is absent.
            constexpr std::size_t kept = 12;
            Json list = Json::array();
            for (std::size_t i = 0; i < issues->size() && i < kept; ++i) list.push_back(compactIssue((*issues)[i]));
            out["issues"] = std::move(list);
            if (issues->size() > kept) out["issues_omitted"] = issues->size() - kept;
        }
        const Json* diagnostics = member(report, "diagnostics");
        // Diagnostics of another JSON type are passed as null, so compactDiagnostics only ever
        // reads members of an object.
        if (auto reduced = compactDiagnostics(diagnostics && diagnostics->is_object() ? diagnostics : nullptr))
            out["diagnostics"] = std::move(*reduced);
        addTrailingNote(result, frame, out);
        return out;
    });
}

}  // namespace melko::ToolResultDisplay
