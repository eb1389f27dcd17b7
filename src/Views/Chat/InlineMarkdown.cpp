#include "Views/Chat/InlineMarkdown.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

#include "Support/Utf8.h"

namespace melko {

namespace {

// Each pattern matches a line (leading whitespace already removed) that the
// reader would take as the start of a block; capture 1 is where the backslash goes.
const std::vector<QRegularExpression>& blockStarts() {
    static const std::vector<QRegularExpression> patterns = {
        QRegularExpression(QStringLiteral("^()#{1,6}(?:[ \\t]|$)")),                 // heading
        QRegularExpression(QStringLiteral("^()>")),                                  // quote
        QRegularExpression(QStringLiteral("^()[-+*](?:[ \\t]|$)")),                  // bullet
        QRegularExpression(QStringLiteral("^()([-*_])(?:[ \\t]*\\2){2,}[ \\t]*$")),  // rule
        QRegularExpression(QStringLiteral("^[0-9]{1,9}()[.)](?:[ \\t]|$)")),         // numbered item
        QRegularExpression(QStringLiteral("^()(?:```|~~~)")),                        // fence
        QRegularExpression(QStringLiteral("^()=+[ \\t]*$")),                         // heading underline
        QRegularExpression(QStringLiteral("^()\\[[^\\]]+\\]:")),                     // link definition
    };
    return patterns;
}

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Whether the reader could make anything of the text but the text itself: inline
// syntax, entities and escapes start with one of these.
bool mayHoldInlineSyntax(const QString& text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
        case u'`':
        case u'*':
        case u'_':
        case u'[':
        case u']':
        case u'!':
        case u'<':
        case u'>':
        case u'&': return true;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
        }
    }
    return false;
}

}  // namespace

QString escapeBlockMarkers(const QString& line) {
    for (const QRegularExpression& pattern : blockStarts()) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) {
            QString escaped = line;
            escaped.insert(match.capturedStart(1), QLatin1Char('\\'));
            return escaped;
        }
    }
    return line;
}

namespace {

// The reader's time grows with the square of the spans in one paragraph: past this
// many characters a line is read in pieces, cut after a space where there is one (a
// span across a cut shows its marks as written).
constexpr qsizetype longestLineReadWhole = 2000;

// A line stays one paragraph: characters that would start another (a carriage return
// for the reader; the paragraph separator and the frame marks for the document) are
// taken as a space, a line break inside the paragraph, and the replacement character.
QString oneParagraph(const QString& line) {
    QString out = line;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case u'\r': c = QLatin1Char(' '); break;
        case 0x2029: c = QChar(QChar::LineSeparator); break;
        case 0xFDD0:
        case 0xFDD1: c = QChar(QChar::ReplacementCharacter); break;
        default: break;
        }
    }
    return out;
}

void insertPiece(QTextCursor& cursor, const QString& line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isSpaceOrTab(line[begin])) ++begin;
    while (end > begin && isSpaceOrTab(line[end - 1])) --end;
    // The reader drops whitespace at the ends of a paragraph, so it goes in as it is.
    if (begin) cursor.insertText(line.left(begin));
    if (end > begin) {
        const QString text = line.mid(begin, end - begin);
        const QString core = escapeBlockMarkers(text);
        // Plain prose, most of a reply, goes in as it is: the reader would give it back unchanged.
        if (core.size() == text.size() && !mayHoldInlineSyntax(core)) cursor.insertText(core);
        // CommonMark is the dialect of no extension flags; raw HTML stays text.
        else
            cursor.insertFragment(QTextDocumentFragment::fromMarkdown(
                core, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownNoHTML)));
    }
    if (end < line.size()) cursor.insertText(line.mid(end));
}

}  // namespace

void insertInlineMarkdownLine(QTextCursor& cursor, const QString& text) {
    const QString line = oneParagraph(text);
    qsizetype from = 0;
    while (line.size() - from > longestLineReadWhole) {
        const qsizetype space = line.lastIndexOf(QLatin1Char(' '), from + longestLineReadWhole - 1);
        qsizetype to = space > from ? space + 1 : from + longestLineReadWhole;
        if (line[to - 1].isHighSurrogate()) --to;
        insertPiece(cursor, line.mid(from, to - from));
        from = to;
    }
    insertPiece(cursor, from ? line.mid(from) : line);
}

std::optional<QTextDocumentFragment> inlineMarkdownAttributedString(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextDocument document;
    QTextCursor cursor(&document);
    const QStringList lines = all.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i) cursor.insertText(QString(QChar::LineSeparator));
        insertInlineMarkdownLine(cursor, lines[i]);
    }
    return QTextDocumentFragment(&document);
}

}  // namespace melko
