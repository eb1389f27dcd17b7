/*
 * Turns inline Markdown into rich text and checks what a reader would see. One helper puts the
 * returned fragment into a fresh QTextDocument, then reads back the plain text and the format at a
 * chosen word, and most tests compare those results. The last test instead builds two documents
 * side by side, one through the line inserter and one through Qt's own Markdown reader, and
 * expects the same HTML from both.
 */
#include <gtest/gtest.h>
#include <QTextBlock>
#include <QTextDocument>

#include "Views/Chat/InlineMarkdown.h"

using namespace melko;

namespace {

// The format fields keep their defaults when no probe is given, so a false there may only mean
// that no character was looked at.
struct Rendered {
    QString text;
    bool bold = false;  // at the first character of `probe`
    bool italic = false;
    bool fixed = false;
    QString anchor;
};

Rendered render(const std::string& markdown, const QString& probe = {}) {
    const auto fragment = inlineMarkdownAttributedString(markdown);
    EXPECT_TRUE(fragment) << markdown;
    Rendered out;
    // EXPECT_TRUE records the failure but carries on, so this return keeps the empty optional from
    // being dereferenced below.
    if (!fragment) return out;
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertFragment(*fragment);
    out.text = document.toPlainText();
    if (!probe.isEmpty()) {
        const int at = out.text.indexOf(probe);
        EXPECT_GE(at, 0) << probe.toStdString() << " in " << out.text.toStdString();
        QTextCursor probeCursor(&document);
        // charFormat() describes the character before the cursor, hence the + 1: in "Use bold
        // here" the probe "bold" is found at 4, and position 5 reads its "b".
        probeCursor.setPosition(at + 1);
        const QTextCharFormat format = probeCursor.charFormat();
        out.bold = format.fontWeight() >= QFont::Bold;
        out.italic = format.fontItalic();
        // Either sign is enough: the fixed-pitch flag, or a family name containing "mono" in any
        // case.
        out.fixed = format.fontFixedPitch() ||
                    format.fontFamilies().toStringList().join(",").contains("mono", Qt::CaseInsensitive);
        out.anchor = format.anchorHref();
    }
    return out;
}

}  // namespace

TEST(InlineMarkdown, InlineSyntaxIsFormatted) {
    EXPECT_TRUE(render("Use **bold** here", "bold").bold);
    EXPECT_TRUE(render("an *aside* here", "aside").italic);
    EXPECT_TRUE(render("run `make` now", "make").fixed);
    EXPECT_EQ(render("see [docs](https://example.com/x)", "docs").anchor, "https://example.com/x");
    EXPECT_EQ(render("Use **bold** here").text, "Use bold here");
}

TEST(InlineMarkdown, BlockSyntaxAndHtmlStayLiteral) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"# not a heading", "# not a heading"},
        {"> not a quote", "> not a quote"},
        {"- not a list", "- not a list"},
        {"1. not a list", "1. not a list"},
        {"---", "---"},
        {"```", "```"},
        {"[a]: https://x", "[a]: https://x"},
        {"<b>raw</b>", "<b>raw</b>"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(render(input).text, expected) << input;
}

TEST(InlineMarkdown, WhitespaceAndLineBreaksStay) {
    const QString text = render("  two  spaces\n\n\tthen **x**  ").text;
    // Line separators inside one paragraph; plain text shows them as line feeds.
    EXPECT_EQ(text, QString("  two  spaces\n\n\tthen x  "));
}

TEST(InlineMarkdown, InvalidUtf8GivesNothing) {
    // The byte 0xff never occurs in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise take in the "b" of "byte".
    EXPECT_FALSE(inlineMarkdownAttributedString("bad \xff byte"));
    EXPECT_TRUE(inlineMarkdownAttributedString(""));
}

// Prose without any inline syntax goes in as it stands; the reader would have given
// back the same runs.
TEST(InlineMarkdown, PlainProseIsInsertedAsTheReaderWouldHaveReadIt) {
    // These hold characters that mean something to Markdown only elsewhere, such as a dash, plus
    // or hash at the start of a line.
    const QStringList lines = {
        QStringLiteral("The bass sits under the kick at 80 Hz, so cut it by 3 dB."),
        QStringLiteral("Numbers 1.5 - 2.0 and a colon: then (brackets) and quotes \"like this\"."),
        QStringLiteral("Unicode \u00e9t\u00e9 \u2014 \u266a and a #hash mid-line + a plus."),
        QStringLiteral("Two  spaces  inside stay."),
    };
    for (const QString& line : lines) {
        // Each into a line of its own after another, as the chat's text holds them.
        QTextDocument fast;
        QTextCursor fastCursor(&fast);
        fastCursor.insertText(QStringLiteral("before"));
        fastCursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        insertInlineMarkdownLine(fastCursor, line);
        QTextDocument read;
        QTextCursor readCursor(&read);
        readCursor.insertText(QStringLiteral("before"));
        readCursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        readCursor.insertFragment(
            QTextDocumentFragment::fromMarkdown(line, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownNoHTML)));
        // Comparing HTML also catches differences in character and block formats, which plain text
        // would hide.
        EXPECT_EQ(fast.toHtml().toStdString(), read.toHtml().toStdString()) << line.toStdString();
    }
}
