#include "Views/Chat/InlineMarkdown.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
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

// Text of one line as it goes into a document: as chatDocumentText puts it, and a
// line feed (an entity such as "&#10;" decodes to one) a line break inside the
// line's paragraph, since a document starts a paragraph at every line feed.
QString lineDocumentText(QStringView text, qsizetype* unbrokenRun = nullptr) {
    QString out = chatDocumentText(text, unbrokenRun);
    out.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    return out;
}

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

// Adds `text` in `format` after the line's characters: to its last run when that
// has the same format.
void appendRun(QString& line, std::vector<std::pair<qsizetype, int>>& runs, const QString& text, int format) {
    if (text.isEmpty()) return;
    line += text;
    if (!runs.empty() && runs.back().second == format) runs.back().first = line.size();
    else runs.emplace_back(line.size(), format);
}

// The reader's events turned into a line's characters and runs: a stack of open
// spans, each with the format made from the one around it. Equal spans in the same
// place share one format, so a line of thousands of spans holds a handful.
class SpanReader {
public:
    SpanReader(QString& text, std::vector<std::pair<qsizetype, int>>& runs, std::vector<QTextCharFormat>& formats,
               qsizetype& unbrokenRun)
        : m_text(text), m_runs(runs), m_formats(formats), m_unbrokenRun(unbrokenRun) {
        m_stack.push_back(0);
    }

    // Whether the reader's text began with the lead it was given.
    bool leadSeen() const { return !m_awaitingLead; }

    static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
        auto& reader = *static_cast<SpanReader*>(self);
        QString href, title;
        if (type == MD_SPAN_A) {
            const auto* link = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            href = attributeText(link->href);
            title = attributeText(link->title);
        }
        const int parent = reader.m_stack.back();
        auto key = std::make_tuple(parent, int(type), href, title);
        auto known = reader.m_known.find(key);
        if (known == reader.m_known.end()) {
            QTextCharFormat format = reader.m_formats[std::size_t(parent)];
            switch (type) {
            case MD_SPAN_EM: format.setFontItalic(true); break;
            case MD_SPAN_STRONG: format.setFontWeight(QFont::Bold); break;
            case MD_SPAN_CODE:
                format.setFontFamilies(QStringList{monospacedFamily()});
                format.setFontFixedPitch(true);
                break;
            case MD_SPAN_A:
                format.setAnchor(true);
                format.setAnchorHref(href);
                if (!title.isEmpty()) format.setToolTip(title);
                format.setForeground(MelkoTheme::accentBright());
                break;
            // An image shows its description as text: nothing is ever loaded.
            default: break;
            }
            reader.m_formats.push_back(format);
            known = reader.m_known.emplace(std::move(key), int(reader.m_formats.size() - 1)).first;
        }
        reader.m_stack.push_back(known->second);
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE, void*, void* self) {
        auto& reader = *static_cast<SpanReader*>(self);
        if (reader.m_stack.size() > 1) reader.m_stack.pop_back();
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

    void add(QString text) {
        if (m_awaitingLead) {
            // The no-break space put before the line stands for its start: it is not shown.
            if (!text.startsWith(QChar(0x00A0))) return;
            m_awaitingLead = false;
            text.remove(0, 1);
        }
        appendRun(m_text, m_runs, lineDocumentText(text, &m_unbrokenRun), m_stack.back());
    }

    QString& m_text;
    std::vector<std::pair<qsizetype, int>>& m_runs;
    std::vector<QTextCharFormat>& m_formats;
    qsizetype& m_unbrokenRun;
    std::vector<int> m_stack;
    std::map<std::tuple<int, int, QString, QString>, int> m_known;
    bool m_awaitingLead = true;
};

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
            if (isBreakAfter(shown)) {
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

bool isBreakAfter(QChar c) {
    switch (c.unicode()) {
    case 0x00A0:
    case 0x2007:
    case 0x202F: return false;  // spaces that keep their neighbours together
    case 0x200B: return true;
    default: return c.isSpace();
    }
}

InlineMarkdownLine::InlineMarkdownLine(QStringView text) {
    // A carriage return would end the line for the reader: it is a space here too.
    const QString line = lineDocumentText(text);
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isSpaceOrTab(line[begin])) ++begin;
    while (end > begin && isSpaceOrTab(line[end - 1])) --end;
    m_formats.emplace_back();
    std::vector<std::pair<qsizetype, int>> runs;
    qsizetype unbrokenRun = 0;
    const auto plain = [&](QStringView part) { appendRun(m_text, runs, lineDocumentText(part, &unbrokenRun), 0); };
    // The reader drops whitespace at the ends of a paragraph, so it goes in as it is.
    plain(QStringView(line).left(begin));
    if (end > begin) {
        const QStringView core = QStringView(line).mid(begin, end - begin);
        bool read = false;
        // Plain prose, most of a reply, goes in as it is: the reader would give it back unchanged.
        if (mayHoldInlineSyntax(core)) {
            // The reader reads whole documents: a leading no-break space keeps the line one
            // paragraph whatever marker starts it (a heading, quote, list, fence or link
            // definition), and stands where a line start stands for the spans after it.
            const QByteArray source = QByteArray("\xC2\xA0") + core.toUtf8();
            const qsizetype textBefore = m_text.size();
            const std::size_t runsBefore = runs.size();
            const qsizetype unbrokenBefore = unbrokenRun;
            SpanReader reader(m_text, runs, m_formats, unbrokenRun);
            MD_PARSER parser{};
            // CommonMark, raw HTML shown as text.
            parser.flags = MD_FLAG_NOHTML;
            parser.enter_block = &SpanReader::block;
            parser.leave_block = &SpanReader::block;
            parser.enter_span = &SpanReader::enterSpan;
            parser.leave_span = &SpanReader::leaveSpan;
            parser.text = &SpanReader::text;
            read = md_parse(source.constData(), MD_SIZE(source.size()), &parser, &reader) == 0 && reader.leadSeen();
            if (!read) {
                m_text.truncate(textBefore);
                runs.resize(runsBefore);
                if (!runs.empty()) runs.back().first = std::min(runs.back().first, textBefore);
                unbrokenRun = unbrokenBefore;
            }
        }
        if (!read) plain(core);
    }
    plain(QStringView(line).mid(end));
    m_runs.reserve(runs.size());
    for (const auto& [runEnd, format] : runs) m_runs.push_back({runEnd, format});
}

