#include "Views/Chat/ChatRichText.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>

#include "Views/Chat/InlineMarkdown.h"

namespace melko {

namespace {

// Documents never fetch anything: every resource they might name is empty.
class ClosedDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Word wrapping of a paragraph without break opportunities costs the square of its
// length in the text layout; such paragraphs wrap anywhere instead.
constexpr qsizetype longestWordWrappedLine = 2000;

bool hasOverlongLine(std::string_view text) {
    std::size_t run = 0;
    for (char c : text) {
        run = (c == '\n') ? 0 : run + 1;
        if (run > std::size_t(longestWordWrappedLine)) return true;
    }
    return false;
}

// What a block shows at most: laying out more freezes the window for seconds and
// nobody reads it in a chat row (the copy commands still copy the whole text).
constexpr qsizetype shownCharacterLimit = 200000;

QString limited(const QString& text) {
    if (text.size() <= shownCharacterLimit) return text;
    return text.left(shownCharacterLimit) +
           QStringLiteral("\n\u2026 %1 more characters not shown").arg(text.size() - shownCharacterLimit);
}

}  // namespace

ChatRichText::ChatRichText(QWidget* parent) : QWidget(parent), m_document(std::make_unique<ClosedDocument>()) {
    m_document->setDocumentMargin(0);
    m_document->setUndoRedoEnabled(false);
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMouseTracking(true);
}

ChatRichText::~ChatRichText() = default;

void ChatRichText::setMarkdown(std::string_view text, const QFont& font, const QColor& color) {
    if (qsizetype(text.size()) > shownCharacterLimit) {
        setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())), font, color);
        return;
    }
    m_color = color;
    applyWrapMode(hasOverlongLine(text));
    m_document->setDefaultFont(font);
    setFont(font);
    m_document->clear();
    if (auto fragment = inlineMarkdownAttributedString(text)) {
        QTextCursor cursor(m_document.get());
        cursor.insertFragment(*fragment);
    } else {
        m_document->setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    changedContent();
}

void ChatRichText::setPlainText(const QString& text, const QFont& font, const QColor& color) {
    m_color = color;
    applyWrapMode(hasOverlongLine(text.toStdString()));
    m_document->setDefaultFont(font);
    setFont(font);
    m_document->setPlainText(limited(text));
    changedContent();
}

void ChatRichText::applyWrapMode(bool anywhere) {
    if (!m_wrap) return;
    QTextOption option = m_document->defaultTextOption();
    const auto mode = anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (option.wrapMode() == mode) return;
    option.setWrapMode(mode);
    m_document->setDefaultTextOption(option);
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
    return m_document->toPlainText();
}

void ChatRichText::changedContent() {
    m_cachedWidth = -1;
    if (m_wrap) {
        // The width the text would take unwrapped; long texts just take what they get.
        m_idealWidth = 2000;
        if (m_document->characterCount() < 20000) {
            m_document->setTextWidth(-1);
            m_idealWidth = std::min(int(std::ceil(m_document->idealWidth())) + 1, 2000);
        }
    }
    if (!m_wrap) {
        m_document->setTextWidth(-1);
        const QSizeF size = m_document->size();
        m_naturalSize = QSize(int(std::ceil(size.width())) + 1, int(std::ceil(size.height())));
        setFixedWidth(m_naturalSize.width());
    }
    updateGeometry();
    update();
}

double ChatRichText::layoutAt(int width) const {
    if (!m_wrap) return m_naturalSize.height();
    m_document->setTextWidth(std::max(1, width));
    return m_document->size().height();
}

int ChatRichText::heightForWidth(int width) const {
    if (width != m_cachedWidth) {
        m_cachedHeight = int(std::ceil(layoutAt(width)));
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

QSize ChatRichText::sizeHint() const {
    if (!m_wrap) return m_naturalSize;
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
    if (m_wrap) m_document->setTextWidth(std::max(1, width()));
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
