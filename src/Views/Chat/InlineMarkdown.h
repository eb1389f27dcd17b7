#pragma once
// Inline Markdown of a reply's block texts (emphasis, strong, code, links) as
// formatted text. Block syntax is not read: markers at line starts are taken
// literally. Raw HTML is never interpreted. Spaces, tabs and line breaks stay as
// written; an inline construct does not reach across a line break.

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

// The line with every block-starting marker at its start escaped (exposed for tests).
QString escapeBlockMarkers(const QString& line);

}  // namespace melko
