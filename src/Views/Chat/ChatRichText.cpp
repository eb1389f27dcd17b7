#include "Views/Chat/ChatRichText.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextDocumentFragment>
#include <QTextOption>
#include <QTimer>
#include <QUrl>

#include "Support/Utf8.h"
#include "Views/Chat/InlineMarkdown.h"
#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/ReadOnlyAccessibleText.h"

namespace melko {

namespace {

// Documents never fetch anything: every resource they might name is empty.
class ClosedDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

constexpr qsizetype shownCharacterLimit = qsizetype(chatShownCharacterLimit);

// The widest a text asks to be; past it, it wraps to what it gets.
constexpr int kWidestIdealWidth = 2000;

// A line this long (in bytes) is wider than any chat row: a text holding one asks
// for the widest width without being measured.
constexpr std::size_t kMeasuredLineLength = 300;

std::size_t longestLine(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}

// Up to this many characters a text is measured unwrapped.
constexpr int kMeasuredCharacters = 20000;

// The document's width unwrapped, at most the widest, and its height then when it fits.
std::pair<int, double> unwrappedSize(QTextDocument& document) {
    document.setTextWidth(-1);
    const int ideal = int(std::ceil(document.idealWidth())) + 1;
    return {std::min(ideal, kWidestIdealWidth), ideal <= kWidestIdealWidth ? document.size().height() : -1.0};
}

// How many parents a change of height climbs at most to reach the window.
constexpr int kLayoutDepth = 16;

// Up to this length a text is laid out at any width a layout asks about.
constexpr int kExactHintCharacters = 4000;
constexpr qsizetype kCachedParagraphCharacters = 2000;

QString limited(const QString& text) {
    if (text.size() <= shownCharacterLimit) return text;
    // Cut between characters, and count what is left out as characters too.
    const qsizetype cut = text[shownCharacterLimit].isLowSurrogate() ? shownCharacterLimit - 1 : shownCharacterLimit;
    const QStringView rest = QStringView(text).mid(cut);
    const auto pairs = std::count_if(rest.begin(), rest.end(), [](QChar c) { return c.isLowSurrogate(); });
    return text.left(cut) + notShownLine(std::size_t(rest.size() - pairs));
}

// What a screen reader reads of a chat text: its plain text, as the text interface
// of the accessibility bus gives it (by character, word, line), with the place of
// each character on screen. Nothing of it is selected or edited from there.
class AccessibleChatText : public QAccessibleWidget, public ReadOnlyAccessibleText {
public:
    explicit AccessibleChatText(ChatRichText* text) : QAccessibleWidget(text, text->accessibleRole()) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::Role role() const override { return chat()->accessibleRole(); }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.selectableText = true;
        state.multiLine = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override { return QAccessibleWidget::text(kind); }
    QString text(int start, int end) const override { return ReadOnlyAccessibleText::text(start, end); }
    QString wholeText() const override { return chat()->spokenText(); }

    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) return {};
        offset = chat()->documentPosition(offset);
        const QTextDocument& document = chat()->document();
        const QTextBlock block = document.findBlock(offset);
        if (!block.isValid() || !block.layout()) return {};
        const int inBlock = offset - block.position();
        const QTextLine line = block.layout()->lineForTextPosition(inBlock);
        if (!line.isValid()) return {};
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        const qreal left = line.cursorToX(inBlock);
        const qreal right = line.cursorToX(inBlock + 1);
        const QRectF box(origin.x() + std::min(left, right), origin.y() + line.y(),
                         std::max<qreal>(1, std::abs(right - left)), line.height());
        return QRect(widget()->mapToGlobal(box.topLeft().toPoint()), box.size().toSize());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const int position = chat()->document().documentLayout()->hitTest(widget()->mapFromGlobal(point), Qt::FuzzyHit);
        return position < 0 ? -1 : chat()->spokenOffset(position);
    }
    void scrollToSubstring(int, int) override { revealInScrollAreas(widget()); }

private:
    ChatRichText* chat() const { return static_cast<ChatRichText*>(widget()); }
};

}  // namespace

std::size_t chatShownCut(std::string_view text) {
    // A word is never this long in prose; a longer run is cut where the limit falls.
    constexpr std::size_t kLongestWord = 256;
    const std::size_t cut = utf8CharacterStart(text, chatShownCharacterLimit);
    const std::size_t space = text.rfind(' ', cut - 1);
    return space != std::string_view::npos && cut - space <= kLongestWord ? space + 1 : cut;
}

QString notShownLine(std::size_t characters) {
    return QStringLiteral("\n\u2026 %1 more characters not shown").arg(qulonglong(characters));
}

