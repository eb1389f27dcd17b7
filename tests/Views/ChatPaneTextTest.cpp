// The chat pane's pure pieces: zoom sizes and keys, the model menu and its label,
// the transcript header, the status rail and the pin rules, status icons, table
// column widths, and the mix-issue graph and card texts.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Views/Chat/ChatPaneText.h"
#include "Views/Chat/ChatTextZoom.h"
#include "Views/Chat/MixIssueGraphModel.h"

namespace melko {
namespace {

namespace G = MixIssueGraphModel;
using Status = ChatMessage::ToolCallStatus;

// Plain values go into the functions and small value types behind the chat pane, and the results
// are compared with literals, so no widget is shown and no event loop runs. Tables of cases walked
// by a loop cover the pure functions. ChatTextZoom and ChatListPin keep state between calls, so in
// their tests the order of the steps is part of what is checked. The graph tests pass the result
// of displayRange on to ticks, tickLabel and curvePoints, as a drawing would need them.
TEST(ChatTextZoom, SizesFollowTheLevelWithAFloorOf8) {
    // One level is worth 1.5 points and the result is held at 8 or above. Base 13 at level 5 gives
    // 13 + 7.5 = 20.5, while base 9 at level -1 would give 7.5 and comes out as 8. The rows sit on
    // both sides of that floor: 10 at -1 is 8.5 and keeps its value.
    struct Case {
        double base;
        int level;
        double size;
    } cases[] = {{8, -3, 8},  {8, 1, 9.5},   {9, -1, 8},  {9, 5, 16.5},  {10, -1, 8.5}, {11, -2, 8},  {12, -2, 9},
                 {12, 4, 18}, {13, -3, 8.5}, {13, 0, 13}, {13, 1, 14.5}, {13, 5, 20.5}, {18, 5, 25.5}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ChatTextZoom{c.level}.scaledSize(c.base), c.size) << c.base << "@" << c.level;
    // Screen points are pixels here.
    EXPECT_EQ(ChatTextZoom{5}.bodyFont().pixelSize(), qRound(20.5));
    // The floor reaches the fonts too: 12 - 4.5 is 7.5, and the font gets 8 pixels.
    EXPECT_EQ(ChatTextZoom{-3}.monospacedFont(12).pixelSize(), 8);
}

TEST(ChatTextZoom, StepsStopAtTheEnds) {
    ChatTextZoom zoom;
    // Both loops take more steps than the range holds. From -3 to 5 is eight levels, so twelve of
    // the twenty increases below have to leave the level where it is.
    for (int i = 0; i < 5; ++i) zoom.decrease();
    EXPECT_EQ(zoom.level, -3);
    for (int i = 0; i < 20; ++i) zoom.increase();
    EXPECT_EQ(zoom.level, 5);
}

TEST(ChatTextZoom, ShortcutNeedsCommandAloneAndAWholeKey) {
    using M = Qt::KeyboardModifier;
    // Shift and the keypad flag are tolerated beside Command, since "+" may need Shift and "-" may
    // come from the keypad; Option or Control beside it makes the key someone else's. The text has
    // to be one whole key, so "==" and the empty string give no shortcut even with the right
    // modifier.
    struct Case {
        Qt::KeyboardModifiers modifiers;
        const char* text;
        std::optional<TextZoomShortcut> result;
    } cases[] = {
        {M::ControlModifier, "=", TextZoomShortcut::increase},
        {M::ControlModifier | M::ShiftModifier, "+", TextZoomShortcut::increase},
        {M::ControlModifier | M::KeypadModifier, "-", TextZoomShortcut::decrease},
        {M::ControlModifier, "-", TextZoomShortcut::decrease},
        {M::ControlModifier | M::AltModifier, "=", std::nullopt},
        {M::ControlModifier | M::MetaModifier, "-", std::nullopt},  // Command with Control
        {M::MetaModifier, "-", std::nullopt},                       // Control alone
        {M::NoModifier, "=", std::nullopt},
        {M::ControlModifier, "0", std::nullopt},
        {M::ControlModifier, "==", std::nullopt},
        {M::ControlModifier, "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textZoomShortcut(c.modifiers, QString::fromLatin1(c.text)), c.result) << c.text;
}

TEST(ChatHeaderText, MenuListsEveryModelFlatWithTheCheckOnTheSelectedOne) {
    const ModelInfo m1{"a/m1", "M One", "a", ModelTier::mid}, m2{"a/m2", "M Two", "a", ModelTier::mid},
        m3{"b/m3", "M Three", "b", ModelTier::mid};
    // The provider groups are flattened in the order given, and each entry keeps its provider's
    // name for the row's title. The group without models sits in the middle to show that it leaves
    // no row or heading behind.
    const auto entries = availableModelMenuEntries({{"A", {m1, m2}}, {"Empty", {}}, {"B", {m3}}});
    // The three fields are the title, the icon and the model id. The check is an icon on one row,
    // found by comparing ids, so the other rows carry no icon at all.
    const std::vector<ModelMenuItemText> expected = {{"A \u00B7 M One", std::nullopt, "a/m1"},
                                                     {"A \u00B7 M Two", "checkmark", "a/m2"},
                                                     {"B \u00B7 M Three", std::nullopt, "b/m3"}};
    EXPECT_EQ(modelMenuItems(entries, "a/m2"), expected);
    // With no entries the menu still has something to choose: a single refresh row. It has no
    // model id, which is how it differs from a row that selects a model.
    EXPECT_EQ(modelMenuItems({}, "x"),
              (std::vector<ModelMenuItemText>{{"Refresh LM Studio Models", "arrow.clockwise", std::nullopt}}));

    // A listed id shows its display name. An unlisted one shows its last path part that is not
    // empty, so "vendor/model/" gives "model" and not an empty label. Where no part is left, as
    // with "///", the label asks for a choice.
    struct Case {
        const char* selected;
        const char* label;
    } labels[] = {{"a/m2", "M Two"},        {"anthropic/claude-sonnet-4.5", "claude-sonnet-4.5"},
                  {"qwen3-8b", "qwen3-8b"}, {"vendor/model/", "model"},
                  {"", "Choose Model"},     {"///", "Choose Model"}};
    for (const Case& c : labels) EXPECT_EQ(selectedModelDisplayName(entries, c.selected), c.label) << c.selected;

    // The header names the model the chat will use: on a local server the hosted
    // default it does not list is none; what it lists, or any other stored id, is named.
    const ModelInfo local{"qwen/qwen3-8b", "Qwen3 8B", "qwen", ModelTier::mid};
    const auto served = availableModelMenuEntries({{"LM Studio", {local}}});
    // The hosted default is hidden on a local server whether the list is empty or merely lacks it.
    // The fourth row is the contrast: another unlisted id on the same local server still shows its
    // last path part, "qwen3-8b".
    const struct {
        std::vector<ModelMenuEntry> entries;
        const char* selected;
        bool localServer;
        const char* name;
    } header[] = {
        {{}, "anthropic/claude-sonnet-4.5", true, "Choose Model"},
        {served, "anthropic/claude-sonnet-4.5", true, "Choose Model"},
        {served, "qwen/qwen3-8b", true, "Qwen3 8B"},
        {{}, "qwen/qwen3-8b", true, "qwen3-8b"},
        {{}, "anthropic/claude-sonnet-4.5", false, "claude-sonnet-4.5"},
    };
    for (const auto& h : header)
        EXPECT_EQ(headerModelName(h.entries, h.selected, h.localServer), h.name) << h.selected << " " << h.localServer;
}

TEST(ChatHeaderText, TheDAWLocksWithMessagesOrARunningTurn) {
    // The first argument says that the conversation is empty, the second that a turn is running.
    // An empty conversation with nothing running is the one unlocked case here; a running turn
    // locks the choice before a message is there.
    EXPECT_FALSE(dawPillLocked(true, false));
    EXPECT_TRUE(dawPillLocked(true, true));
    EXPECT_TRUE(dawPillLocked(false, false));
}

TEST(TranscriptText, HeaderHasSevenLinesWithTheZoneOffset) {
    const auto date = std::chrono::system_clock::from_time_t(1765704645);  // 2025-12-14 09:30:45 UTC
    // The two flags mean "outdated", first for the Remote Script and then for the VST3, so false
    // prints "up to date" and true prints "OUTDATED".
    const TranscriptHeaderFacts facts{"1.4.2", false, true, "qwen3-8b"};
    EXPECT_EQ(transcriptHeader(facts, date, QTimeZone(3600)),
              "=== Melko Chat Log ===\nExported: 2025-12-14 10:30:45 +01:00\nMelko: 1.4.2\n"
              "Remote Script: up to date\nMelko VST3: OUTDATED\nModel: qwen3-8b\n======================");
    // UTC is written as "Z", not as "+00:00", so the offset's text does not have one fixed width.
    EXPECT_NE(transcriptHeader(facts, date, QTimeZone::utc()).find("Exported: 2025-12-14 09:30:45 Z\n"),
              std::string::npos);
    // An offset that is negative and has minutes: -19800 seconds must come out as one sign and two
    // positive parts, "-05:30". The clock time moves with it, from 09:30:45 to 04:00:45.
    EXPECT_NE(transcriptHeader(facts, date, QTimeZone(-(5 * 3600 + 30 * 60))).find("04:00:45 -05:30"),
              std::string::npos);
}

TEST(TranscriptText, CountsAndFeedback) {
    EXPECT_EQ(messageCountText(0), "0 messages");
    EXPECT_EQ(messageCountText(1), "1 message");
    EXPECT_EQ(messageCountText(4), "4 messages");
    // The fields are the strip's title, its detail, the short text for the button and whether it
    // is an error. The error flag matters beyond the wording, because the tab keeps an error on
    // show for longer.
    EXPECT_EQ(savedFeedback(ChatTranscriptOption::full, 4, "log.txt"),
              (TranscriptFeedback{"Saved Full Log", "4 messages written to log.txt.", "Saved", false}));
    EXPECT_EQ(saveFailedFeedback("log.txt", "Permission denied"),
              (TranscriptFeedback{"Save Failed", "Could not write log.txt: Permission denied", "Failed", true}));
    EXPECT_EQ(savePanelTitle(ChatTranscriptOption::clean), "Save Clean Chat Log");
}

TEST(MessageListRail, ValuesFollowToolThenProcessing) {
    // A named tool wins whatever the processing flag says, as the first two rows show with true
    // and false. Without a tool, processing alone decides between THINK and IDLE. The tool's name
    // is upper-cased for display.
    struct Case {
        std::optional<std::string> tool;
        bool processing;
        ChatRailValues values;
    } cases[] = {
        {"set_track_volume",
         true,
         {"TOOL", RailAccent::accentBright, false, "SET_TRACK_VOLUME", RailAccent::accentBright}},
        {"get_x", false, {"TOOL", RailAccent::accentBright, false, "GET_X", RailAccent::accentBright}},
        {std::nullopt, true, {"THINK", RailAccent::warning, true, "INFER", RailAccent::info}},
        {std::nullopt, false, {"IDLE", RailAccent::success, false, "STANDBY", RailAccent::textSecondary}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatRailValues::make(c.tool, c.processing), c.values);
    // The rail's counter keeps the plural for one event, unlike messageCountText, which has a
    // singular.
    EXPECT_EQ(railEventsText(1), "1 events");
}

TEST(MessageListPin, FollowsWhilePinnedAndRepinsOnAUserMessage) {
    using S = ChatListPin::Scroll;
    ChatListPin pin;
    ChatListPin::Watched w;
    // The first appearance jumps to the end and records these values. The next update compares
    // against them, which is why the same values then ask for no scroll.
    EXPECT_EQ(pin.appeared(w), S::jump);
    EXPECT_EQ(pin.update(w), S::none);  // nothing changed
    w.messageCount = 1;
    w.lastIsUser = true;
    // A new message of the user's scrolls with animation, while the growing stream below jumps.
    // Growth comes in many small steps, and each animation would still be running when the next
    // one was due.
    EXPECT_EQ(pin.update(w), S::animated);
    w.lastMessageLength = 40;  // the stream grows
    EXPECT_EQ(pin.update(w), S::jump);

    // The user scrolls up: growth, tools and the turn's end no longer move the view.
    pin.anchorLeftView();
    EXPECT_FALSE(pin.isPinnedToBottom());
    w.lastMessageLength = 80;
    // The length went from 40 to 80, the same kind of change that made the pinned list jump above.
    // The only difference is that the anchor at the end has left the view.
    EXPECT_EQ(pin.update(w), S::none);
    w.currentToolCall = "get_session_info";
    EXPECT_EQ(pin.update(w), S::none);
    w.messageCount = 3;
    w.lastIsUser = false;
    EXPECT_EQ(pin.update(w), S::none);
    // The next message of the user pins again.
    w.messageCount = 4;
    w.lastIsUser = true;
    // The user's own message overrides the earlier scroll up. The step before, with three messages
    // and a last one not from the user, shows that a higher count alone does not pin.
    EXPECT_EQ(pin.update(w), S::animated);
    EXPECT_TRUE(pin.isPinnedToBottom());

    // A programmatic scroll that hides the anchor does not unpin.
    pin.scrollStarted();
    pin.anchorLeftView();
    EXPECT_TRUE(pin.isPinnedToBottom());
    // Until this reset the pin treats a hidden anchor as the work of its own scroll. After it the
    // same anchorLeftView call counts as the user's and unpins.
    pin.autoScrollReset();
    pin.anchorLeftView();
    EXPECT_FALSE(pin.isPinnedToBottom());
    pin.anchorEnteredView();
    EXPECT_TRUE(pin.isPinnedToBottom());
    // An emptied conversation does not pin by itself.
    pin.anchorLeftView();
    // The count falls from 4 to 0 while the list is unpinned, a change in the watched values that
    // must not be taken for a new message.
    w = {};
    EXPECT_EQ(pin.update(w), S::none);
}

TEST(MessageRowText, StatusIconsAndCopyLabels) {
    // Without a status the two icons part ways. A call has no outcome yet and shows the dial,
    // while a result is judged by its text: "ERROR:" at the start, in either case, means failure,
    // but the word "error" inside a sentence does not.
    struct Case {
        std::optional<Status> status;
        const char* content;
        StatusIcon use;
        StatusIcon result;
    } cases[] = {
        {Status::succeeded, "", {"checkmark.circle.fill", true}, {"checkmark.circle.fill", true}},
        {Status::failed, "", {"exclamationmark.triangle.fill", false}, {"exclamationmark.triangle.fill", false}},
        {Status::running, "", {"dial.medium.fill", false}, {"dial.medium.fill", false}},
        {std::nullopt, "all fine", {"dial.medium.fill", false}, {"checkmark.circle.fill", true}},
        {std::nullopt, "ERROR: no track", {"dial.medium.fill", false}, {"exclamationmark.triangle.fill", false}},
        {std::nullopt, "an error occurred", {"dial.medium.fill", false}, {"checkmark.circle.fill", true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolUseStatusIcon(c.status), c.use) << c.content;
        EXPECT_EQ(toolResultStatusIcon(c.status, c.content), c.result) << c.content;
    }
    ChatMessage call(ChatMessage::Role::toolUse, "{}");
    EXPECT_EQ(copyRoleLabel(call), "Tool Call: tool");
    ChatMessage result(ChatMessage::Role::toolResult, "ok", {.toolName = "get_tempo"});
    EXPECT_EQ(copyRoleLabel(result), "Tool Result: get_tempo");
    // For a reply the thinking block is removed and the rest trimmed. Streamed text, when given,
    // takes the place of the stored content. The user's own text, checked last, keeps its line
    // breaks exactly as typed.
    ChatMessage reply(ChatMessage::Role::assistant, "<thinking>hm</thinking>\n Hi \n", {.isStreaming = true});
    EXPECT_EQ(visibleContent(reply, std::nullopt), "Hi");
    EXPECT_EQ(visibleContent(reply, std::string("  Streaming now ")), "Streaming now");
    ChatMessage user(ChatMessage::Role::user, "\n keep \n");
    EXPECT_EQ(visibleContent(user, std::nullopt), "\n keep \n");
}

// A tool row is read out with its status in words, as its icon shows it: a failed
// call and a succeeded one no longer read alike.
TEST(MessageRowText, ToolRowsAreReadWithTheirStatus) {
    using Role = ChatMessage::Role;
    // A stored status is used first, and a result without one is read from its text. The sentence
    // about the user's stop turns "failed" into "stopped", so that a stop is not read out as a
    // fault. A line break in a tool's name becomes a space, and a missing name is replaced by
    // "tool" or "result".
    const struct {
        Role role;
        std::optional<std::string> tool;
        std::optional<Status> status;
        const char* content;
        const char* name;
    } cases[] = {
        {Role::toolResult, "get_locators", Status::failed, "Error: no set", "Tool result: get_locators, failed"},
        {Role::toolResult, "get_locators", Status::succeeded, "{}", "Tool result: get_locators, succeeded"},
        {Role::toolResult, "play", Status::failed,
         "Not run: the user stopped this message before this tool was called.", "Tool result: play, stopped"},
        {Role::toolResult, std::nullopt, std::nullopt, "error: no track", "Tool result: result, failed"},
        {Role::toolResult, "set\nc", std::nullopt, "ok", "Tool result: set c, succeeded"},
        {Role::toolUse, "get_tempo", Status::running, "{}", "Tool call: get_tempo, running"},
        {Role::toolUse, std::nullopt, std::nullopt, "{}", "Tool call: tool, running"},
        {Role::toolUse, "get_tempo", Status::failed, "{}", "Tool call: get_tempo, failed"},
        {Role::toolUse, "get_tempo", Status::succeeded, "{}", "Tool call: get_tempo, succeeded"},
    };
    for (const auto& c : cases) {
        const ChatMessage message(c.role, c.content, {.toolName = c.tool, .toolCallStatus = c.status});
        EXPECT_EQ(toolRowAccessibleName(message).toStdString(), c.name);
    }
}

TEST(MarkdownTable, ColumnWidthsAre7PerCharacterPlus28Within96And220) {
    // The longest cell decides a column, header included. Twenty characters give 20 * 7 + 28 =
    // 168; forty would give 308 and are held at 220; "Track" would give 63 and is raised to 96.
    // The second row has a single cell, so rows shorter than the header must be accepted.
    ChatMessage::DisplayTable table;
    table.headers = {"Track", std::string(20, 'x'), "H", "E"};
    table.rows = {{"Kick", "y", std::string(40, 'z')}, {"é🎛️"}};
    EXPECT_EQ(markdownTableColumnWidths(table), (std::vector<double>{96, 168, 220, 96}));
}

TEST(MixIssueGraph, RangesTicksAndLabelsOfTheExamples) {
    // The range runs from a third of the low edge to four times the high one, kept within 20 to
    // 20000 Hz. For 250-500 that is 83.3 to 2000. For 20-60 the low end would be 6.7 and stays at
    // 20; for 6000-20000 the high end would be 80000 and stays at 20000.
    struct Case {
        double low, high;
        G::DisplayRange range;
        std::vector<double> ticks;
        std::vector<std::string> labels;
    } cases[] = {
        {250, 500, {250.0 / 3, 2000}, {120, 250, 500, 1000, 2000}, {"120 Hz", "250 Hz", "500 Hz", "1 kHz", "2 kHz"}},
        {20, 60, {20, 240}, {20, 40, 80, 120}, {"20 Hz", "40 Hz", "80 Hz", "120 Hz"}},
        {6000, 20000, {2000, 20000}, {2000, 5000, 10000, 20000}, {"2 kHz", "5 kHz", "10 kHz", "20 kHz"}},
    };
    for (const Case& c : cases) {
        const G::DisplayRange range = G::displayRange(c.low, c.high);
        EXPECT_DOUBLE_EQ(range.start, c.range.start);
        EXPECT_DOUBLE_EQ(range.end, c.range.end);
        EXPECT_EQ(G::ticks(range), c.ticks);
        std::vector<std::string> labels;
        for (double t : G::ticks(range)) labels.push_back(G::tickLabel(t));
        EXPECT_EQ(labels, c.labels);
    }
    // A start of 5001 just misses the 5000 mark, which leaves 10000 and 20000 of the round values
    // seen above. The ticks then are the start, the arithmetic middle and the end: (5001 + 20000)
    // / 2 = 12500.5.
    EXPECT_EQ(G::ticks({5001, 20000}), (std::vector<double>{5001, 12500.5, 20000}));
    EXPECT_EQ(G::tickLabel(2500), "2.5 kHz");
    // The plot leaves 8 at each side, 10 above and 20 below, so 300 by 118 gives 284 by 88. A view
    // of 10 by 20 would come out negative both ways and is held at 1 by 1.
    EXPECT_EQ(G::plotRect(10, 20), QRectF(8, 10, 1, 1));
    EXPECT_EQ(G::plotRect(300, 118), QRectF(8, 10, 284, 88));
}

TEST(MixIssueGraph, CurvesPeakWidthAndEveryBadInputStayFinite) {
    EXPECT_DOUBLE_EQ(G::peakHeight(0, 0), 0.58);
    EXPECT_DOUBLE_EQ(G::peakHeight(1, 2), 0.92);
    // From 1000 to 1200 Hz is about 0.26 octaves, too narrow to see as a curve, so the width stops
    // at 0.22. The next line has two octaves and gives 1.1, which is 0.55 for each octave.
    EXPECT_DOUBLE_EQ(G::curveWidthOctaves(1000, 1200), 0.22);
    EXPECT_NEAR(G::curveWidthOctaves(250, 1000), 1.1, 1e-12);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Band {
        // Each row breaks something different: a missing number, an infinite edge, a zero or
        // negative frequency, edges in the wrong order, a band above the audible range, or an
        // overlap outside 0 to 1. The first row is an ordinary band for comparison.
        double low, high, overlap;
    } bands[] = {{250, 500, 0.4}, {nan, 500, 0.5}, {250, inf, nan},     {0, 100, 2},
                 {900, 100, -1},  {-5, -1, 0.2},   {70000, 90000, 0.1}, {inf, -inf, inf}};
    const QRectF plot = G::plotRect(300, 118);
    for (const Band& b : bands) {
        MixIssueVisualization::Issue issue;
        issue.frequencyRange = {b.low, b.high};
        issue.overlapRatio = b.overlap;
        issue.tracks = {{"A", false}, {"B", true}, {"C", false}, {"D", false}};
        const G::DisplayRange range = G::displayRange(b.low, b.high);
        // The start must lie strictly below the end, because a range without width gives no scale
        // for placing frequencies on the plot.
        EXPECT_TRUE(std::isfinite(range.start) && std::isfinite(range.end) && range.start < range.end) << b.low;
        for (int k = 0; k < 3; ++k) {
            const auto points = G::curvePoints(issue, k, plot, range);
            // The count is asserted, not merely expected, because front() and back() below must
            // not be called on an empty list. The first and last points must meet the plot's edges
            // exactly, whatever the band.
            ASSERT_EQ(points.size(), 57u);
            for (const QPointF& p : points) ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y())) << b.low;
            EXPECT_DOUBLE_EQ(points.front().x(), plot.left());
            EXPECT_DOUBLE_EQ(points.back().x(), plot.right());
        }
        EXPECT_FALSE(G::accessibilityText(issue).empty());
    }
}

TEST(MixIssueCard, TextsOfTheCard) {
    MixIssueVisualization v;
    for (int i = 0; i < 5; ++i) {
        MixIssueVisualization::Issue issue;
        issue.band = "bass";
        issue.frequencyRange = {60, 250};
        issue.tracks = {{"Kick", false}, {"Bass", true}};
        issue.overlapRatio = 0.42;
        issue.severity = "high";
        v.issues.push_back(issue);
    }
    EXPECT_EQ(G::headerSubtitle(v), "5 collisions");
    v.beatStart = 0.0;
    v.beatEnd = 16.0;
    // Whole beats lose their decimals, so 16.0 reads "16", while 4.5 keeps its half.
    EXPECT_EQ(G::headerSubtitle(v), "5 collisions / beats 0-16");
    v.beatStart = 4.5;
    v.beatEnd = 8;
    EXPECT_EQ(G::headerSubtitle(v), "5 collisions / beats 4.5-8");
    // The start is still set here. With one end missing the beats are left out altogether and only
    // the count remains.
    v.beatEnd.reset();
    v.issues.resize(1);
    EXPECT_EQ(G::headerSubtitle(v), "1 collision");
    // The arguments are the total and the number shown. When nothing is hidden there is no footer,
    // which is different from an empty one.
    EXPECT_EQ(G::footerText(5, 3), "+ 2 more issues in the raw result");
    EXPECT_EQ(G::footerText(4, 3), "+ 1 more issue in the raw result");
    EXPECT_EQ(G::footerText(3, 3), std::nullopt);
    EXPECT_EQ(G::formatBeat(std::numeric_limits<double>::quiet_NaN()), "-");

    // This refers into the vector, so it is taken after the resize above, and the vector must not
    // change size while it is used.
    MixIssueVisualization::Issue& issue = v.issues[0];
    EXPECT_EQ(G::accessibilityText(issue), "Bass collision from 60-250 Hz, Kick and Bass, 42 percent overlap, HIGH.");
    // Severity is matched without regard to case, and the label and the spoken text print it in
    // capitals.
    struct Severity {
        const char* text;
        G::Tone tone;
    } severities[] = {
        {"HIGH", G::Tone::error}, {"Medium", G::Tone::warning}, {"resolved", G::Tone::success}, {"low", G::Tone::teal}};
    for (const Severity& s : severities) EXPECT_EQ(G::severityTone(s.text), s.tone) << s.text;
    issue.severity = "low";
    EXPECT_EQ(G::statusLabel(issue), "LOW");
    // An empty verdict counts as no verdict, so the suggestion takes its place. With neither left
    // there is no line at all.
    issue.groupEQVerdict = "";
    issue.suggestion = "Cut the bass at 120 Hz";
    EXPECT_EQ(G::adviceLine(issue), "Cut the bass at 120 Hz");
    issue.suggestion.reset();
    EXPECT_EQ(G::adviceLine(issue), std::nullopt);
    EXPECT_EQ(G::trackTone(0), G::Tone::error);
    EXPECT_EQ(G::trackTone(1), G::Tone::teal);
    // An index far past the first two tracks still gets a colour, so a caller need not limit the
    // number of tracks first.
    EXPECT_EQ(G::trackTone(7), G::Tone::warning);
}

}  // namespace
}  // namespace melko
