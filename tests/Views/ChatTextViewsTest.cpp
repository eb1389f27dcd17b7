// The chat's text views against what they draw: long reply lines read as written
// (every span whole and in its own format, words wrapped whole), the document's
// frame marks and separators kept inside their line in every view, a growing
// stream measured again, and the cut note counting characters.

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest/QTest>

#include "Models/Chat/ChatDisplayModel.h"
#include "Models/Chat/ChatLoop.h"
#include "Models/Chat/SavedConversation.h"
#include "Support/Utf8.h"
#include "Views/Chat/ChatMessageList.h"
#include "Views/Chat/ChatRichText.h"
#include "Views/Chat/ChatTab.h"
#include "Views/Chat/ChatTextZoom.h"
#include "Views/Chat/InlineMarkdown.h"
#include "Views/Chat/MessageBubble.h"
#include "Views/Design/MelkoMotion.h"
#include "common/TestSupport.h"
#include "fakes/StaticChatPaneLoop.h"

namespace melko {
namespace {

using Role = ChatMessage::Role;

// ----- long lines -----

enum class Kind { plain, bold, italic, code, link };

struct Piece {
    Kind kind;
    std::string text;
};

constexpr const char* linkTarget = "http://example.com/k";

std::string markdownOf(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) {
        switch (p.kind) {
        case Kind::plain: out += p.text; break;
        case Kind::bold: out += "**" + p.text + "**"; break;
        case Kind::italic: out += "*" + p.text + "*"; break;
        case Kind::code: out += "`" + p.text + "`"; break;
        case Kind::link: out += "[" + p.text + "](" + linkTarget + ")"; break;
        }
    }
    return out;
}

Kind kindOf(const QTextCharFormat& format) {
    if (format.isAnchor()) return Kind::link;
    if (format.fontWeight() >= QFont::Bold) return Kind::bold;
    if (format.fontItalic()) return Kind::italic;
    if (format.fontFixedPitch()) return Kind::code;
    return Kind::plain;
}

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::plain: return "plain";
    case Kind::bold: return "bold";
    case Kind::italic: return "italic";
    case Kind::code: return "code";
    case Kind::link: return "link";
    }
    return "?";
}

// The drawn text of a one-line document without the invisible break opportunities
// it may hold, and the kind of every character of it.
struct Drawn {
    QString text;
    std::vector<Kind> kinds;
    std::vector<QString> links;
};

Drawn drawnLine(const QTextDocument& document) {
    Drawn out;
    for (QTextBlock::iterator it = document.begin().begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        for (const QChar c : fragment.text()) {
            if (c == QChar(0x200B)) continue;
            out.text += c;
            out.kinds.push_back(kindOf(fragment.charFormat()));
            out.links.push_back(fragment.charFormat().anchorHref());
        }
    }
    return out;
}

std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "word ";
    return out;
}

// Plain words up to `at` characters, so that the next piece begins there.
std::string plainUpTo(std::size_t at) {
    std::string out = words(int(at / 5));
    out.resize(at, 'w');
    return out;
}

void expectDrawnAsWritten(const std::vector<Piece>& pieces, const std::string& name) {
    SCOPED_TRACE(name);
    ChatRichText view;
    view.setMarkdown(markdownOf(pieces), ChatTextZoom().bodyFont(), Qt::white);
    ASSERT_EQ(view.document().blockCount(), 1);
    const Drawn drawn = drawnLine(view.document());
    QString expected;
    std::vector<Kind> kinds;
    for (const Piece& p : pieces) {
        const QString text = QString::fromStdString(p.text);
        expected += text;
        kinds.insert(kinds.end(), std::size_t(text.size()), p.kind);
    }
    ASSERT_EQ(drawn.text, expected);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        ASSERT_EQ(drawn.kinds[i], kinds[i])
            << "character " << i << " '" << QString(expected[qsizetype(i)]).toStdString() << "' is "
            << nameOf(drawn.kinds[i]) << ", written " << nameOf(kinds[i]);
        if (kinds[i] == Kind::link) {
            ASSERT_EQ(drawn.links[i], QString::fromLatin1(linkTarget));
        }
    }
}

// Spans with spaces inside, across each place where a long line used to be cut
// (every 2,000 characters, after the last space before), and plain text after a
// span taking no format from it.
TEST(ChatLongLines, EverySpanIsDrawnWholeInItsOwnFormat) {
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
    };
    std::vector<Case> cases;
    const std::vector<std::pair<Kind, std::string>> spans = {
        {Kind::bold, "bold 163"}, {Kind::italic, "in passing"}, {Kind::code, "set eq 80"}, {Kind::link, "link 110"}};
    for (const std::size_t cut : {2000u, 4000u, 6000u}) {
        for (const auto& [kind, text] : spans) {
            // The span starts a few characters before the cut and ends after it.
            for (const std::size_t before : {1u, 4u, 9u}) {
                cases.push_back({std::string(nameOf(kind)) + " across " + std::to_string(cut) + " from " +
                                     std::to_string(before) + " before",
                                 {{Kind::plain, plainUpTo(cut - before)},
                                  {kind, text},
                                  {Kind::plain, " and then plain words " + words(420)}}});
            }
        }
    }
    const std::string tail = " supercalifragilistic and more plain words.";
    cases.push_back(
        {"a plain tail after bold", {{Kind::plain, words(396)}, {Kind::bold, "bold"}, {Kind::plain, tail}}});
    cases.push_back(
        {"a plain tail after a link", {{Kind::plain, words(396)}, {Kind::link, "link"}, {Kind::plain, tail}}});
    cases.push_back(
        {"a short line ending in a link", {{Kind::plain, "see "}, {Kind::link, "docs"}, {Kind::plain, "."}}});
    cases.push_back({"spans back to back past the cuts",
                     {{Kind::plain, plainUpTo(1995)},
                      {Kind::bold, "one two"},
                      {Kind::plain, " "},
                      {Kind::link, "three four"},
                      {Kind::plain, " "},
                      {Kind::code, "five six"},
                      {Kind::plain, " " + words(800)},
                      {Kind::italic, "seven eight"},
                      {Kind::plain, " end"}}});
    for (const Case& c : cases) expectDrawnAsWritten(c.pieces, c.name);
}

// A character outside the first plane is two halves in the document: it stays one
// character wherever it falls in a long line.
TEST(ChatLongLines, CharactersOutsideTheFirstPlaneStayWhole) {
    const std::string guitar = "\xF0\x9F\x8E\xB8";  // U+1F3B8
    for (const std::size_t at : {1999u, 2000u, 2001u, 3999u}) {
        SCOPED_TRACE(at);
        // One word without spaces (every break is an inserted one), and the same among words.
        for (const bool spaced : {false, true}) {
            std::string line = spaced ? plainUpTo(at) : std::string(at, 'x');
            line += guitar + std::string(2500, 'y') + " **b" + guitar + "**";
            ChatRichText view;
            view.setMarkdown(line, ChatTextZoom().bodyFont(), Qt::white);
            const QString raw = view.document().toRawText();
            for (qsizetype i = 0; i < raw.size(); ++i) {
                const bool paired = raw[i].isHighSurrogate()  ? i + 1 < raw.size() && raw[i + 1].isLowSurrogate()
                                    : raw[i].isLowSurrogate() ? i > 0 && raw[i - 1].isHighSurrogate()
                                                              : true;
                ASSERT_TRUE(paired) << "half a character at " << i;
            }
            QString shown = raw;
            shown.remove(QChar(0x200B));
            std::string expected = line;
            expected.replace(expected.find("**"), 2, "");
            expected.replace(expected.find("**"), 2, "");
            EXPECT_EQ(shown, QString::fromStdString(expected));
        }
    }
}

// Where each laid-out line of the block ends, as character positions in it.
std::vector<int> lineEnds(const QTextBlock& block) {
    std::vector<int> ends;
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i)
        ends.push_back(layout->lineAt(i).textStart() + layout->lineAt(i).textLength());
    return ends;
}

