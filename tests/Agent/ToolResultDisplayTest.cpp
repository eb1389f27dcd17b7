// The chat cut and the model's compactions of tool results, against fixture
// results: bad frames pass through, emoji are cut as characters.

#include <gtest/gtest.h>

#include <string>

#include "Agent/ToolResultDisplay.h"
#include "Support/Graphemes.h"

using namespace melko;
namespace TRD = melko::ToolResultDisplay;

namespace {

// Appends whole copies, so repeating a multi-byte character never splits it; zero or a negative
// count gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Its byte count and character count differ, so a cut that counts bytes fails the tests: 600
// copies are 2400 bytes but 600 characters.
const std::string note = "\xF0\x9F\x8E\xB5";  // one emoji, four bytes

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse is recorded as a failure and yields a default Json, so the caller carries on with that.
Json parsed(const std::string& text) {
    auto json = parseJson(text);
    EXPECT_TRUE(json.has_value()) << text;
    return json.value_or(Json());
}

// Mixes fields the compaction keeps with ones it must lose: group_devices, notes and the track's
// eq_summary are missing from the expected result in MixIssueCompaction. Only the suggestion
// depends on i, which lets a test tell which entry it got.
Json issue(int i) {
    return {{"band", "low"},
            {"freq_range", "60-120 Hz"},
            {"severity", "high"},
            {"overlap_ratio", 0.123456789},
            {"suggestion", "cut " + std::to_string(i)},
            {"group_eq_verdict", "none"},
            {"group_tracks", Json::array({"Drums", "Bass"})},
            {"group_devices", {"EQ Eight"}},
            {"notes", "dropped"},
            {"tracks",
             {{{"name", "Kick"},
               {"track_type", "track"},
               {"track_index", 1},
               {"has_eq8", true},
               {"eq8_device_index", 2},
               {"eq_summary", "dropped"}}}}};
}

// issue_count repeats the argument, so it matches the list only until a test edits the list. The
// coverage key and the unlisted key under diagnostics are there to be dropped.
Json mixReport(int issues) {
    // Starts as an explicit array so that a report without issues carries an empty list.
    Json list = Json::array();
    for (int i = 0; i < issues; ++i) list.push_back(issue(i));
    return {{"analysis_id", "a1"},
            {"beat_start", 0},
            {"beat_end", 64.5},
            {"threshold_db", -30},
            {"issue_count", issues},
            {"summary", "Two collisions"},
            {"auto_captured", false},
            {"coverage", {{"x", 1}}},
            {"issues", list},
            {"diagnostics",
             {{"total_tracks_known", 8},
              {"tracks_analyzed", 6},
              {"beat_validity", {{"valid", true}, {"reason", "ok"}}},
              {"unlisted", 1}}}};
}

}  // namespace

// The limit is 500 characters, with three dots added after the cut, so a shortened text has 503.
// The name get_mix_issues, in exactly this case, is exempt.
TEST(ToolResultDisplay, ChatCutsAtFiveHundredCharacters) {
    // Exactly at the limit, so it must come back untouched; one more character triggers the cut.
    const std::string exact(500, 'a');
    EXPECT_EQ(TRD::contentForChat("get_session_info", exact), exact);
    EXPECT_EQ(TRD::contentForChat(std::nullopt, exact + "b"), exact + "...");
    EXPECT_EQ(graphemeCount(TRD::contentForChat(std::nullopt, std::string(900, 'z'))), 503u);
    // 600 emoji become 500 emoji and three dots, which is 2003 bytes. A cut at 500 bytes would
    // leave only 125 emoji.
    EXPECT_EQ(TRD::contentForChat("x", repeat(note, 600)), repeat(note, 500) + "...");
    // The 5000 trailing spaces show that the exempt result is returned byte for byte and not
    // parsed and written again.
    const std::string big = mixReport(40).dump() + std::string(5000, ' ');
    EXPECT_EQ(TRD::contentForChat("get_mix_issues", big), big);
    // Bytes can stand for characters here because the report is plain ASCII.
    EXPECT_EQ(TRD::contentForChat("Get_Mix_Issues", big).size(), 503u);
}

// Compaction is chosen by the exact tool name. A result that would be compacted under
// sync_track_names stays whole under another spelling, another tool or no name.
TEST(ToolResultDisplay, OtherToolsAndCaseVariantsPassWhole) {
    const std::string sync = R"({"instance_count":7,"mapping":{"1":"Kick"}})";
    for (const char* name : {"Sync_Track_Names", "SETUP_MELKO", "get_session_info"})
        EXPECT_EQ(TRD::contentForConversation(name, sync), sync) << name;
    EXPECT_EQ(TRD::contentForConversation(std::nullopt, sync), sync);
    // Unlike the chat text, the conversation text of a tool without compaction has no length
    // limit.
    const std::string long_(100000, 'q');
    EXPECT_EQ(TRD::contentForConversation("get_track_info", long_), long_);
}

