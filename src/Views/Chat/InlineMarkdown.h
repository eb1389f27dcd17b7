#pragma once
// Inline Markdown of a reply's block texts (emphasis, strong, code, links) as
// formatted text. Block syntax is not read: markers at line starts are taken
// literally. Raw HTML is never interpreted. Spaces, tabs and line breaks stay as
// written; an inline construct does not reach across a line break. A line is read
// whole, in time that grows with its length alone, and every piece of text goes
// in with its own format: nothing takes the format of the text before it.

#include <optional>
#include <string_view>

#include <QTextCursor>
#include <QTextDocumentFragment>

namespace melko {

// None when the text is not valid UTF-8 (the chat then shows it unformatted).
std::optional<QTextDocumentFragment> inlineMarkdownAttributedString(std::string_view text);

// One line of such text, without its line break, inserted at `cursor` as one
// paragraph: lines go through this one by one, so a changed line is read again on
// its own.
void insertInlineMarkdownLine(QTextCursor& cursor, const QString& line);

// Text as every chat text view puts it into its document: a carriage return is a
// space, a paragraph separator a line break inside the paragraph, and the document's
// own frame marks (U+FDD0, U+FDD1) the replacement character, so no character of the
// text starts a paragraph or a frame the text did not ask for. With `unbrokenRun`
// (the characters since the last space, carried from call to call), a word longer
// than any row gets a break opportunity every `longestUnbrokenRun` characters:
// wrapping a word without one costs the square of its length.
QString chatDocumentText(QStringView text, qsizetype* unbrokenRun = nullptr);
inline constexpr qsizetype longestUnbrokenRun = 2000;

}  // namespace melko