// An ordinary long paragraph beside a short one wraps between words in both; only
// a word longer than the row is broken, and only inside itself.
TEST(ChatLongLines, LongParagraphsWrapBetweenWords) {
    std::string longParagraph;
    for (int i = 0; longParagraph.size() < 2100; ++i) {
        longParagraph += i % 17 == 3   ? "**hertz keeps** "
                         : i % 23 == 5 ? "[bass guitar](http://example.com/b) "
                                       : "keeps the hertz ";
    }
    std::string shortParagraph;
    while (shortParagraph.size() < 330) shortParagraph += "bass guitar rumble ";
    const std::string longWord(3000, 'z');
    const std::string reply = longParagraph + "\n\n" + shortParagraph + "\n" + longWord + " tail";

    ChatRichText view;
    view.setMarkdown(reply, ChatTextZoom().bodyFont(), Qt::white);
    const int width = 420;
    const int height = view.heightForWidth(width);
    EXPECT_GT(height, 0);
    const QTextDocument& document = view.document();
    ASSERT_EQ(document.blockCount(), 4);
    for (const int number : {0, 2}) {
        SCOPED_TRACE(number);
        const QTextBlock block = document.findBlockByNumber(number);
        const QString text = block.text();
        const std::vector<int> ends = lineEnds(block);
        ASSERT_GT(ends.size(), number == 0 ? 10u : 1u);
        for (std::size_t i = 0; i + 1 < ends.size(); ++i)
            EXPECT_EQ(text[ends[i] - 1], QLatin1Char(' '))
                << "line " << i << " ends in \"" << text.mid(ends[i] - 12, 12).toStdString() << "|"
                << text.mid(ends[i], 12).toStdString() << "\"";
    }
    // The word longer than the row wraps inside itself, and its tail word stays whole.
    const QTextBlock wordBlock = document.findBlockByNumber(3);
    const std::vector<int> ends = lineEnds(wordBlock);
    ASSERT_GT(ends.size(), 2u);
    QString wordText = wordBlock.text();
    EXPECT_TRUE(wordText.endsWith(QStringLiteral(" tail")));
    EXPECT_EQ(wordText.left(ends.back()).right(5), QStringLiteral(" tail"));
    wordText.remove(QChar(0x200B));
    EXPECT_EQ(wordText, QString::fromStdString(longWord + " tail"));
}

// A reply line dense with spans, of every kind and with spaces inside, long past
// what one turn puts in: `pieces` as written, about `length` characters of them.
std::vector<Piece> denseLine(std::size_t length) {
    std::vector<Piece> pieces;
    std::size_t size = 0;
    for (int i = 0; size < length; ++i) {
        Piece piece{Kind::plain, " "};
        switch (i % 10) {
        case 1: piece = {Kind::bold, "bold " + std::to_string(i)}; break;
        case 3: piece = {Kind::italic, "a"}; break;
        case 5: piece = {Kind::code, "set eq " + std::to_string(i % 97)}; break;
        case 7: piece = {Kind::link, "link " + std::to_string(i)}; break;
        case 9: piece = {Kind::plain, " plain words " + std::to_string(i) + " "}; break;
        default: break;
        }
        size += piece.text.size();
        pieces.push_back(std::move(piece));
    }
    // Spans back to back with no space between: one long word of formats.
    for (int i = 0; i < 3000; ++i) pieces.push_back({i % 2 ? Kind::plain : Kind::italic, "a"});
    pieces.push_back({Kind::plain, " end"});
    return pieces;
}

// What a document draws, paragraph after paragraph, without its break opportunities.
Drawn drawnText(const QTextDocument& document) {
    Drawn out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            for (const QChar c : fragment.text()) {
                if (c == QChar(0x200B)) continue;
                out.text += c;
                out.kinds.push_back(kindOf(fragment.charFormat()));
                out.links.push_back(fragment.charFormat().anchorHref());
            }
        }
    }
    return out;
}

void expectAsWritten(const QTextDocument& document, const std::vector<Piece>& pieces) {
    const Drawn drawn = drawnText(document);
    QString expected;
    std::vector<Kind> kinds;
    for (const Piece& p : pieces) {
        const QString text = QString::fromStdString(p.text);
        expected += text;
        kinds.insert(kinds.end(), std::size_t(text.size()), p.kind);
    }
    const auto differ = std::mismatch(drawn.text.begin(), drawn.text.end(), expected.begin(), expected.end());
    const qsizetype at = qsizetype(differ.first - drawn.text.begin());
    ASSERT_EQ(drawn.text, expected) << "from character " << at << ": \"" << drawn.text.mid(at - 20, 40).toStdString()
                                    << "\", written \"" << expected.mid(at - 20, 40).toStdString() << "\"";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        ASSERT_EQ(drawn.kinds[i], kinds[i])
            << "character " << i << " is " << nameOf(drawn.kinds[i]) << ", written " << nameOf(kinds[i]);
        if (kinds[i] == Kind::link) {
            ASSERT_EQ(drawn.links[i], QString::fromLatin1(linkTarget));
        }
    }
}

// A line of some 110,000 characters and 30,000 spans goes in over many turns, a
// bounded share a turn, as paragraphs that each end where a line may break; drawn
// together they are the line as written, every word whole and every span in its
// own format.
TEST(ChatLongLines, ADenseLineGoesInABoundedShareATurnAsWritten) {
    // Dense with spans, and long with hardly any: the share is bounded by both.
    std::vector<Piece> sparse;
    for (int i = 0; i < 15000; ++i) sparse.push_back({Kind::plain, "words " + std::to_string(i) + " "});
    sparse.push_back({Kind::bold, "end"});
    const std::vector<std::pair<const char*, std::vector<Piece>>> lines = {{"dense", denseLine(110000)},
                                                                           {"sparse", sparse}};
    for (const auto& [name, pieces] : lines) {
        SCOPED_TRACE(name);
        ChatRichText view;
        view.resize(900, 480);
        view.show();
        // Each turn: what went in since the turn before.
        std::vector<int> grown;
        int last = 0;
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            grown.push_back(view.document().characterCount() - last);
            last = view.document().characterCount();
        });
        turns.start();
        view.setMarkdown(markdownOf(pieces), ChatTextZoom().bodyFont(), Qt::white);
        EXPECT_FALSE(view.isComplete()) << "all of it in one turn";
        ASSERT_TRUE(test::waitUntil([&] { return view.isComplete(); }, std::chrono::minutes(2)))
            << "waited for the whole line to go in";
        turns.stop();
        EXPECT_GT(grown.size(), 5u);
        // A share, and the paragraph begun in it, running on to the next place a line may break.
        const int bound = int(2 * ChatRichText::kShareCharacters + longestUnbrokenRun);
        for (std::size_t i = 0; i < grown.size(); ++i) ASSERT_LE(grown[i], bound) << "turn " << i;

        const QTextDocument& document = view.document();
        ASSERT_GT(document.blockCount(), 1);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            int runs = 0;
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) ++runs;
            EXPECT_LE(runs, int(ChatRichText::kShareRuns) + 2) << "paragraph " << block.blockNumber();
            EXPECT_LE(block.length(), int(ChatRichText::kShareCharacters + longestUnbrokenRun))
                << "paragraph " << block.blockNumber();
            if (block.next().isValid()) {
                const QString text = block.text();
                ASSERT_FALSE(text.isEmpty());
                EXPECT_TRUE(isBreakAfter(text.back()))
                    << "paragraph " << block.blockNumber() << " ends inside a word: " << text.right(20).toStdString();
            }
        }
        expectAsWritten(document, pieces);
    }
}

// The same line streamed in: each step reads the line again, keeps the paragraphs
// it begins with, and ends up drawn as written.
TEST(ChatLongLines, ADenseLineStreamedInKeepsWhatItBeginsWith) {
    const std::vector<Piece> pieces = denseLine(60000);
    const std::string line = markdownOf(pieces);
    ChatRichText view;
    view.resize(900, 480);
    view.show();
    std::size_t shown = 0;
    int marked = 0;
    while (shown < line.size()) {
        shown = std::min(line.size(), shown + 16 * 1024);
        view.setMarkdown(line.substr(0, shown), ChatTextZoom().bodyFont(), Qt::white);
        ASSERT_TRUE(test::waitUntil([&] { return view.isComplete(); }, std::chrono::minutes(1)))
            << "waited for the step to go in";
        EXPECT_EQ(view.linesReadLast(), 1) << "the line is read once a step";
        // The paragraphs of the step before are still there, but for its last one or
        // two (where a span the step cut open may have closed).
        int kept = 0;
        for (QTextBlock block = view.document().begin(); block.isValid() && block.userState() == 1;
             block = block.next())
            ++kept;
        EXPECT_GE(kept, marked - 2);
        marked = view.document().blockCount();
        for (QTextBlock block = view.document().begin(); block.isValid(); block = block.next()) block.setUserState(1);
    }
    EXPECT_GT(marked, 2);
    expectAsWritten(view.document(), pieces);
}