ChatRichText::ChatRichText(QWidget* parent) : QWidget(parent), m_document(std::make_unique<ClosedDocument>()) {
    readWidgetsAs<ChatRichText, AccessibleChatText>();
    m_document->setDocumentMargin(0);
    m_document->setUndoRedoEnabled(false);
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMouseTracking(true);
    m_buildTimer = new QTimer(this);
    m_buildTimer->setSingleShot(true);
    m_buildTimer->setInterval(0);
    connect(m_buildTimer, &QTimer::timeout, this, &ChatRichText::buildTurn);
}

ChatRichText::~ChatRichText() = default;

void ChatRichText::setMarkdown(std::string_view text, const QFont& font, const QColor& color) {
    if (!isValidUtf8(text)) {
        // Shown verbatim: the reader takes only whole UTF-8 texts.
        setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())), font, color);
        return;
    }
    if (text.size() <= std::size_t(shownCharacterLimit)) {
        showMarkdown(text, font, color);
        return;
    }
    // The beginning, and a last line that says how much is left out: while a long
    // reply streams in, only that line changes.
    const std::size_t cut = chatShownCut(text);
    showMarkdown(std::string(text.substr(0, cut)) + notShownLine(characterCount(text.substr(cut))).toStdString(), font,
                 color);
}

QString ChatRichText::lineText(std::size_t line) const {
    const std::size_t start = m_lineStarts[line];
    const std::size_t end = line + 1 < m_lineStarts.size() ? m_lineStarts[line + 1] - 1 : m_source.size();
    return QString::fromUtf8(m_source.data() + start, qsizetype(end - start));
}

int ChatRichText::firstBlockOf(std::size_t line) const {
    int block = 0;
    for (std::size_t i = 0; i < line && i < m_lineBlocks.size(); ++i) block += m_lineBlocks[i];
    return block;
}

bool ChatRichText::isComplete() const {
    return !m_fromMarkdown || m_builtLines >= lineCount();
}

