#include "Views/Chat/InlineMarkdown.h"

#include <vector>

#include <md4c.h>

#include <QHash>
#include <QTextCursor>
#include <QTextDocument>

#include "Support/Utf8.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Whether the reader could make anything of the text but the text itself: inline
// syntax, entities and escapes start with one of these.
bool mayHoldInlineSyntax(QStringView text) {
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

// A character an inserted break may stand before: not the second half of a pair
// and not a mark that belongs to the character before it.
bool mayBreakBefore(QChar c) {
    return !c.isLowSurrogate() && !c.isMark();
}

// One run of text with the format it is drawn in.
struct Run {
    QString text;
    QTextCharFormat format;
};

// An entity as the document's HTML reader decodes it; numeric ones directly.
QString decodedEntity(const QByteArray& entity) {
    if (entity.size() > 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        bool ok = false;
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // No character zero, no lone surrogates, nothing past the last plane.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar::ReplacementCharacter);
        const char32_t character = code;
        return QString::fromUcs4(&character, 1);
    }
    // Named entities come again and again ("&nbsp;", "&amp;"): each is decoded once.
    thread_local QHash<QByteArray, QString> known;
    if (const auto found = known.constFind(entity); found != known.constEnd()) return *found;
    if (known.size() > 4096) known.clear();
    const QString text = QTextDocumentFragment::fromHtml(QString::fromUtf8(entity)).toRawText();
    known.insert(entity, text);
    return text;
}

// An attribute of a span (a link's address or title), its entities decoded.
QString attributeText(const MD_ATTRIBUTE& attribute) {
    QString out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const QByteArray part(attribute.text + begin, qsizetype(attribute.substr_offsets[i + 1] - begin));
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY: out += decodedEntity(part); break;
        case MD_TEXT_NULLCHAR: out += QChar(QChar::ReplacementCharacter); break;
        default: out += QString::fromUtf8(part); break;
        }
    }
    return out;
}

// The reader's events turned into runs: a stack of formats, one per open span,
// each opened from the one around it.
class SpanReader {
public:
    explicit SpanReader(std::vector<Run>& runs) : m_runs(runs) { m_formats.emplace_back(); }

    static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
        auto& reader = *static_cast<SpanReader*>(self);
        QTextCharFormat format = reader.m_formats.back();
        switch (type) {
        case MD_SPAN_EM: format.setFontItalic(true); break;
        case MD_SPAN_STRONG: format.setFontWeight(QFont::Bold); break;
        case MD_SPAN_CODE:
            format.setFontFamilies(QStringList{monospacedFamily()});
            format.setFontFixedPitch(true);
            break;
        case MD_SPAN_A: {
            const auto* link = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            format.setAnchor(true);
            format.setAnchorHref(attributeText(link->href));
            const QString title = attributeText(link->title);
            if (!title.isEmpty()) format.setToolTip(title);
            format.setForeground(MelkoTheme::accentBright());
            break;
        }
        // An image shows its description as text: nothing is ever loaded.
        default: break;
        }
        reader.m_formats.push_back(format);
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE, void*, void* self) {
        auto& reader = *static_cast<SpanReader*>(self);
        if (reader.m_formats.size() > 1) reader.m_formats.pop_back();
        return 0;
    }

    static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        auto& reader = *static_cast<SpanReader*>(self);
        switch (type) {
        case MD_TEXT_NULLCHAR: reader.add(QString(QChar::ReplacementCharacter)); break;
        case MD_TEXT_ENTITY: reader.add(decodedEntity(QByteArray(text, qsizetype(size)))); break;
        // A line holds no line break; were one reported, it joins the words.
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR: reader.add(QStringLiteral(" ")); break;
        default: reader.add(QString::fromUtf8(text, qsizetype(size))); break;
        }
        return 0;
    }

    static int block(MD_BLOCKTYPE, void*, void*) { return 0; }

private:
    static QString monospacedFamily() {
        static const QString family = MelkoTheme::systemFont(12, QFont::Normal, FontDesign::monospaced).family();
        return family;
    }

    void add(const QString& text) {
        if (text.isEmpty()) return;
        if (!m_runs.empty() && m_runs.back().format == m_formats.back()) m_runs.back().text += text;
        else m_runs.push_back({text, m_formats.back()});
    }

    std::vector<Run>& m_runs;
    std::vector<QTextCharFormat> m_formats;
};