// ----- every view's text -----

QList<ChatRichText*> textsOf(QWidget& widget) {
    return widget.findChildren<ChatRichText*>();
}

// The document's frame marks and the separators stay inside their line in the
// paragraphs, the code blocks, the streamed reply, the user's bubble and the raw
// tool result alike. (A finished reply's blocks are split into lines at every
// separator before they reach a view: there only the frame marks are left.)
TEST(ChatTextViews, FrameMarksAndSeparatorsStayInsideTheirLine) {
    MelkoMotion::setSettled(true);
    const std::string marks = "a\uFDD0b c\uFDD1d";
    const QString marksShown = QStringLiteral("a\uFFFDb c\uFFFDd");
    const std::string separators = "a\uFDD0b\u2029c\rd";
    const QString separatorsShown = QStringLiteral("a\uFFFDb\u2028c d");
    struct Case {
        const char* name;
        ChatMessage message;
        std::optional<std::string> streamed;
        QString secondLine;
        bool expandResult = false;
    };
    const std::vector<Case> cases = {
        {"a paragraph", ChatMessage(Role::assistant, "first\n" + marks), std::nullopt, marksShown},
        {"a code block", ChatMessage(Role::assistant, "```\nfirst\n" + marks + "\n```"), std::nullopt, marksShown},
        {"a code block with a language", ChatMessage(Role::assistant, "```text\nfirst\n" + marks + "\n```"),
         std::nullopt, marksShown},
        {"a streamed reply", ChatMessage(Role::assistant, "", {.isStreaming = true}), "first\n" + separators,
         separatorsShown},
        {"a user message", ChatMessage(Role::user, "first\n" + separators), std::nullopt, separatorsShown},
        {"a tool result", ChatMessage(Role::toolResult, "first\n" + separators, {.toolName = "get_session_info"}),
         std::nullopt, separatorsShown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBubble bubble(c.message, c.streamed, {}, {});
        if (c.expandResult) bubble.toggleToolResult();
        bubble.resize(600, 400);
        bubble.show();
        QCoreApplication::processEvents();
        const auto texts = textsOf(bubble);
        ASSERT_EQ(texts.size(), 1);
        const QTextDocument& document = texts[0]->document();
        ASSERT_EQ(document.blockCount(), 2) << document.toRawText().toStdString();
        EXPECT_EQ(document.findBlockByNumber(0).text(), QStringLiteral("first"));
        EXPECT_EQ(document.findBlockByNumber(1).text(), c.secondLine);
        EXPECT_EQ(document.rootFrame()->childFrames().size(), 0);
    }
    MelkoMotion::setSettled(false);
}

// ----- streaming and limits -----

// A reply that grows while it streams is measured again: a row sized from its first
// words would hide the lines that came after.
TEST(ChatStreamedText, AGrowingReplyIsMeasuredAgain) {
    const QFont body = ChatTextZoom().bodyFont();
    ChatRichText view;
    std::string reply = "The kick";
    view.setMarkdown(reply, body, Qt::white);
    int before = view.heightForWidth(160);
    for (int step = 0; step < 6; ++step) {
        reply += " and the **bass** share the low end";
        view.setMarkdown(reply, body, Qt::white);
        const int now = view.heightForWidth(160);
        EXPECT_GT(now, before) << "after step " << step;
        before = now;
    }

    // In the chat pane's row: every line of the grown reply is shown.
    MelkoMotion::setSettled(true);
    test::StaticChatPaneLoop loop;
    ChatTab tab(ChatTabEnvironment{.loop = &loop});
    tab.resize(700, 600);
    tab.show();
    loop.messages = {ChatMessage(Role::user, "Walk me through it"),
                     ChatMessage(Role::assistant, "", {.isStreaming = true})};
    loop.processing = true;
    loop.streaming = "The kick";
    loop.publish();
    QCoreApplication::processEvents();
    for (int step = 0; step < 12; ++step) {
        loop.streaming += " and the **bass** share the low end";
        loop.publish();
        QPointer<ChatRichText> text = tab.messageList()->lastBubble()->streamingTextView();
        ASSERT_NE(text, nullptr);
        // The height the text needs at the row's width, measured afresh.
        const auto needed = [&] {
            ChatRichText fresh;
            fresh.setMarkdown(loop.streaming, body, Qt::white);
            return fresh.heightForWidth(text->width());
        };
        EXPECT_TRUE(test::waitUntil([&] { return text->height() == needed(); }, std::chrono::seconds(5)))
            << "waited for the row to show every line after step " << step << ": " << text->height() << " of "
            << needed();
    }
    ChatRichText* text = tab.messageList()->lastBubble()->streamingTextView();
    EXPECT_GT(text->height(), 3 * QFontMetrics(body).height());
    MelkoMotion::setSettled(false);
}

// A stream faster than the row reads it is shown a step a turn, and then whole.
// Each piece of a streaming reply is laid out once, at the width its text has:
// what a layout above asks of it (its size hint, and its height at the hint's
// width, for a long line the widest) is answered without laying the text out
// there, to be laid out again at its own width when it paints.
TEST(ChatStreamedText, EachPieceIsLaidOutAtItsOwnWidthOnly) {
    const QFont body = ChatTextZoom().bodyFont();
    ChatRichText view;
    view.resize(480, 100);
    std::string reply = "The kick";
    // A short reply is laid out unwrapped too, to measure it (its lines are whole at
    // any width past that); a longer one, as a line of several hundred characters,
    // only at its own width.
    for (int piece = 0; piece < 40; ++piece) {
        reply += " and the **bass** share the low end";
        view.setMarkdown(reply, body, Qt::white);
        const QSize hint = view.sizeHint();
        view.heightForWidth(hint.width());
        const double laidOutAt = view.document().textWidth();
        EXPECT_TRUE(laidOutAt == 480.0 || (reply.size() < 300 && laidOutAt == -1.0))
            << "laid out at " << laidOutAt << " after piece " << piece << ", " << reply.size() << " bytes";
    }
}

TEST(ChatStreamedText, AFastStreamIsShownAStepATurnThenWhole) {
    MelkoMotion::setSettled(true);
    const QFont body = ChatTextZoom().bodyFont();
    std::string live;
    for (int i = 0; i < 2000; ++i) live += "Line " + std::to_string(i) + " keeps the **bass** under the kick\n";
    // The text read whole (its reading lets the event loop turn: before the row exists).
    const auto wholeText = [&] {
        ChatRichText whole;
        whole.setMarkdown(ChatMessage::sanitizeAssistantContent(live), body, Qt::white);
        EXPECT_TRUE(test::waitUntil([&] { return whole.isComplete(); })) << "waited for the whole text to go in";
        return whole.plainText();
    };
    const QString whole = wholeText();
    ChatMessage streaming(Role::assistant, "", {.isStreaming = true});
    MessageBubble bubble(streaming, live, {}, {});
    bubble.resize(600, 400);
    bubble.show();
    QPointer<ChatRichText> text = bubble.streamingTextView();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(bubble.showsWholeStream());
    EXPECT_LT(text->plainText().size(), whole.size() / 2);
    EXPECT_TRUE(whole.startsWith(text->plainText()));
    ASSERT_TRUE(test::waitUntil([&] { return bubble.showsWholeStream(); })) << "waited for the row to catch up";
    EXPECT_EQ(text->plainText(), whole);

    // More at once while it streams on: the same again from where it was.
    for (int i = 0; i < 2000; ++i) live += "More " + std::to_string(i) + " with `code` in it\n";
    bubble.setMessage(streaming, live);
    EXPECT_FALSE(bubble.showsWholeStream());
    ASSERT_TRUE(test::waitUntil([&] { return bubble.showsWholeStream(); })) << "waited for the row to catch up";
    EXPECT_EQ(text->plainText(), wholeText());
    MelkoMotion::setSettled(false);
}

// Every paragraph's characters, each with the kind it is drawn as.
struct DrawnDocument {
    QStringList paragraphs;
    std::vector<Kind> kinds;
};

DrawnDocument drawnDocument(const QTextDocument& document) {
    DrawnDocument out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString text;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            text += fragment.text();
            out.kinds.insert(out.kinds.end(), std::size_t(fragment.text().size()), kindOf(fragment.charFormat()));
        }
        out.paragraphs.push_back(text);
    }
    return out;
}