// Each compaction needs a complete, parseable JSON object without an "error" key at the start of
// the result. When that is not met, the model gets the original text, not a partly built object.
TEST(ToolResultDisplay, FrameFallbacksPassTheResultUnchanged) {
    // The braces balance, so this checks nesting depth and not a missing end: 600 levels must pass
    // through unchanged.
    const std::string deep = repeat("{\"a\":", 600) + "1" + repeat("}", 600);
    // In order: two texts with no object, one never closed, one whose only closing brace sits
    // inside a string, one that is not JSON, three with an "error" key, and one with a byte that
    // is not valid UTF-8. The key alone decides, so a null or object value under "error" counts as
    // well, and a trailing note does not change that.
    const char* const texts[] = {
        "Error: Ableton is not running",
        "[BLOCKED] refused",
        "{\"instance_count\":7",
        "{\"a\":\"}\" ",
        "{not json}",
        "{\"error\":\"No analyzer data\"} [REPEATED 3x \u2014 try something else]",
        "{\"error\":{\"code\":1}}",
        "{\"error\":null}",
        "{\"x\":\"\xFF\"}",
    };
    // The same texts go through all three compacting tools, so the fallback must not differ
    // between them.
    for (const char* tool : {"sync_track_names", "setup_melko", "get_mix_issues"}) {
        for (const char* text : texts) EXPECT_EQ(TRD::contentForConversation(tool, text), text) << tool << text;
        EXPECT_EQ(TRD::contentForConversation(tool, deep), deep) << tool;
    }
}

// Only instance_count survives from the input, with whatever type it had, and it is left out when
// absent. The mapping and any note after the object are dropped.
TEST(ToolResultDisplay, TrackNameSyncCompaction) {
    // Compared as text, so key order matters too: conversation_note, instance_count, synced.
    EXPECT_EQ(
        TRD::contentForConversation("sync_track_names", R"({"instance_count":7,"mapping":{"1":"Kick"}} [REPEATED 3x])"),
        R"({"conversation_note":"Track names synchronized; full mapping omitted.","instance_count":7,"synced":true})");
    EXPECT_EQ(TRD::contentForConversation("sync_track_names", R"({"mapping":{}})"),
              R"({"conversation_note":"Track names synchronized; full mapping omitted.","synced":true})");
    // Braces inside strings do not close the object.
    EXPECT_EQ(parsed(TRD::contentForConversation("sync_track_names", R"({"instance_count":"a}b","m":"{"})"))
                  .at("instance_count"),
              "a}b");
}

// A top-level "configured" decides when present. Otherwise failed entries or a positive integer
// summary.missing make it false. An entry fails through load_error, error or configured false,
// even if it also says configured true, as "E" does.
TEST(ToolResultDisplay, SetupMelkoConfiguredAndFailures) {
    const Json ok = {{"configured", true}};
    // In "entry rules" the entries "N" (no status) and "S" (configured is a string) are not listed
    // as failed. In the last case the stray 3 makes the whole list be ignored, so "T" is not
    // reported and the result counts as configured.
    const struct {
        const char* name;
        Json result;
        bool configured;
        std::vector<std::string> failed;  // names of failed targets, in order
    } cases[] = {
        {"all configured", {{"tracks", {ok, ok}}, {"summary", {{"missing", 0}}}}, true, {}},
        {"top-level false wins", {{"tracks", {ok}}, {"configured", false}}, false, {}},
        {"top-level true wins",
         {{"tracks", {{{"name", "A"}, {"configured", false}}}}, {"configured", true}},
         true,
         {"A"}},
        {"missing counts", {{"tracks", {ok}}, {"summary", {{"missing", 2}}}}, false, {}},
        {"missing not an integer", {{"tracks", {ok}}, {"summary", {{"missing", "2"}}}}, true, {}},
        {"entry rules",
         {{"tracks",
           {{{"name", "L"}, {"load_error", "x"}},
            {{"name", "E"}, {"configured", true}, {"error", "y"}},
            {{"name", "N"}},
            {{"name", "S"}, {"configured", "no"}}}}},
         false,
         {"L", "E"}},
        {"order: tracks, returns, master",
         {{"master", {{"name", "M"}, {"configured", false}}},
          {"return_tracks", {{{"name", "R"}, {"error", "z"}, {"track_type", "track"}}}},
          {"tracks", {{{"name", "T"}, {"configured", false}}}}},
         false,
         {"T", "R", "M"}},
        {"a list with a non-object adds nothing", {{"tracks", {{{"name", "T"}, {"configured", false}}, 3}}}, true, {}},
    };
    for (const auto& c : cases) {
        const Json out = parsed(TRD::contentForConversation("setup_melko", c.result.dump()));
        EXPECT_EQ(out.at("configured"), c.configured) << c.name;
        EXPECT_EQ(out.at("conversation_note"),
                  "Full per-track setup_melko results are stored in the UI transcript; successful track entries were "
                  "omitted.");
        // An absent failed_targets key is read as an empty list, so cases without failures need no
        // branch of their own.
        std::vector<std::string> failed;
        if (out.contains("failed_targets"))
            for (const auto& f : out.at("failed_targets")) failed.push_back(f.at("name"));
        // Comparing vectors also checks the order: tracks, then return tracks, then master,
        // whatever the order in the input.
        EXPECT_EQ(failed, c.failed) << c.name;
        EXPECT_EQ(out.contains("summary"), c.result.contains("summary")) << c.name;
    }
    // Failed entries are copied whole with their type set.
    const Json out = parsed(TRD::contentForConversation(
        "setup_melko",
        Json{{"return_tracks", {{{"name", "R"}, {"error", "z"}, {"track_type", "track"}, {"x", 1}}}}}.dump()));
    // The input said "track", but the list the entry came from wins, so the type becomes "return".
    // The unknown key x is kept.
    EXPECT_EQ(out.at("failed_targets").at(0),
              (Json{{"name", "R"}, {"error", "z"}, {"track_type", "return"}, {"x", 1}}));
}