void ChatRichText::showMarkdown(std::string_view text, const QFont& font, const QColor& color) {
    if (color != m_color) {
        m_color = color;
        update();
    }
    const bool continues = m_fromMarkdown && font == m_document->defaultFont();
    if (continues && text == m_source) {
        m_linesReadLast = 0;
        return;
    }
    m_linesReadLast = 0;

    // The first line that differs from what is shown (or is not in yet), and where it starts.
    std::size_t firstLine = 0;
    // Paragraphs of that line to keep: those the new text begins with too.
    std::size_t keptPieces = 0;
    if (continues) {
        const std::size_t shared = static_cast<std::size_t>(
            std::mismatch(m_source.begin(), m_source.begin() + std::ptrdiff_t(std::min(m_source.size(), text.size())),
                          text.begin())
                .first -
            m_source.begin());
        const std::size_t changedLine =
            std::size_t(std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), shared) - m_lineStarts.begin()) - 1;
        firstLine = std::min(changedLine, m_builtLines);
        const bool lineChanged = changedLine <= firstLine;
        m_source.assign(text);
        m_lineStarts.resize(firstLine + 1);
        for (std::size_t i = m_lineStarts[firstLine]; i < text.size(); ++i)
            if (text[i] == '\n') m_lineStarts.push_back(i + 1);
        if (m_open && m_open->line == firstLine) {
            if (lineChanged) {
                auto next = std::make_unique<InlineMarkdownLine>(lineText(firstLine));
                ++m_linesReadLast;
                const qsizetype same = next->firstDifference(*m_open->read);
                // A paragraph is kept whole or not at all, and only where the new line
                // read whole would end one too: one that ended with the old line (after
                // a space, or mid-word) goes on with the new one.
                qsizetype from = 0;
                while (keptPieces < m_open->pieceEnds.size()) {
                    const qsizetype end = m_open->pieceEnds[keptPieces];
                    if (end > same || pieceEnd(*next, from) != end) break;
                    from = end;
                    ++keptPieces;
                }
                m_open->read = std::move(next);
            } else {
                keptPieces = m_open->pieceEnds.size();
            }
            m_open->pieceEnds.resize(keptPieces);
        } else {
            m_open.reset();
        }
        m_builtLines = firstLine;
        m_lineBlocks.resize(keptPieces > 0 ? firstLine + 1 : firstLine);
        if (keptPieces > 0) m_lineBlocks[firstLine] = int(keptPieces);
    } else {
        forgetMarkdown();
        m_idealWidth = 0;
        m_source.assign(text);
        m_lineStarts = {0};
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') m_lineStarts.push_back(i + 1);
    }
    m_fromMarkdown = true;
    const int keptBlocks = firstBlockOf(firstLine) + int(keptPieces);
    const std::string_view changed = text.substr(m_lineStarts[firstLine]);
    // Long texts just take what they get; shorter ones are measured unwrapped.
    const bool measured = m_wrap && m_idealWidth < kWidestIdealWidth &&
                          characterCount(changed) < std::size_t(kMeasuredCharacters) &&
                          longestLine(changed) < kMeasuredLineLength;

    if (measured) {
        // Changed lines that are measured are read into a document of their own first:
        // there their width unwrapped is measured without laying out the whole text
        // again. A text read whole keeps that document.
        auto part = newDocument(font);
        QTextCursor cursor(part.get());
        int blocks = 0;
        // The paragraphs kept of the line go in again with the rest: a measured line is short.
        if (keptPieces > 0) {
            m_open->pieceEnds.clear();
            m_lineBlocks.resize(firstLine);
        }
        const int from = firstBlockOf(firstLine);
        build(cursor, blocks, false);
        const auto [width, height] = unwrappedSize(*part);
        m_unwrappedHeight = -1;
        if (from == 0) {
            m_unwrappedHeight = height;
            m_document = std::move(part);
        } else {
            removeBlocksFrom(from);
            QTextCursor end(m_document.get());
            end.movePosition(QTextCursor::End);
            end.beginEditBlock();
            end.insertBlock(QTextBlockFormat(), QTextCharFormat());
            end.insertFragment(QTextDocumentFragment(part.get()));
            end.endEditBlock();
        }
        m_idealWidth = std::max(m_idealWidth, width);
    } else {
        if (keptBlocks == 0) m_document = newDocument(font);
        else removeBlocksFrom(keptBlocks);
        m_unwrappedHeight = -1;
        if (m_wrap) m_idealWidth = kWidestIdealWidth;
        // A new text of several shares that no layout has placed yet goes in from
        // the next turn, at the width it has by then: put in now, its first share
        // would be laid out again at each width the layouts above pass through as
        // they settle, in the same turn as the reading of its first line.
        if (keptBlocks == 0 && !testAttribute(Qt::WA_Resized) && changed.size() > std::size_t(kShareCharacters)) {
            m_buildTimer->start();
        } else {
            QTextCursor cursor(m_document.get());
            cursor.movePosition(QTextCursor::End);
            int blocks = keptBlocks;
            build(cursor, blocks, true);
        }
    }
    applyFont(font);
    changedContent();
}

void ChatRichText::build(QTextCursor& cursor, int& blocks, bool bounded) {
    // Laid out once for all that goes in, not again for each run of each paragraph.
    cursor.beginEditBlock();
    qsizetype characters = 0;
    std::size_t runs = 0;
    while (m_builtLines < lineCount()) {
        if (bounded && (characters >= kShareCharacters || runs >= kShareRuns)) break;
        const std::size_t line = m_builtLines;
        if (!m_open || m_open->line != line) {
            m_open = OpenLine{line, std::make_unique<InlineMarkdownLine>(lineText(line)), {}};
            ++m_linesReadLast;
        }
        const InlineMarkdownLine& read = *m_open->read;
        std::vector<qsizetype>& ends = m_open->pieceEnds;
        const qsizetype from = ends.empty() ? 0 : ends.back();
        // A line whose kept paragraphs hold all of it is in: another would be empty.
        if (!ends.empty() && from >= read.text().size()) {
            ++m_builtLines;
            if (ends.size() == 1 && m_builtLines < lineCount()) m_open.reset();
            continue;
        }
        const qsizetype to = pieceEnd(read, from);
        if (blocks > 0) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        read.insert(cursor, from, to);
        // A long paragraph keeps its shaped lines: Qt otherwise frees them after the
        // layout and itemizes and shapes the paragraph again on every paint.
        if (to - from >= kCachedParagraphCharacters) cursor.block().layout()->setCacheEnabled(true);
        ++blocks;
        ends.push_back(to);
        if (m_lineBlocks.size() <= line) m_lineBlocks.resize(line + 1, 0);
        ++m_lineBlocks[line];
        characters += to - from;
        runs += read.runsBetween(from, to);
        if (to >= read.text().size()) {
            ++m_builtLines;
            // A line of one paragraph is read again whole when it changes: what it read
            // as need not be kept.
            if (ends.size() == 1 && m_builtLines < lineCount()) m_open.reset();
        }
    }
    cursor.endEditBlock();
    if (!isComplete()) m_buildTimer->start();
}