// A reply streamed in small deltas, faster than the row reads it: lines split across
// deltas and spans still open when a delta ends (read as plain text until they close)
// end up drawn as the whole reply read at once.
TEST(ChatStreamedText, SmallDeltasEndDrawnAsTheWholeReply) {
    MelkoMotion::setSettled(true);
    const QFont body = ChatTextZoom().bodyFont();
    std::string reply;
    for (int i = 0; i < 400; ++i)
        reply += "Line " + std::to_string(i) + " keeps the **bass** under *the kick*, `eq` at 80 Hz\n";
    reply += "An open *span that closes* later, **bold that `code` crosses**, and a [link](https://example.com) end";
    ChatMessage streaming(Role::assistant, "", {.isStreaming = true});
    MessageBubble bubble(streaming, reply.substr(0, 20003), {}, {});
    bubble.resize(600, 400);
    bubble.show();
    EXPECT_FALSE(bubble.showsWholeStream());
    // A first delta longer than a step, then deltas of 11 bytes that split words,
    // lines and every span's marks; the event loop turns now and then, as it does
    // between a stream's deltas.
    for (std::size_t shown = 20003; shown < reply.size();) {
        shown = std::min(reply.size(), shown + 11);
        bubble.setMessage(streaming, reply.substr(0, shown));
        if (shown % 97 < 11) QCoreApplication::processEvents();
    }
    ASSERT_TRUE(test::waitUntil([&] { return bubble.showsWholeStream(); })) << "waited for the row to catch up";

    ChatRichText whole;
    whole.setMarkdown(ChatMessage::sanitizeAssistantContent(reply), body, Qt::white);
    ASSERT_TRUE(test::waitUntil([&] { return whole.isComplete(); })) << "waited for the whole reply to go in";
    const DrawnDocument expected = drawnDocument(whole.document());
    const DrawnDocument drawn = drawnDocument(bubble.streamingTextView()->document());
    ASSERT_EQ(drawn.paragraphs, expected.paragraphs);
    ASSERT_EQ(drawn.kinds.size(), expected.kinds.size());
    for (std::size_t i = 0; i < expected.kinds.size(); ++i)
        ASSERT_EQ(drawn.kinds[i], expected.kinds[i])
            << "character " << i << " is " << nameOf(drawn.kinds[i]) << ", read whole " << nameOf(expected.kinds[i]);
    // The last line's spans are read as closed, not as the plain marks they began as.
    EXPECT_FALSE(expected.paragraphs.back().contains(QLatin1Char('*')));
    MelkoMotion::setSettled(false);
}

// A reply streamed in steps ends drawn as the same reply read whole: an entity that
// decodes to a line feed breaks the line inside its paragraph (a later line that
// changes then takes nothing of it with it), and a long line whose shown part ends
// after a space goes on in the same paragraph when the rest comes, or ends there
// when a line break comes.
TEST(ChatStreamedText, StepsEndDrawnAsTheWholeReplyParagraphForParagraph) {
    std::string long369;
    while (long369.size() < 369) long369 += "bass ";
    long369.resize(369, 'x');
    ASSERT_EQ(long369[359], ' ');
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        QStringList paragraphs;
    };
    const std::vector<Case> cases = {
        {"a decimal line feed entity",
         {"a&#10;b\nhello", "a&#10;b\nhello world"},
         {QStringLiteral("a\u2028b"), QStringLiteral("hello world")}},
        {"a hexadecimal line feed entity in a span",
         {"*a&#x0A;b*\nhi", "*a&#x0A;b*\nhi there"},
         {QStringLiteral("a\u2028b"), QStringLiteral("hi there")}},
        {"paragraph characters as entities",
         {"a&#13;b&#x2029;c&#xFDD0;d\nx", "a&#13;b&#x2029;c&#xFDD0;d\nxy"},
         {QStringLiteral("a b\u2028c\uFFFDd"), QStringLiteral("xy")}},
        {"a long line cut after a space", {long369.substr(0, 360), long369}, {QString::fromStdString(long369)}},
        {"a long line, then the line after it",
         {long369.substr(0, 360), long369.substr(0, 360) + "\nnext"},
         {QString::fromStdString(long369.substr(0, 360)), QStringLiteral("next")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatRichText streamed;
        streamed.resize(600, 400);
        streamed.show();
        for (const std::string& step : c.steps) {
            streamed.setMarkdown(step, ChatTextZoom().bodyFont(), Qt::white);
            ASSERT_TRUE(test::waitUntil([&] { return streamed.isComplete(); })) << "waited for the step to go in";
        }
        ChatRichText whole;
        whole.setMarkdown(c.steps.back(), ChatTextZoom().bodyFont(), Qt::white);
        ASSERT_TRUE(test::waitUntil([&] { return whole.isComplete(); })) << "waited for the reply to go in";
        const auto shown = [](const QTextDocument& document) {
            return drawnDocument(document).paragraphs.join(QStringLiteral(" | ")).toStdString();
        };
        EXPECT_EQ(shown(whole.document()), c.paragraphs.join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(shown(streamed.document()), c.paragraphs.join(QStringLiteral(" | ")).toStdString());
    }
}

// The note under a cut text counts characters, whatever their length in bytes or halves.
TEST(ChatStreamedText, TheCutNoteCountsCharacters) {
    const QFont body = ChatTextZoom().bodyFont();
    {
        // Two bytes each: 100,000 shown, 50,000 left out.
        std::string accents;
        for (int i = 0; i < 150000; ++i) accents += "\xC3\xA9";
        ChatRichText view;
        view.setMarkdown(accents, body, Qt::white);
        ASSERT_TRUE(test::waitUntil([&] { return view.isComplete(); })) << "waited for the whole text to go in";
        EXPECT_TRUE(view.plainText().endsWith(QStringLiteral("\u2026 50000 more characters not shown")))
            << view.plainText().right(50).toStdString();
    }
    {
        // Plain text, cut in the middle of a character outside the first plane.
        QString text(199999, QLatin1Char('a'));
        for (int i = 0; i < 11; ++i) text += QString::fromUcs4(U"\U0001F3B8");
        ChatRichText view;
        view.setPlainText(text, body, Qt::white);
        const QString shown = view.document().toRawText();
        EXPECT_TRUE(view.plainText().endsWith(QStringLiteral("\u2026 11 more characters not shown")))
            << view.plainText().right(50).toStdString();
        for (const QChar c : shown) ASSERT_FALSE(c.isSurrogate());
    }
}

// ----- a finished reply's build -----

// A long finished reply is built a slice a turn: the row is whole at once when it
// is short, and a long one ends up with every block in its order.
TEST(ChatFinishedReply, ALongReplyIsBuiltInSlicesInItsOrder) {
    MelkoMotion::setSettled(true);
    std::string reply;
    for (int i = 0; i < 150; ++i)
        reply += "Paragraph " + std::to_string(i) + " with **bold** words.\n\n- item " + std::to_string(i) + "\n\n";
    MessageBubble bubble(ChatMessage(Role::assistant, reply), std::nullopt, {}, {});
    bubble.resize(700, 400);
    bubble.show();
    EXPECT_TRUE(test::waitUntil([&] { return bubble.isComplete(); }))
        << "waited for the reply's last block to be built";
    QStringList texts;
    for (ChatRichText* text : textsOf(bubble)) texts << text->plainText();
    ASSERT_EQ(texts.size(), 300);
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(texts[2 * i], QStringLiteral("Paragraph %1 with bold words.").arg(i));
        ASSERT_EQ(texts[2 * i + 1], QStringLiteral("item %1").arg(i));
    }

    MessageBubble shortReply(ChatMessage(Role::assistant, "One **line**\n\n- and a list"), std::nullopt, {}, {});
    EXPECT_TRUE(shortReply.isComplete());
    EXPECT_EQ(textsOf(shortReply).size(), 2);
    MelkoMotion::setSettled(false);
}

// A long finished reply's blocks, built over many turns, stand one under the other
// at one width, that of the widest, 8 points apart, each as high as its text needs
// there; a short reply's bubble is as wide as its text asks, not wider.
TEST(ChatFinishedReply, BlocksStandInOrderAtTheirWidthAndAShortReplyFitsItsText) {
    MelkoMotion::setSettled(true);
    std::string reply;
    for (int i = 0; i < 150; ++i)
        reply += "Paragraph " + std::to_string(i) + " with **bold** words.\n\n- item " + std::to_string(i) + "\n\n";
    MessageBubble bubble(ChatMessage(Role::assistant, reply), std::nullopt, {}, {});
    bubble.resize(700, 400);
    bubble.show();
    ASSERT_TRUE(test::waitUntil([&] { return bubble.isComplete(); })) << "waited for the reply's last block";
    // As high as the row gives it in a list.
    const auto settled = [&] {
        bubble.resize(700, bubble.heightForWidth(700));
        const QList<ChatRichText*> texts = textsOf(bubble);
        return std::all_of(texts.begin(), texts.end(), [](const ChatRichText* text) {
            return text->height() == text->heightForWidth(text->width());
        });
    };
    ASSERT_TRUE(test::waitUntil(settled)) << "waited for every block to be as high as its text";
    const QList<ChatRichText*> texts = textsOf(bubble);
    ASSERT_EQ(texts.size(), 300);
    const QRect first(texts[0]->mapTo(&bubble, QPoint()), texts[0]->size());
    for (int i = 1; i < texts.size(); ++i) {
        const QRect above(texts[i - 1]->mapTo(&bubble, QPoint()), texts[i - 1]->size());
        const QRect here(texts[i]->mapTo(&bubble, QPoint()), texts[i]->size());
        ASSERT_EQ(here.top() - above.bottom() - 1, 8) << "block " << i;
        // Paragraphs start where the first does; list items after their marker.
        if (i % 2 == 0) {
            ASSERT_EQ(here.left(), first.left()) << "block " << i;
        }
        ASSERT_EQ(here.right(), first.right()) << "block " << i;
    }
    // As wide as the widest paragraph asks (each is shorter than the bubble's room).
    int widest = 0;
    for (int i = 0; i < texts.size(); i += 2) widest = std::max(widest, texts[i]->sizeHint().width());
    EXPECT_EQ(first.width(), widest);

    MessageBubble shortReply(ChatMessage(Role::assistant, "One short line"), std::nullopt, {}, {});
    shortReply.resize(700, shortReply.heightForWidth(700));
    shortReply.show();
    QPointer<ChatRichText> text = textsOf(shortReply).value(0);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return text->width() == text->sizeHint().width(); }))
        << "waited for the short reply's text to be as wide as it asks: " << text->width() << " of "
        << text->sizeHint().width();
    EXPECT_LT(text->width(), 300);
    EXPECT_GT(text->width(), QFontMetrics(ChatTextZoom().bodyFont()).horizontalAdvance(QStringLiteral("One short")));
    MelkoMotion::setSettled(false);
}