std::size_t InlineMarkdownLine::runAt(qsizetype position) const {
    return std::size_t(std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                        [](qsizetype at, const Run& run) { return at < run.end; }) -
                       m_runs.begin());
}

std::size_t InlineMarkdownLine::runsBetween(qsizetype from, qsizetype to) const {
    return from >= to ? 0 : runAt(to - 1) - runAt(from) + 1;
}

void InlineMarkdownLine::insert(QTextCursor& cursor, qsizetype from, qsizetype to) const {
    to = std::min(to, m_text.size());
    if (from >= to) return;
    // One edit for the whole piece: the document settles each edit over its whole
    // paragraph, which would cost the square of the piece's runs.
    cursor.beginEditBlock();
    for (std::size_t i = runAt(from); i < m_runs.size() && from < to; ++i) {
        const qsizetype runEnd = std::min(m_runs[i].end, to);
        cursor.insertText(m_text.mid(from, runEnd - from), m_formats[std::size_t(m_runs[i].format)]);
        from = runEnd;
    }
    cursor.endEditBlock();
}

qsizetype InlineMarkdownLine::pieceEnd(qsizetype from, qsizetype characters, std::size_t runs) const {
    const qsizetype size = m_text.size();
    qsizetype limit = std::min(size, from + std::max<qsizetype>(characters, 1));
    const std::size_t first = runAt(from);
    if (runs > 0 && first + runs < m_runs.size()) limit = std::min(limit, m_runs[first + runs - 1].end);
    if (limit >= size) return size;
    // Back to the last place in the piece where a line may break…
    for (qsizetype i = limit; i > from; --i)
        if (isBreakAfter(m_text[i - 1])) return i;
    // …or on to the next one: a word goes in whole (one longer than a row has a break
    // opportunity every longestUnbrokenRun characters).
    for (qsizetype i = limit; i < size; ++i)
        if (isBreakAfter(m_text[i])) return i + 1;
    return size;
}

qsizetype InlineMarkdownLine::firstDifference(const InlineMarkdownLine& other) const {
    const qsizetype common = std::min(m_text.size(), other.m_text.size());
    const qsizetype same =
        qsizetype(std::mismatch(m_text.begin(), m_text.begin() + common, other.m_text.begin()).first - m_text.begin());
    std::size_t mine = 0, theirs = 0;
    for (qsizetype at = 0; at < same;) {
        const Run& a = m_runs[mine];
        const Run& b = other.m_runs[theirs];
        if (!(m_formats[std::size_t(a.format)] == other.m_formats[std::size_t(b.format)])) return at;
        at = std::min({a.end, b.end, same});
        if (a.end == at) ++mine;
        if (b.end == at) ++theirs;
    }
    return same;
}

void insertInlineMarkdownLine(QTextCursor& cursor, const QString& line) {
    const InlineMarkdownLine read(line);
    read.insert(cursor, 0, read.text().size());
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