qsizetype ChatRichText::pieceEnd(const InlineMarkdownLine& line, qsizetype from) const {
    // A text kept to its own lines shows each whole: a paragraph more would break it.
    return m_wrap ? line.pieceEnd(from, kShareCharacters, kShareRuns) : line.text().size();
}

void ChatRichText::settleLayoutsAbove() {
    for (int level = 0; level < kLayoutDepth; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void ChatRichText::buildTurn() {
    if (isComplete()) return;
    settleLayoutsAbove();
    if (isComplete()) return;
    QTextCursor cursor(m_document.get());
    cursor.movePosition(QTextCursor::End);
    int blocks = firstBlockOf(m_lineBlocks.size());
    build(cursor, blocks, true);
    changedContent();
}

void ChatRichText::removeBlocksFrom(int block) {
    if (block >= m_document->blockCount()) return;
    // From the end of the last paragraph kept: its line break and everything after.
    QTextCursor cursor(m_document.get());
    cursor.beginEditBlock();
    cursor.setPosition(m_document->findBlockByNumber(block).position() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

std::unique_ptr<QTextDocument> ChatRichText::newDocument(const QFont& font) const {
    auto document = std::make_unique<ClosedDocument>();
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    document->setDefaultTextOption(m_document->defaultTextOption());
    document->setDefaultFont(font);
    return document;
}

void ChatRichText::setPlainText(const QString& text, const QFont& font, const QColor& color) {
    forgetMarkdown();
    m_linesReadLast = 0;
    m_color = color;
    applyFont(font);
    // Lines that wrap get break opportunities inside words longer than any row;
    // lines kept whole need none.
    qsizetype unbrokenRun = 0;
    m_document->setPlainText(chatDocumentText(limited(text), m_wrap ? &unbrokenRun : nullptr));
    m_idealWidth = kWidestIdealWidth;
    m_unwrappedHeight = -1;
    if (m_wrap && m_document->characterCount() < kMeasuredCharacters)
        std::tie(m_idealWidth, m_unwrappedHeight) = unwrappedSize(*m_document);
    changedContent();
}

void ChatRichText::forgetMarkdown() {
    m_fromMarkdown = false;
    m_source.clear();
    m_lineStarts.clear();
    m_lineBlocks.clear();
    m_builtLines = 0;
    m_open.reset();
    m_buildTimer->stop();
}

void ChatRichText::applyFont(const QFont& font) {
    if (m_document->defaultFont() != font) m_document->setDefaultFont(font);
    setFont(font);
}

void ChatRichText::setWrapping(bool wrap) {
    if (m_wrap == wrap) return;
    m_wrap = wrap;
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    m_document->setDefaultTextOption(option);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    policy.setHorizontalPolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setSizePolicy(policy);
    changedContent();
}

QString ChatRichText::plainText() const {
    if (!m_plainText) m_plainText = m_document->toPlainText();
    return *m_plainText;
}

QString ChatRichText::spokenText() const {
    if (m_spoken) return *m_spoken;
    // A line of Markdown longer than a share went in as several paragraphs: read as
    // the one line it is. Lines end where the text's own line breaks are.
    std::vector<int> lineEnds;
    if (m_fromMarkdown) {
        int block = 0;
        for (int count : m_lineBlocks) lineEnds.push_back(block += count);
    }
    QString spoken;
    m_unspoken.clear();
    int index = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next(), ++index) {
        const QString text = block.text();
        spoken.reserve(spoken.size() + text.size() + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QChar(0x200B)) m_unspoken.push_back(block.position() + int(i));
            else spoken += c == QChar(QChar::LineSeparator) ? QChar(QLatin1Char('\n')) : c;
        }
        if (!block.next().isValid()) break;
        const bool endsLine = !m_fromMarkdown || std::binary_search(lineEnds.begin(), lineEnds.end(), index + 1);
        if (endsLine) spoken += QLatin1Char('\n');
        else m_unspoken.push_back(block.position() + block.length() - 1);
    }
    return *(m_spoken = std::move(spoken));
}

int ChatRichText::documentPosition(int offset) const {
    spokenText();
    std::size_t before = 0;
    while (before < m_unspoken.size() && m_unspoken[before] <= offset + int(before)) ++before;
    return offset + int(before);
}

int ChatRichText::spokenOffset(int position) const {
    spokenText();
    return position - int(std::lower_bound(m_unspoken.begin(), m_unspoken.end(), position) - m_unspoken.begin());
}

void ChatRichText::tellScreenReader() {
    if (!QAccessible::isActive()) {
        m_spokenText.clear();
        return;
    }
    const QString now = spokenText();
    if (now == m_spokenText) return;
    // From the first character that differs: a growing text is an insertion at its end.
    const qsizetype same = std::mismatch(m_spokenText.begin(),
                                         m_spokenText.begin() + std::min(m_spokenText.size(), now.size()), now.begin())
                               .first -
                           m_spokenText.begin();
    if (same == m_spokenText.size()) {
        QAccessibleTextInsertEvent event(this, int(same), now.mid(same));
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(this, int(same), m_spokenText.mid(same), now.mid(same));
        QAccessible::updateAccessibility(&event);
    }
    m_spokenText = now;
}

void ChatRichText::changedContent() {
    m_plainText.reset();
    m_spoken.reset();
    tellScreenReader();
    m_heights.fill({-1, 0});
    if (!m_wrap) {
        setLayoutWidth(-1);
        const QSizeF size = m_document->size();
        m_naturalSize = QSize(int(std::ceil(size.width())) + 1, int(std::ceil(size.height())));
        setFixedWidth(m_naturalSize.width());
    }
    updateGeometry();
    update();
}

void ChatRichText::setLayoutWidth(double width) const {
    if (m_document->textWidth() != width) m_document->setTextWidth(width);
}

double ChatRichText::layoutAt(int width) const {
    if (!m_wrap) return m_naturalSize.height();
    setLayoutWidth(std::max(1, width));
    return m_document->size().height();
}

int ChatRichText::heightForWidth(int width) const {
    for (const auto& [known, height] : m_heights)
        if (known == width) return height;
    // As wide as the text unwrapped, or wider: its lines as they are.
    if (m_wrap && m_unwrappedHeight >= 0 && width >= m_idealWidth) return int(std::ceil(m_unwrappedHeight));
    // Layouts also ask at the widths their size hints name. A long text laid out
    // at its own width answers those from that layout: laying it out again for
    // each question would cost the whole text twice per change. Its own width is
    // always answered exactly (and a resize lays it out anew).
    // So does a question at its ideal width (or wider), which is what a layout above
    // asks its size hint at: for a long line that width is only a preference (no
    // row is that wide), and a row that gets it lays the text out at it then.
    const double laidOutAt = m_document->textWidth();
    if (m_wrap && laidOutAt > 0 && width != this->width() && width > 0 &&
        (m_document->characterCount() > kExactHintCharacters || width >= m_idealWidth)) {
        const double height = m_document->size().height();
        const double lines = double(m_document->blockCount()) * QFontMetricsF(font()).height();
        return int(std::ceil(std::max(lines, height * laidOutAt / width)));
    }
    const int height = int(std::ceil(layoutAt(width)));
    // The few widths a layout pass asks about, each laid out once.
    m_heights[m_nextHeight] = {width, height};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return height;
}

QSize ChatRichText::sizeHint() const {
    if (!m_wrap) return m_naturalSize;
    // The height at the width the text is laid out at now: laying it out at its
    // ideal width only to answer would lay out the whole text twice per change.
    if (m_document->textWidth() > 0) return {m_idealWidth, int(std::ceil(m_document->size().height()))};
    // A new text of a block that has its width already: the height at that width,
    // which the layout and the paint lay it out at anyway (a reply streaming in
    // gets a new text with every piece).
    if (testAttribute(Qt::WA_Resized) && width() > 0) return {m_idealWidth, heightForWidth(width())};
    return {m_idealWidth, heightForWidth(m_idealWidth)};
}

QSize ChatRichText::minimumSizeHint() const {
    if (!m_wrap) return sizeHint();
    return {20, QFontMetrics(font()).height()};
}

void ChatRichText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_wrap) {
        const int needed = heightForWidth(width());
        if (needed != height()) updateGeometry();
    }
}

void ChatRichText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (m_wrap) setLayoutWidth(std::max(1, width()));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_color);
    context.clip = QRectF(event->rect());
    m_document->documentLayout()->draw(&painter, context);
}

QString ChatRichText::openableLinkAt(QPoint point) const {
    const QString anchor = m_document->documentLayout()->anchorAt(point);
    return isOpenableLink(anchor) ? anchor : QString();
}

bool ChatRichText::isOpenableLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void ChatRichText::mouseMoveEvent(QMouseEvent* event) {
    setCursor(openableLinkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

void ChatRichText::mouseReleaseEvent(QMouseEvent* event) {
    const QString link = openableLinkAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && !link.isEmpty()) {
        QDesktopServices::openUrl(QUrl(link));
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace melko
