/*
 * Checks how a list of chat messages becomes plain text for copying or saving, and the menu data
 * and file names that go with it. The option picks which messages are included, the constructor
 * does the formatting, and the finished text and message count are then read from the transcript.
 * Each menu action maps to one option and to either the clipboard or a file. File names depend on
 * the time zone passed in but must not depend on the process's locale.
 */
#include <gtest/gtest.h>

#include "Models/Chat/ChatTranscript.h"

using namespace melko;
using Role = ChatMessage::Role;

namespace {

// One message of each role. The tool result has a short content and a different full one, so the
// expected text shows which of the two was used.
std::vector<ChatMessage> sample() {
    return {ChatMessage(Role::user, "hi"), ChatMessage(Role::toolUse, "call x", {.toolName = "x"}),
            ChatMessage(Role::toolResult, "short", {.fullContent = "the whole result", .toolName = "x"}),
            ChatMessage(Role::assistant, "hello")};
}

}  // namespace

TEST(ChatTranscript, Variants) {
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        ChatTranscriptOption option;
        std::optional<std::string> streaming;
        std::optional<std::string> header;
        std::string text;
        // Counts the messages that made it into the text, not those passed in.
        std::int64_t count;
    };
    std::vector<ChatMessage> unnamed = {ChatMessage(Role::toolUse, "a"), ChatMessage(Role::toolResult, "b")};
    std::vector<ChatMessage> streaming = {ChatMessage(Role::assistant, "", {.isStreaming = true})};
    std::vector<ChatMessage> streamingWithText = {
        ChatMessage(Role::assistant, "partial", {.fullContent = "partial full", .isStreaming = true})};
    // Clean keeps user and assistant messages, so the sample of four gives a count of 2; full
    // keeps all four and prefers the full content over the short one. A header is followed by a
    // blank line even when no message comes after it. The streaming text fills in only for a
    // streaming message that is still empty: once "partial" has arrived, "typing..." is no longer
    // used.
    const std::vector<Case> cases = {
        {"empty", {}, ChatTranscriptOption::clean, std::nullopt, std::nullopt, "", 0},
        {"empty with header", {}, ChatTranscriptOption::full, std::nullopt, "Header", "Header\n\n", 0},
        {"clean", sample(), ChatTranscriptOption::clean, std::nullopt, std::nullopt, "[You]\nhi\n\n[Melko]\nhello", 2},
        {"full", sample(), ChatTranscriptOption::full, std::nullopt, "H",
         "H\n\n[You]\nhi\n\n[Tool Call: x]\ncall x\n\n[Tool Result: x]\nthe whole result\n\n[Melko]\nhello", 4},
        {"tool labels without names", unnamed, ChatTranscriptOption::full, std::nullopt, std::nullopt,
         "[Tool Call: tool]\na\n\n[Tool Result: result]\nb", 2},
        {"streaming text stands in", streaming, ChatTranscriptOption::clean, "typing...", std::nullopt,
         "[Melko]\ntyping...", 1},
        {"content wins once there is some", streamingWithText, ChatTranscriptOption::full, "typing...", std::nullopt,
         "[Melko]\npartial full", 1},
    };
    for (const Case& c : cases) {
        const ChatTranscript transcript(c.messages, c.option, c.streaming, c.header);
        EXPECT_EQ(transcript.text, c.text) << c.name;
        EXPECT_EQ(transcript.messageCount, c.count) << c.name;
    }
    // Zero takes the plural and one the singular, the two counts where the wording is easily mixed
    // up.
    EXPECT_EQ(ChatTranscript({}, ChatTranscriptOption::clean).feedbackDetail(), "0 messages ready to paste.");
    EXPECT_EQ(ChatTranscript({ChatMessage(Role::user, "x")}, ChatTranscriptOption::clean).feedbackDetail(),
              "1 message ready to paste.");
    EXPECT_EQ(ChatTranscript::feedbackDurationMilliseconds, 1500);
}

TEST(ChatTranscript, ActionsAndOptions) {
    struct Row {
        ChatTranscriptAction action;
        std::string title;
        std::string image;
        bool copies;
        ChatTranscriptOption option;
    };
    const std::vector<Row> rows = {
        {ChatTranscriptAction::copyClean, "Copy Clean Chat", "doc.on.doc", true, ChatTranscriptOption::clean},
        {ChatTranscriptAction::copyFull, "Copy Full Chat", "text.alignleft", true, ChatTranscriptOption::full},
        {ChatTranscriptAction::saveClean, "Save Clean Log\u2026", "square.and.arrow.down", false,
         ChatTranscriptOption::clean},
        {ChatTranscriptAction::saveFull, "Save Full Log\u2026", "square.and.arrow.down.on.square", false,
         ChatTranscriptOption::full},
    };
    // Comes first and stops the test on a mismatch, because the loop indexes both lists with the
    // same i. The comparison by position also fixes the order of the actions.
    ASSERT_EQ(allChatTranscriptActions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(allChatTranscriptActions[i], rows[i].action);
        EXPECT_EQ(menuTitle(rows[i].action), rows[i].title);
        EXPECT_EQ(systemImage(rows[i].action), rows[i].image);
        // True for the copy actions and false for the save ones, which go to a file.
        EXPECT_EQ(copiesToClipboard(rows[i].action), rows[i].copies);
        EXPECT_EQ(transcriptOption(rows[i].action), rows[i].option);
    }
    EXPECT_EQ(feedbackTitle(ChatTranscriptOption::clean), "Copied Clean Chat");
    EXPECT_EQ(feedbackTitle(ChatTranscriptOption::full), "Copied Full Chat");
}

TEST(ChatTranscript, FileNameInTheGivenZone) {
    // One instant for all zones: 09:05 in UTC is 18:05 in Tokyo, nine hours ahead, and 01:05 at
    // eight hours behind. The 30 seconds are dropped from the name, and the time is written
    // without a colon, which some file systems refuse.
    const WallClockTime instant = *parseIsoDate("2025-03-07T09:05:30Z");
    EXPECT_EQ(suggestedFilename(ChatTranscriptOption::clean, instant, QTimeZone::utc()),
              "Melko Chat Clean 2025-03-07 0905.txt");
    EXPECT_EQ(suggestedFilename(ChatTranscriptOption::full, instant, QTimeZone(QByteArray("Asia/Tokyo"))),
              "Melko Chat Full 2025-03-07 1805.txt");
    EXPECT_EQ(suggestedFilename(ChatTranscriptOption::clean, instant, QTimeZone(-8 * 3600)),
              "Melko Chat Clean 2025-03-07 0105.txt");
    // Under this locale, formatting through the default QLocale could write Arabic-Indic digits;
    // the name must keep its ASCII ones.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(suggestedFilename(ChatTranscriptOption::clean, instant, QTimeZone::utc()),
              "Melko Chat Clean 2025-03-07 0905.txt");
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one. The checks above are expectations and not assertions, so this line is
    // reached even if one fails.
    QLocale::setDefault(QLocale::c());
}