// Text after the object's closing brace is trimmed and passed on as tool_result_note. Both the
// note and a string summary are cut after 600 characters.
TEST(ToolResultDisplay, SetupMelkoTrailingNoteAndSummaryCut) {
    const std::string object = Json{{"summary", std::string(700, 's')}, {"tracks", Json::array()}}.dump();
    const struct {
        std::string trailing;
        // No value means the key must be absent, not empty; whitespace alone counts as no note.
        std::optional<std::string> note;
    } cases[] = {
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"  [REPEATED 3x \u2014 stop]\n", "[REPEATED 3x \u2014 stop]"},
        {" " + repeat(note, 601), repeat(note, 600) + "..."},
    };
    for (const auto& c : cases) {
        const Json out = parsed(TRD::contentForConversation("setup_melko", object + c.trailing));
        // The 700-character summary loses its last 100 characters, whatever follows the object.
        EXPECT_EQ(out.at("summary"), std::string(600, 's') + "...");
        if (c.note) {
            EXPECT_EQ(out.at("tool_result_note"), *c.note);
        } else {
            EXPECT_FALSE(out.contains("tool_result_note"));
        }
    }
}

// The first 12 issues are kept and issues_omitted tells how many were left out. With 12 issues the
// key is absent; with 40 it is 40 - 12 = 28.
TEST(ToolResultDisplay, MixIssueCompaction) {
    const struct {
        int issues;
        std::size_t kept;
        std::optional<int> omitted;
    } cases[] = {{0, 0, std::nullopt}, {12, 12, std::nullopt}, {13, 12, 1}, {40, 12, 28}};
    for (const auto& c : cases) {
        const std::string text = TRD::contentForConversation("get_mix_issues", mixReport(c.issues).dump());
        const Json out = parsed(text);
        EXPECT_EQ(out.at("issues").size(), c.kept);
        // issue_count is copied from the report, so the model still sees the full number after the
        // list is shortened.
        EXPECT_EQ(out.at("issue_count"), c.issues);
        EXPECT_EQ(out.contains("issues_omitted"), c.omitted.has_value());
        if (c.omitted) {
            EXPECT_EQ(out.at("issues_omitted"), *c.omitted);
        }
        // The result has to stay on one line.
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }

    const Json out = parsed(TRD::contentForConversation("get_mix_issues", mixReport(2).dump() + "\n[PATTERN x]\n"));
    // Comparing the whole object also catches extra keys. The overlap ratio must survive parsing
    // and writing without rounding.
    EXPECT_EQ(out.at("issues").at(1), (Json{{"band", "low"},
                                            {"freq_range", "60-120 Hz"},
                                            {"severity", "high"},
                                            {"overlap_ratio", 0.123456789},
                                            {"suggestion", "cut 1"},
                                            {"group_eq_verdict", "none"},
                                            {"group_tracks", Json::array({"Drums", "Bass"})},
                                            {"tracks",
                                             {{{"name", "Kick"},
                                               {"track_type", "track"},
                                               {"track_index", 1},
                                               {"has_eq8", true},
                                               {"eq8_device_index", 2}}}}}));
    EXPECT_EQ(out.at("diagnostics"), (Json{{"total_tracks_known", 8},
                                           {"tracks_analyzed", 6},
                                           {"beat_validity", {{"valid", true}, {"reason", "ok"}}}}));
    EXPECT_EQ(out.at("tool_result_note"), "[PATTERN x]");
    EXPECT_FALSE(out.contains("coverage"));
    EXPECT_EQ(out.at("beat_end"), 64.5);
    EXPECT_EQ(out.at("conversation_note"),
              "Full get_mix_issues JSON is stored in the UI transcript. Use analysis_id with drill_down_issue, "
              "fix_collision, or pitch_separation for details instead of re-sending the full report.");
    // Sorted keys, "/" escaped.
    const std::string text =
        TRD::contentForConversation("get_mix_issues", Json{{"summary", "a/b"}, {"analysis_id", "x"}}.dump());
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("{\"analysis_id\":\"x\",\"conversation_note\":", 0), 0u);
    EXPECT_NE(text.find("\"summary\":\"a\\/b\""), std::string::npos);
}