// A finished reply longer than one text shows is shown as far as that, with a last
// line that counts the rest in characters.
TEST(ChatFinishedReply, AReplyPastTheShownLimitNamesWhatIsLeftOut) {
    MelkoMotion::setSettled(true);
    std::string line;
    for (int i = 0; i < 50; ++i) line += "\xC3\xA9t\xC3\xA9 ";  // "été ", 4 characters in 6 bytes
    std::string reply;
    while (reply.size() < chatShownCharacterLimit) reply += line + "\n";
    const std::size_t shownBytes = reply.size() - (line.size() + 1);
    // Past the limit: 1,000 more lines of 200 characters each.
    std::string rest;
    for (int i = 0; i < 1000; ++i) rest += line + "\n";
    reply = reply.substr(0, shownBytes) + rest;
    ASSERT_EQ(shownBytes % (line.size() + 1), 0u);

    MessageBubble bubble(ChatMessage(Role::assistant, reply), std::nullopt, {}, {});
    bubble.resize(700, 400);
    bubble.show();
    ASSERT_TRUE(test::waitUntil([&] { return bubble.isComplete(); })) << "waited for the reply's last block";
    const auto texts = textsOf(bubble);
    ASSERT_FALSE(texts.isEmpty());
    const QString last = texts.back()->plainText();
    // The shown part ends after the last space before the limit: no word is cut.
    const std::size_t cut = reply.rfind(' ', utf8CharacterStart(reply, chatShownCharacterLimit) - 1) + 1;
    const std::size_t left = characterCount(std::string_view(reply).substr(cut));
    EXPECT_EQ(last, QStringLiteral("\u2026 %1 more characters not shown").arg(qulonglong(left)));
    ASSERT_GE(texts.size(), 2);
    EXPECT_TRUE(texts[texts.size() - 2]->plainText().trimmed().endsWith(QStringLiteral("\u00E9t\u00E9")))
        << "the last shown word is whole";
    EXPECT_LT(left, (reply.size() - chatShownCharacterLimit)) << "counted in characters, not bytes";
    MelkoMotion::setSettled(false);
}

