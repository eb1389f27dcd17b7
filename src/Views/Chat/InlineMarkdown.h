#pragma once
// Inline Markdown of a reply's block texts (emphasis, strong, code, links) as
// formatted text. Block syntax is not read: markers at line starts are taken
// literally. Raw HTML is never interpreted. Spaces, tabs and line breaks stay as
// written; an inline construct does not reach across a line break. A line is read
// whole, in time that grows with its length alone, and every piece of text goes
// in with its own format: nothing takes the format of the text before it.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace melko {

// None when the text is not valid UTF-8 (the chat then shows it unformatted).
std::optional<QTextDocumentFragment> inlineMarkdownAttributedString(std::string_view text);

// One line of such text (without its line break) read once: the characters as they
// go into a document (see chatDocumentText, break opportunities included; a line
// feed, which an entity may decode to, is a line break inside the paragraph) and
// the format of each run of them. A long line goes into a document in pieces, each
// ending after a space or a break opportunity, so no word is split between two.
class InlineMarkdownLine {
public:
    explicit InlineMarkdownLine(QStringView line);

    const QString& text() const { return m_text; }
    std::size_t runCount() const { return m_runs.size(); }
    // How many runs the characters [from, to) hold, in part or whole.
    std::size_t runsBetween(qsizetype from, qsizetype to) const;
    // Inserts the characters [from, to) at `cursor`, each run in its own format.
    void insert(QTextCursor& cursor, qsizetype from, qsizetype to) const;
    // Where a piece that starts at `from` ends: after a space or a break opportunity
    // once it holds `characters` characters or `runs` runs, or at the line's end.
    qsizetype pieceEnd(qsizetype from, qsizetype characters, std::size_t runs) const;
    // The first position at which the two lines differ in a character or its
    // format (the shorter one's length when one begins the other).
    qsizetype firstDifference(const InlineMarkdownLine& other) const;

private:
    struct Run {
        qsizetype end;
        int format;
    };
    std::size_t runAt(qsizetype position) const;

    QString m_text;
    std::vector<Run> m_runs;
    std::vector<QTextCharFormat> m_formats;
};

// One line of such text, without its line break, inserted at `cursor` as one
// paragraph: lines go through this one by one, so a changed line is read again on
// its own.
void insertInlineMarkdownLine(QTextCursor& cursor, const QString& line);

// Text as every chat text view puts it into its document: a carriage return is a
// space, a paragraph separator a line break inside the paragraph, and the document's
// own frame marks (U+FDD0, U+FDD1) the replacement character, so no character of the
// text starts a paragraph or a frame the text did not ask for. With `unbrokenRun`
// (the characters since the last place a line may break, carried from call to
// call), a word longer than any row gets a break opportunity every
// `longestUnbrokenRun` characters: wrapping a word without one costs the square of
// its length.
QString chatDocumentText(QStringView text, qsizetype* unbrokenRun = nullptr);
inline constexpr qsizetype longestUnbrokenRun = 2000;

// Whether a line may break after `c`: a space that is no non-breaking one, a tab,
// or an inserted break opportunity.
bool isBreakAfter(QChar c);

}  // namespace melko