// Covers lists and fields of the wrong type, and the separate length limits: 1200 characters for
// the report's summary, 600 for a suggestion.
TEST(ToolResultDisplay, MixIssueOddShapesAndCuts) {
    Json report = mixReport(1);
    // One entry that is not an object drops the whole list, and the omitted count with it,
    // although the other entry is sound.
    report["issues"].push_back(3);
    Json out = parsed(TRD::contentForConversation("get_mix_issues", report.dump()));
    EXPECT_FALSE(out.contains("issues"));
    EXPECT_FALSE(out.contains("issues_omitted"));

    report["issues"] = "none";
    // With no listed key left, diagnostics disappears instead of staying as an empty object.
    report["diagnostics"] = {{"unlisted", 1}};
    out = parsed(TRD::contentForConversation("get_mix_issues", report.dump()));
    EXPECT_FALSE(out.contains("issues"));
    EXPECT_FALSE(out.contains("diagnostics"));

    report["diagnostics"] = {{"beat_validity", {{"valid", false}}}};
    // Exactly at the summary limit, so it must stay whole; the 1201 emoji further down are cut.
    report["summary"] = repeat(note, 1200);
    Json odd = issue(0);
    odd["suggestion"] = std::string(601, 'v');
    odd["tracks"] = Json::array();
    // The limit of 12 applies to issues, not to the tracks inside one; all 30 stay, each reduced
    // to its listed keys.
    for (int i = 0; i < 30; ++i) odd["tracks"].push_back({{"name", "T" + std::to_string(i)}, {"extra", i}});
    report["issues"] = {odd, Json::object(), {{"tracks", "x"}}};
    out = parsed(TRD::contentForConversation("get_mix_issues", report.dump()));
    EXPECT_EQ(out.at("diagnostics"), (Json{{"beat_validity", {{"valid", false}}}}));
    EXPECT_EQ(out.at("summary"), repeat(note, 1200));
    EXPECT_EQ(out.at("issues").at(0).at("suggestion"), std::string(600, 'v') + "...");
    EXPECT_EQ(out.at("issues").at(0).at("tracks").size(), 30u);
    EXPECT_EQ(out.at("issues").at(0).at("tracks").at(29), (Json{{"name", "T29"}}));
    // An issue with nothing to keep stays as an empty object, so later issues hold their
    // positions.
    EXPECT_EQ(out.at("issues").at(1), Json::object());
    EXPECT_EQ(out.at("issues").at(2), Json::object());

    report["summary"] = repeat(note, 1201);
    out = parsed(TRD::contentForConversation("get_mix_issues", report.dump()));
    EXPECT_EQ(out.at("summary"), repeat(note, 1200) + "...");
}

// issue_count stays 0 here while the list grows to 16000, so the expected 15988 can only come from
// the list's own length: 16000 - 12.
TEST(ToolResultDisplay, FiveMegabyteReportIsCompacted) {
    Json report = mixReport(0);
    for (int i = 0; i < 16000; ++i) report["issues"].push_back(issue(i));
    const std::string text = report.dump();
    // Stops the test if the fixture shrinks, since a smaller report would no longer cover this
    // size.
    ASSERT_GT(text.size(), 5'000'000u);
    const Json out = parsed(TRD::contentForConversation("get_mix_issues", text));
    EXPECT_EQ(out.at("issues").size(), 12u);
    EXPECT_EQ(out.at("issues_omitted"), 15988);
}