// Lays out what the last changes asked for (rows, pages, the column, the scroll range).
void layOutNow() {
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Waits until the list has made the rows it wants where the view is, laid out.
testing::AssertionResult settled(ChatMessageList& list, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    for (int round = 0; round < 100; ++round) {
        if (!test::waitUntil([&] { return !list.rowsPending(); }, patience))
            return testing::AssertionFailure()
                   << "waited for the rows near the view; " << list.rowsNotMade() << " rows not made";
        layOutNow();
        if (!list.rowsPending()) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the rows near the view kept changing";
}

// What paging through a conversation saw: every row made at some stop, and the
// most rows held at once.
struct Paged {
    std::set<QUuid> made;
    std::size_t mostHeld = 0;
};

// The rows the list holds, each drawn below the one before it and none over
// another, none far from the view.
testing::AssertionResult rowsInPlace(ChatMessageList& list, const std::vector<ChatDisplaySpan>& spans, Paged& paged) {
    QWidget* content = list.scrollArea()->widget();
    const int top = list.scrollArea()->verticalScrollBar()->value();
    const int viewHeight = list.scrollArea()->viewport()->height();
    int bottom = std::numeric_limits<int>::min();
    std::size_t held = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        QWidget* row = list.row(spans[i].id);
        if (!row) continue;
        ++held;
        paged.made.insert(spans[i].id);
        if (!row->isVisibleTo(content)) return testing::AssertionFailure() << "row " << i << " hidden";
        const QRect drawn(row->mapTo(content, QPoint()), row->size());
        if (drawn.height() <= 0) return testing::AssertionFailure() << "row " << i << " without height";
        if (drawn.top() < bottom) return testing::AssertionFailure() << "row " << i << " drawn over the one before";
        bottom = drawn.bottom() + 1;
        const int distance = std::max({0, top - drawn.bottom(), drawn.top() - (top + viewHeight)});
        if (distance > (ChatMessageList::kReleaseScreens + 1) * viewHeight)
            return testing::AssertionFailure() << "row " << i << " held " << distance << " px from the view";
    }
    paged.mostHeld = std::max(paged.mostHeld, held);
    return testing::AssertionSuccess();
}

// The first row drawn in the view, by its item's id, and where it is drawn: rows are
// deleted and made between two looks, so a row is found again by its id, never
// kept by its address (a new row may take the freed one).
std::optional<std::pair<QUuid, int>> firstRowShown(ChatMessageList& list, const std::vector<ChatDisplaySpan>& spans) {
    QWidget* viewport = list.scrollArea()->viewport();
    for (const ChatDisplaySpan& span : spans) {
        QWidget* row = list.row(span.id);
        if (!row) continue;
        const int y = row->mapTo(viewport, QPoint()).y();
        if (y + row->height() > 0 && y < viewport->height()) return std::pair(span.id, y);
    }
    return std::nullopt;
}

// Pages through the conversation a viewport at a time as a reader does, to its top
// or to its end, checking the rows at every stop; the row read at the top of the
// view stays where it is on the screen while the rows around it are made.
testing::AssertionResult pageThrough(ChatMessageList& list, bool up, const std::vector<ChatDisplaySpan>& spans,
                                     Paged& paged) {
    QPointer<QScrollBar> bar = list.scrollArea()->verticalScrollBar();
    for (int stop = 0; stop < 100000; ++stop) {
        const auto read = firstRowShown(list, spans);
        if (auto done = settled(list); !done) return done << " at stop " << stop;
        if (QWidget* row = read ? list.row(read->first) : nullptr;
            row && bar->value() > bar->minimum() && bar->value() < bar->maximum()) {
            const int at = row->mapTo(list.scrollArea()->viewport(), QPoint()).y();
            if (at != read->second)
                return testing::AssertionFailure()
                       << "the row read moved on the screen at stop " << stop << ": " << read->second << " -> " << at;
        }
        if (auto placed = rowsInPlace(list, spans, paged); !placed) return placed << " at stop " << stop;
        const int value = bar->value();
        if (up ? value == bar->minimum() : value == bar->maximum()) return testing::AssertionSuccess();
        bar->setValue(up ? value - bar->pageStep() : value + bar->pageStep());
    }
    return testing::AssertionFailure() << "never reached the " << (up ? "top" : "end");
}

// A reopened long conversation: its newest rows show at once, the rows near the view
// follow over the next turns (the event loop runs between them), the rest as the
// view comes near them, while the rows far from it are let go; the row read stays
// put. Home and End go to the first and the last message. A short conversation is
// shown whole at once.
TEST(ChatReopenedConversation, RowsAreHeldOnlyNearTheView) {
    MelkoMotion::setSettled(true);
    const std::string paragraph(40 * 1024, 'a');
    ChatMessages messages;
    for (int i = 0; i < 12; ++i) {
        messages.emplace_back(Role::user, "Question " + std::to_string(i));
        messages.emplace_back(Role::assistant, "Answer " + std::to_string(i) + " " + paragraph);
    }
    test::StaticChatPaneLoop loop;
    ChatTab tab(ChatTabEnvironment{.loop = &loop});
    tab.resize(700, 600);
    tab.show();
    ChatMessageList& list = *tab.messageList();
    loop.messages = messages;
    loop.publish();
    const std::size_t atOnce = list.rows().size();
    EXPECT_GT(atOnce, 0u);
    EXPECT_LT(atOnce, messages.size());
    ASSERT_NE(list.row(messages.back().id), nullptr) << "the newest reply shows first";
    EXPECT_EQ(list.row(messages.front().id), nullptr);

    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(settled(list));
    EXPECT_TRUE(turned) << "the event loop turned while the rows were made";
    // Each reply is many screens high: the older ones wait until the view nears them.
    EXPECT_GT(list.rowsNotMade(), 0u);
    QPointer<QScrollBar> bar = list.scrollArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view rests at the newest reply";

    const std::vector<ChatDisplaySpan> spans = ChatDisplayModel::spans(messages);
    Paged paged;
    ASSERT_TRUE(pageThrough(list, true, spans, paged));
    EXPECT_EQ(paged.made.size(), spans.size()) << "every row was made on the way up";
    EXPECT_NE(list.row(messages.front().id), nullptr);
    EXPECT_EQ(list.row(messages.back().id), nullptr) << "the rows far below were let go";
    ASSERT_TRUE(pageThrough(list, false, spans, paged));
    EXPECT_NE(list.row(messages.back().id), nullptr);
    EXPECT_EQ(list.row(messages.front().id), nullptr) << "the rows far above were let go";
    EXPECT_TRUE(list.pin().isPinnedToBottom()) << "paged back to the end, it follows the end again";

    // Home and Ctrl+Home: the first message at the top of the view; End: the last
    // message, and the list follows the end again.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        QTest::keyClick(list.scrollArea(), Qt::Key_Home, modifiers);
        ASSERT_TRUE(settled(list));
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(list.pin().isPinnedToBottom());
        QWidget* first = list.row(messages.front().id);
        ASSERT_NE(first, nullptr) << "the first message is shown";
        EXPECT_LT(first->mapTo(list.scrollArea()->viewport(), QPoint()).y(), 20);
        QTest::keyClick(list.scrollArea(), Qt::Key_End, modifiers);
        ASSERT_TRUE(settled(list));
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(list.pin().isPinnedToBottom());
        ASSERT_NE(list.row(messages.back().id), nullptr) << "the last message is shown";
    }

    // A short conversation is whole at once.
    test::StaticChatPaneLoop shortLoop;
    ChatTab shortTab(ChatTabEnvironment{.loop = &shortLoop});
    shortLoop.messages = {ChatMessage(Role::user, "Hi"), ChatMessage(Role::assistant, "Hello **there**")};
    shortLoop.publish();
    EXPECT_EQ(shortTab.messageList()->rows().size(), 2u);
    EXPECT_EQ(shortTab.messageList()->rowsNotMade(), 0u);
    MelkoMotion::setSettled(false);
}

// A conversation of `count` messages as a long session leaves it: questions,
// replies (every hundredth a long one) and runs of tool calls.
std::vector<ChatMessage> longSession(int count) {
    std::vector<ChatMessage> messages;
    const std::string longReply(20 * 1024, 'r');
    for (int i = 0; messages.size() < std::size_t(count); ++i) {
        messages.emplace_back(Role::user, "Question " + std::to_string(i));
        if (i % 4 == 1) {
            for (const char* id : {"a", "b"}) {
                const std::string callId = id + std::to_string(i);
                messages.emplace_back(Role::toolUse, "{}",
                                      ChatMessage::Extras{.toolName = "get_track_info", .toolCallID = callId});
                messages.emplace_back(Role::toolResult, "{\"ok\": true}",
                                      ChatMessage::Extras{.toolName = "get_track_info",
                                                          .toolCallID = callId,
                                                          .toolCallStatus = ChatMessage::ToolCallStatus::succeeded});
            }
        }
        messages.emplace_back(Role::assistant, "Answer " + std::to_string(i) +
                                                   (i % 100 == 0 ? " " + longReply : " with **bold** words."));
    }
    messages.erase(messages.begin() + count, messages.end());
    return messages;
}

// A reopened conversation of thousands of messages, and then another in its place:
// every turn makes a bounded share of the rows and reads a bounded share of the
// messages' text, as much at 2,000 messages as at 500; paging to the top and back
// makes every row in its place and never holds more than a few screens of them;
// the other conversation opens at its end though the first was left at its top,
// and the rows of the conversation left are deleted over the next turns.
TEST(ChatReopenedConversation, EachTurnDoesABoundedShareHoweverLongTheConversation) {
    MelkoMotion::setSettled(true);
    // A turn may make rows up to the share's text and one row more.
    const std::size_t textBound = ChatMessageList::kNewRowTextPerTurn + 20 * 1024 + 64;
    // Rows held at once, paging through at 600 px: some forty screens' reach of
    // rows a line or two high, whatever the conversation's length.
    constexpr std::size_t kMostHeld = 200;
    for (const int count : {500, 2000}) {
        SCOPED_TRACE(count);
        ChatMessageList list({}, ChatTextZoom());
        list.resize(700, 600);
        list.show();
        ChatMessages messages = longSession(count);
        // The list reads its source at the start of every update and of every turn
        // that makes rows: the work of the turn before is recorded there.
        std::vector<ChatMessageList::TurnWork> turns;
        list.setMessageSource([&]() -> const ChatMessages& {
            turns.push_back(list.lastTurnWork());
            return messages;
        });
        QPointer<QScrollBar> bar = list.scrollArea()->verticalScrollBar();
        const auto openAndPage = [&] {
            turns.clear();
            list.setState(std::nullopt, false, "");
            ASSERT_TRUE(settled(list));
            EXPECT_EQ(bar->value(), bar->maximum()) << "opened at its end";
            EXPECT_GT(list.rowsNotMade(), 0u);
            const std::vector<ChatDisplaySpan> spans = ChatDisplayModel::spans(messages);
            Paged paged;
            ASSERT_TRUE(pageThrough(list, true, spans, paged));
            turns.push_back(list.lastTurnWork());
            for (const ChatMessageList::TurnWork& turn : turns) {
                EXPECT_LE(turn.rowsMade, 64u);
                EXPECT_LE(turn.textBytes, textBound);
            }
            EXPECT_GE(turns.size(), spans.size() / 64) << "the rows came over many turns";
            EXPECT_EQ(paged.made.size(), spans.size()) << "every row was made on the way up";
            ASSERT_TRUE(pageThrough(list, false, spans, paged));
            EXPECT_LE(paged.mostHeld, kMostHeld);
            // What made each row cost as much as the whole conversation: a layout
            // holding every row, laid out again for each row shown.
            for (const QLayout* layout : list.scrollArea()->widget()->findChildren<QLayout*>())
                EXPECT_LE(layout->count(), 128) << "one layout holds " << layout->count() << " items";
            // Left at its top for the next one.
            QTest::keyClick(list.scrollArea(), Qt::Key_Home);
            ASSERT_TRUE(settled(list));
            EXPECT_FALSE(list.pin().isPinnedToBottom());
        };
        openAndPage();
        if (count < 2000) continue;

        // Another conversation in its place: the rows left go a share a turn.
        for (std::size_t i = 0; i < messages.size(); ++i) messages.edit(i).id = QUuid::createUuid();
        openAndPage();
        EXPECT_TRUE(test::waitUntil([&] { return list.retiredRows() == 0; }, std::chrono::minutes(1)))
            << "waited for the rows of the conversation left to be deleted; " << list.retiredRows() << " left";
    }
    MelkoMotion::setSettled(false);
}

}  // namespace
}  // namespace melko