// The runs of one line's core (no whitespace at its ends), or none when the reader fails.
std::optional<std::vector<Run>> readSpans(const QString& core) {
    // The reader reads whole documents: a leading no-break space keeps the line one
    // paragraph whatever marker starts it (a heading, quote, list, fence or link
    // definition), and stands where a line start stands for the spans after it.
    const QByteArray source = QByteArray("\xC2\xA0") + core.toUtf8();
    std::vector<Run> runs;
    SpanReader reader(runs);
    MD_PARSER parser{};
    // CommonMark, raw HTML shown as text.
    parser.flags = MD_FLAG_NOHTML;
    parser.enter_block = &SpanReader::block;
    parser.leave_block = &SpanReader::block;
    parser.enter_span = &SpanReader::enterSpan;
    parser.leave_span = &SpanReader::leaveSpan;
    parser.text = &SpanReader::text;
    if (md_parse(source.constData(), MD_SIZE(source.size()), &parser, &reader) != 0) return std::nullopt;
    if (runs.empty() || !runs.front().text.startsWith(QChar(0x00A0))) return std::nullopt;
    runs.front().text.remove(0, 1);
    return runs;
}

void insert(QTextCursor& cursor, const QString& text, const QTextCharFormat& format, qsizetype& unbrokenRun) {
    if (!text.isEmpty()) cursor.insertText(chatDocumentText(text, &unbrokenRun), format);
}

}  // namespace

QString chatDocumentText(QStringView text, qsizetype* unbrokenRun) {
    QString out;
    out.reserve(text.size() + (unbrokenRun ? text.size() / longestUnbrokenRun + 1 : 0));
    for (const QChar c : text) {
        QChar shown = c;
        switch (c.unicode()) {
        case u'\r': shown = QLatin1Char(' '); break;
        case 0x2029: shown = QChar(QChar::LineSeparator); break;
        case 0xFDD0:
        case 0xFDD1: shown = QChar(QChar::ReplacementCharacter); break;
        default: break;
        }
        if (unbrokenRun) {
            if (shown.isSpace()) {
                *unbrokenRun = 0;
            } else if (++*unbrokenRun > longestUnbrokenRun && mayBreakBefore(shown)) {
                out += QChar(0x200B);  // zero width space: a break opportunity, nothing drawn
                *unbrokenRun = 1;
            }
        }
        out += shown;
    }
    return out;
}

void insertInlineMarkdownLine(QTextCursor& cursor, const QString& text) {
    // A carriage return would end the line for the reader: it is a space here too.
    const QString line = chatDocumentText(text);
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isSpaceOrTab(line[begin])) ++begin;
    while (end > begin && isSpaceOrTab(line[end - 1])) --end;
    const QTextCharFormat plain;
    qsizetype unbrokenRun = 0;
    // One edit for the whole line: the document settles each edit over its whole
    // paragraph, which would cost the square of the line's spans.
    cursor.beginEditBlock();
    // The reader drops whitespace at the ends of a paragraph, so it goes in as it is.
    insert(cursor, line.left(begin), plain, unbrokenRun);
    if (end > begin) {
        const QString core = line.mid(begin, end - begin);
        std::optional<std::vector<Run>> runs;
        // Plain prose, most of a reply, goes in as it is: the reader would give it back unchanged.
        if (mayHoldInlineSyntax(core)) runs = readSpans(core);
        if (runs) {
            for (const Run& run : *runs) insert(cursor, run.text, run.format, unbrokenRun);
        } else {
            insert(cursor, core, plain, unbrokenRun);
        }
    }
    insert(cursor, line.mid(end), plain, unbrokenRun);
    cursor.endEditBlock();
}

std::optional<QTextDocumentFragment> inlineMarkdownAttributedString(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextDocument document;
    QTextCursor cursor(&document);
    const QStringList lines = all.split(QLatin1Char('\n'));
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i) cursor.insertText(QString(QChar::LineSeparator), QTextCharFormat());
        insertInlineMarkdownLine(cursor, lines[i]);
    }
    cursor.endEditBlock();
    return QTextDocumentFragment(&document);
}

}  // namespace melko