namespace melko {
namespace {

// Where the last message's row is drawn in the view, or why it is not.
testing::AssertionResult lastMessageInView(ChatMessageList& list, const ChatMessages& messages) {
    QWidget* last = list.row(messages.back().id);
    if (!last) return testing::AssertionFailure() << "the last message has no row";
    QWidget* viewport = list.scrollArea()->viewport();
    const QRect drawn(last->mapTo(viewport, QPoint()), last->size());
    if (!last->isVisibleTo(viewport) || drawn.height() <= 0)
        return testing::AssertionFailure() << "the last message's row is not drawn";
    // Its end in view, at the view's bottom (a row taller than the view shows its end).
    if (drawn.bottom() < 0 || drawn.bottom() >= viewport->height())
        return testing::AssertionFailure()
               << "the last message ends at " << drawn.bottom() << " in a view " << viewport->height() << " px high";
    return testing::AssertionSuccess();
}

// A conversation far higher than a widget may be (4,000 replies of 25 KB, 2,000 of
// 50 KB: some twenty million pixels of text) opens at its end with its last message
// in view, and End comes back to it from the top.
TEST(ChatReopenedConversation, AConversationOfAnySizeOpensAtItsLastMessage) {
    MelkoMotion::setSettled(true);
    for (const auto& [count, size] : {std::pair<int, std::size_t>{4000, 25 * 1024}, {2000, 50 * 1024}}) {
        SCOPED_TRACE(count);
        ChatMessages messages;
        const std::string body(size, 'w');
        for (int i = 0; i < count; ++i)
            messages.emplace_back(i % 2 ? Role::assistant : Role::user, "Message " + std::to_string(i) + " " + body);
        ChatMessageList list({}, ChatTextZoom());
        list.resize(700, 600);
        list.show();
        list.setMessageSource([&]() -> const ChatMessages& { return messages; });
        list.setState(std::nullopt, false, "");
        ASSERT_TRUE(settled(list));
        QPointer<QScrollBar> bar = list.scrollArea()->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum()) << "opened at its end";
        EXPECT_TRUE(lastMessageInView(list, messages));

        QTest::keyClick(list.scrollArea(), Qt::Key_Home);
        ASSERT_TRUE(settled(list));
        EXPECT_EQ(bar->value(), 0);
        QTest::keyClick(list.scrollArea(), Qt::Key_End);
        ASSERT_TRUE(settled(list));
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(lastMessageInView(list, messages)) << "after End";
    }
    MelkoMotion::setSettled(false);
}

// A conversation file in which message ids repeat (edited by hand, or from an older
// copy): read, each message is shown once, in its order, and turn after turn the
// column holds one place an item, no more.
TEST(ChatReopenedConversation, RepeatedIdsInAFileAreShownOnceEachInOrder) {
    ChatMessages stored;
    for (int i = 0; i < 12; ++i)
        stored.emplace_back(i % 2 ? Role::assistant : Role::user, "Message " + std::to_string(i));
    for (const std::size_t copy : {2, 5, 7}) stored.edit(copy).id = stored[1].id;
    stored.edit(11).id = stored[10].id;
    const SavedConversation saved(QUuid::createUuid(), "Edited by hand", std::nullopt, {}, {}, stored,
                                  std::vector<AnyJSON>{}, 0, 0, DAW::ableton);
    ChatMessages messages = LoopConversation::read(saved).chatMessages;
    ASSERT_EQ(messages.size(), stored.size());
    std::set<QUuid> ids;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].content, stored[i].content) << "in its order";
        ids.insert(messages[i].id);
    }
    EXPECT_EQ(ids.size(), messages.size()) << "one id a message";
    EXPECT_EQ(messages[1].id, stored[1].id) << "the first of a repeated id keeps it";

    ChatMessageList list({}, ChatTextZoom());
    list.resize(700, 600);
    list.show();
    list.setMessageSource([&]() -> const ChatMessages& { return messages; });
    for (int turn = 0; turn < 70; ++turn) {
        messages.emplace_back(Role::user, "Question " + std::to_string(turn));
        messages.emplace_back(Role::assistant, "Answer " + std::to_string(turn));
        list.setState(std::nullopt, false, "");
        ASSERT_EQ(list.placeCount(), messages.size()) << "after turn " << turn;
    }
    ASSERT_TRUE(settled(list));
    EXPECT_EQ(list.placeCount(), messages.size());
}

// ----- read by a screen reader -----

// One thing a screen reader reads: its role, its name, its text (through the text
// interface), and what it says of itself beside (a cell's column).
struct Read {
    QAccessible::Role role;
    QString name;
    QString text;
    QString description;
};

// What a screen reader reads under `node` in its reading order, depth first: every
// text of the accessibility tree (a paragraph's, a cell's, a label's), shown or not
// made yet; nothing hidden.
void readOut(QAccessibleInterface* node, std::vector<Read>& out) {
    if (!node || !node->isValid() || node->state().invisible) return;
    if (QAccessibleTextInterface* text = node->textInterface())
        out.push_back({node->role(), node->text(QAccessible::Name), text->text(0, text->characterCount()),
                       node->text(QAccessible::Description)});
    else if (node->role() == QAccessible::StaticText)
        out.push_back({node->role(), node->text(QAccessible::Name), {}, {}});
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        EXPECT_TRUE(child) << "child " << i << " of " << node->text(QAccessible::Name).toStdString();
        if (child) {
            EXPECT_EQ(node->indexOfChild(child), i) << "a child that is not where its parent lists it";
        }
        readOut(child, out);
    }
}

std::vector<Read> readOut(QWidget* root) {
    std::vector<Read> out;
    readOut(QAccessible::queryAccessibleInterface(root), out);
    return out;
}

// Whether every one of `wanted` is read, in that order: each read in whole, a
// name or a text, after the one before it.
testing::AssertionResult readsInOrder(const std::vector<Read>& read, const QStringList& wanted) {
    std::size_t at = 0;
    for (const QString& text : wanted) {
        const auto found = std::find_if(read.begin() + std::ptrdiff_t(at), read.end(),
                                        [&](const Read& r) { return r.name == text || r.text == text; });
        if (found == read.end()) {
            QStringList seen;
            for (const Read& r : read) seen << (r.text.isEmpty() ? r.name : r.text).left(40);
            return testing::AssertionFailure() << "\"" << text.left(60).toStdString() << "\" not read after item " << at
                                               << "; read: " << seen.join(QStringLiteral(" | ")).toStdString();
        }
        at = std::size_t(found - read.begin()) + 1;
    }
    return testing::AssertionSuccess();
}

// A conversation read as a screen reader reads it: who speaks, then what they said;
// a reply's paragraph, its table row by row (each header a column header, each cell
// naming its column) and its code block's lines; a reply that streams in is read as
// it stands, and as it grows. (Only the speakers were read: every text was an
// unnamed element without text.)
TEST(ChatReadAloud, AConversationIsReadInOrderWithItsSpeakers) {
    MelkoMotion::setSettled(true);
    test::StaticChatPaneLoop loop;
    ChatTab tab(ChatTabEnvironment{.loop = &loop});
    tab.resize(800, 700);
    tab.show();
    loop.messages = {
        ChatMessage(Role::user, "How does my low end look?"),
        ChatMessage(Role::assistant, "The kick and the bass overlap around **80 Hz**.\n\n"
                                     "| Track | Band |\n|---|---|\n| Bass DI | 60-90 Hz |\n| Pad | 200-400 Hz |\n\n"
                                     "```python\nset_eq_band(track='Bass DI', gain_db=-3.0)\nsidechain('Kick')\n```"),
        ChatMessage(Role::user, "And the pad?"),
        ChatMessage(Role::assistant, "", {.isStreaming = true}),
    };
    loop.processing = true;
    loop.streaming = "The pad sits";
    loop.publish();
    ASSERT_TRUE(settled(*tab.messageList()));

    const std::vector<Read> read = readOut(tab.messageList());
    EXPECT_TRUE(readsInOrder(
        read,
        {QStringLiteral("YOU"), QStringLiteral("How does my low end look?"), QStringLiteral("MELKO"),
         QStringLiteral("The kick and the bass overlap around 80 Hz."), QStringLiteral("Track"), QStringLiteral("Band"),
         QStringLiteral("Bass DI"), QStringLiteral("60-90 Hz"), QStringLiteral("Pad"), QStringLiteral("200-400 Hz"),
         QStringLiteral("set_eq_band(track='Bass DI', gain_db=-3.0)\nsidechain('Kick')"), QStringLiteral("YOU"),
         QStringLiteral("And the pad?"), QStringLiteral("The pad sits")}));
    // The table's headers are read as such, and each cell with its column.
    const auto find = [&](const QString& text) {
        const auto found = std::find_if(read.begin(), read.end(), [&](const Read& r) { return r.text == text; });
        return found == read.end() ? Read{} : *found;
    };
    EXPECT_EQ(find(QStringLiteral("Band")).role, QAccessible::ColumnHeader);
    EXPECT_EQ(find(QStringLiteral("Bass DI")).role, QAccessible::Cell);
    EXPECT_EQ(find(QStringLiteral("Bass DI")).description, QStringLiteral("Track"));
    EXPECT_EQ(find(QStringLiteral("200-400 Hz")).description, QStringLiteral("Band"));
    EXPECT_EQ(find(QStringLiteral("How does my low end look?")).role, QAccessible::Paragraph);
    // The code block's lines, one by one.
    QAccessibleInterface* code = nullptr;
    for (ChatRichText* text : tab.messageList()->findChildren<ChatRichText*>())
        if (text->plainText().startsWith(QStringLiteral("set_eq_band")))
            code = QAccessible::queryAccessibleInterface(text);
    ASSERT_TRUE(code && code->textInterface()) << "the code block is read as text";
    int start = 0, end = 0;
    EXPECT_EQ(code->textInterface()->textAtOffset(50, QAccessible::LineBoundary, &start, &end).trimmed(),
              QStringLiteral("sidechain('Kick')"));
    // Where a character is, it is drawn: inside the text's box.
    QAccessibleInterface* paragraph = nullptr;
    for (ChatRichText* text : tab.messageList()->findChildren<ChatRichText*>())
        if (text->plainText().startsWith(QStringLiteral("The kick")))
            paragraph = QAccessible::queryAccessibleInterface(text);
    ASSERT_TRUE(paragraph && paragraph->textInterface()) << "the paragraph is read as text";
    const QRect k = paragraph->textInterface()->characterRect(4);
    EXPECT_TRUE(paragraph->rect().contains(k.center())) << k.x() << "," << k.y();
    EXPECT_EQ(paragraph->textInterface()->offsetAtPoint(k.center()), 4);

    // The stream grows: the same paragraph reads all of it.
    loop.streaming = "The pad sits on the low mids; cut it at 250 Hz.";
    loop.publish();
    ASSERT_TRUE(test::waitUntil([&] { return tab.messageList()->lastBubble()->showsWholeStream(); }));
    EXPECT_TRUE(
        readsInOrder(readOut(tab.messageList()), {QStringLiteral("And the pad?"), QStringLiteral("MELKO LIVE"),
                                                  QStringLiteral("The pad sits on the low mids; cut it at 250 Hz.")}));
    MelkoMotion::setSettled(false);
}

// What a screen reader is given of one reply: its own lines (a line longer than a
// share goes in as several paragraphs, and is still one line; a word longer than a
// row carries silent break marks, which are not read), every offset it reads
// standing at the character it names. (How a growing reply is told: the bus test.)
TEST(ChatReadAloud, AReplyIsReadAsItsOwnLinesEachOffsetAtItsCharacter) {
    std::string longLine;
    while (longLine.size() < std::size_t(3 * ChatRichText::kShareCharacters)) longLine += "keeps the hertz ";
    longLine += "end";
    const std::string longWord(3000, 'z');
    const std::string reply = longLine + "\n\n" + longWord + " tail\n\nLast line";
    ChatRichText view;
    view.resize(420, 400);
    view.show();
    view.setMarkdown(reply, ChatTextZoom().bodyFont(), Qt::white);
    ASSERT_TRUE(test::waitUntil([&] { return view.isComplete(); }, std::chrono::minutes(1))) << "waited for the reply";
    ASSERT_GT(view.document().blockCount(), 4) << "the long line went in as several paragraphs";
    ASSERT_TRUE(view.document().toPlainText().contains(QChar(0x200B))) << "the long word carries break marks";
    const QString spoken = view.spokenText();
    EXPECT_TRUE(spoken == QString::fromStdString(reply)) << "read with line ends where the reply has none";
    const auto at = [&](int position) {
        const QChar c = view.document().characterAt(position);
        return c == QChar(QChar::ParagraphSeparator) || c == QChar(QChar::LineSeparator) ? QChar(u'\n') : c;
    };
    for (int i = 0; i < int(spoken.size()); ++i) {
        const int position = view.documentPosition(i);
        if (spoken[i] != QLatin1Char('\n')) {
            ASSERT_EQ(at(position), spoken[i]) << "offset " << i;
        }
        ASSERT_EQ(view.spokenOffset(position), i) << "offset " << i;
    }
}

// A long conversation, most of whose rows are not made (they are made only near the
// view): a screen reader still reads every message, in order, each with its speaker,
// as the transcript gives them; the rows made among them are read as themselves.
TEST(ChatReadAloud, RowsNotMadeAreReadFromTheirMessages) {
    MelkoMotion::setSettled(true);
    // Replies a few screens high, and more rows than one page of the column holds
    // (pages are made newest first, so they must be read in their places' order).
    const std::string paragraph(3 * 1024, 'a');
    ChatMessages messages;
    QStringList wanted;
    for (int i = 0; i < 70; ++i) {
        messages.emplace_back(Role::user, "Question " + std::to_string(i));
        messages.emplace_back(Role::assistant, "Answer " + std::to_string(i) + " " + paragraph);
        wanted << QStringLiteral("Question %1").arg(i)
               << QString::fromStdString("Answer " + std::to_string(i) + " " + paragraph);
    }
    test::StaticChatPaneLoop loop;
    ChatTab tab(ChatTabEnvironment{.loop = &loop});
    tab.resize(700, 600);
    tab.show();
    loop.messages = messages;
    loop.publish();
    ASSERT_TRUE(settled(*tab.messageList()));
    ASSERT_GT(tab.messageList()->rowsNotMade(), 0u) << "some rows are not made";
    const std::vector<Read> read = readOut(tab.messageList());
    EXPECT_TRUE(readsInOrder(read, wanted));
    // Who said each: a row not made is named by its speaker.
    const auto firstQuestion =
        std::find_if(read.begin(), read.end(), [](const Read& r) { return r.text == QStringLiteral("Question 0"); });
    ASSERT_NE(firstQuestion, read.end());
    EXPECT_EQ(firstQuestion->name, QStringLiteral("You"));
    // Scrolled to the top, those rows are made and read as themselves, in the same order.
    QTest::keyClick(tab.messageList()->scrollArea(), Qt::Key_Home);
    ASSERT_TRUE(settled(*tab.messageList()));
    EXPECT_TRUE(readsInOrder(readOut(tab.messageList()), wanted));
    MelkoMotion::setSettled(false);
}

}  // namespace
}  // namespace melko
