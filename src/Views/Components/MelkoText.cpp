#include "Views/Components/MelkoText.h"

#include <cmath>
#include <vector>

#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/ReadOnlyAccessibleText.h"

namespace melko {

namespace {

bool endsParagraph(QChar c) {
    return c == QLatin1Char('\n') || c == QChar(QChar::LineSeparator) || c == QChar(QChar::ParagraphSeparator);
}

// Read as the text it is (its name), not as a generic element a screen reader passes over.
// Read out by its name and, as every text of ours, through the text interface.
class AccessibleLabel : public QAccessibleWidget, public ReadOnlyAccessibleText {
public:
    explicit AccessibleLabel(MelkoText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override { return QAccessibleWidget::text(kind); }
    QString text(int start, int end) const override { return ReadOnlyAccessibleText::text(start, end); }
    QString wholeText() const override { return static_cast<const MelkoText*>(widget())->text(); }
};

}  // namespace

// The text laid out at one width, once for both measuring and painting: a line
// feed starts a new line (QTextLayout alone would run it on as a space, and the
// box would be lines short of what is drawn), and each paragraph wraps at word
// boundaries, or anywhere inside a word longer than the width (a long path).
class MelkoText::Layout {
public:
    Layout(const QString& text, const QFont& font, int width, Qt::Alignment alignment) : m_width(std::max(1, width)) {
        QTextOption option(alignment & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QFontMetricsF metrics(font);
        double top = 0;
        qsizetype from = 0;
        for (;;) {
            qsizetype to = from;
            while (to < text.size() && !endsParagraph(text[to])) ++to;
            // A carriage return before a line feed ends the line with it.
            const qsizetype cut = to > from && to < text.size() && text[to - 1] == QLatin1Char('\r') ? to - 1 : to;
            auto& paragraph =
                m_paragraphs.emplace_back(std::make_unique<QTextLayout>(text.mid(from, cut - from), font));
            paragraph->setTextOption(option);
            paragraph->beginLayout();
            for (;;) {
                QTextLine line = paragraph->createLine();
                if (!line.isValid()) break;
                line.setLineWidth(m_width);
                line.setPosition(QPointF(0, top));
                top += line.height();
                m_bottoms.push_back(int(std::ceil(top)));
            }
            paragraph->endLayout();
            // An empty paragraph (two line feeds in a row) still takes a line.
            if (paragraph->lineCount() == 0) {
                top += metrics.height();
                m_bottoms.push_back(int(std::ceil(top)));
            }
            if (to >= text.size()) break;
            from = to + 1;
        }
    }

    int width() const { return m_width; }
    const std::vector<int>& lineBottoms() const { return m_bottoms; }
    int height() const { return m_bottoms.empty() ? 0 : m_bottoms.back(); }
    void draw(QPainter& painter) const {
        for (const auto& paragraph : m_paragraphs) paragraph->draw(&painter, QPointF(0, 0));
    }

private:
    int m_width;
    std::vector<std::unique_ptr<QTextLayout>> m_paragraphs;
    std::vector<int> m_bottoms;
};

MelkoText::MelkoText(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_color(std::move(color)) {
    readWidgetsAs<MelkoText, AccessibleLabel>();
    setFont(font);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

MelkoText::~MelkoText() = default;

QString MelkoText::displayedText() const {
    return m_uppercase ? m_text.toUpper() : m_text;
}

void MelkoText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    refresh();
}

void MelkoText::setColor(const QColor& color) {
    m_color = color;
    update();
}

void MelkoText::setWrap(bool wrap) {
    m_wrap = wrap;
    refresh();
}

void MelkoText::setElideMode(Qt::TextElideMode mode) {
    m_elide = mode;
    update();
}

void MelkoText::setMinimumScaleFactor(double factor) {
    m_minimumScale = std::clamp(factor, 0.1, 1.0);
    refresh();
}

void MelkoText::setUppercase(bool uppercase) {
    m_uppercase = uppercase;
    refresh();
}

void MelkoText::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    m_layout.reset();
    update();
}

void MelkoText::setKeepsIdealWidth(bool keep) {
    m_keepIdeal = keep;
    refresh();
}

void MelkoText::refresh() {
    m_layout.reset();
    setAccessibleName(m_text);
    QSizePolicy policy(m_keepIdeal ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                       m_wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(m_wrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void MelkoText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) refresh();
    QWidget::changeEvent(event);
}

const MelkoText::Layout& MelkoText::layoutAt(int width) const {
    if (!m_layout || m_layout->width() != std::max(1, width))
        m_layout = std::make_unique<Layout>(displayedText(), font(), width, m_alignment);
    return *m_layout;
}

QSize MelkoText::sizeHint() const {
    const QFontMetricsF metrics(font());
    if (m_wrap) {
        // As wide as its widest line unwrapped, up to a width that reads well. Each
        // line is measured as the layout that wraps it measures it: the font's own
        // advances can fall short of it by a fraction, and the last word would wrap.
        double widest = 0;
        const QString text = displayedText();
        for (qsizetype from = 0; from <= text.size();) {
            qsizetype to = from;
            while (to < text.size() && !endsParagraph(text[to])) ++to;
            const qsizetype cut = to > from && to < text.size() && text[to - 1] == QLatin1Char('\r') ? to - 1 : to;
            QTextLayout unwrapped(text.mid(from, cut - from), font());
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            unwrapped.setTextOption(option);
            unwrapped.beginLayout();
            if (QTextLine line = unwrapped.createLine(); line.isValid()) {
                line.setLineWidth(1e6);
                widest = std::max(widest, line.naturalTextWidth());
            }
            unwrapped.endLayout();
            from = to + 1;
        }
        const int ideal = std::min(int(std::ceil(widest)), 420);
        return {ideal, layoutAt(ideal).height()};
    }
    return {int(std::ceil(metrics.horizontalAdvance(displayedText()))), int(std::ceil(metrics.height()))};
}

QSize MelkoText::minimumSizeHint() const {
    if (m_keepIdeal) return sizeHint();
    const QFontMetricsF metrics(font());
    return {m_wrap ? 40 : std::min(sizeHint().width(), int(metrics.averageCharWidth() * 3)),
            int(std::ceil(metrics.height()))};
}

std::vector<int> MelkoText::lineBottoms(int width) const {
    if (!m_wrap) return {int(std::ceil(QFontMetricsF(font()).height()))};
    return layoutAt(std::min(width, maximumWidth())).lineBottoms();
}

int MelkoText::heightForWidth(int width) const {
    // A layout asks at the width of its cell, which may be wider than the text is let be.
    return layoutAt(std::min(width, maximumWidth())).height();
}

namespace {

// A font's size in its own unit: pixels when it has a pixel size, else points.
double nominalSize(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

}  // namespace

double MelkoText::drawnPointSize() const {
    const QString text = displayedText();
    const double full = QFontMetricsF(font()).horizontalAdvance(text);
    const double size = nominalSize(font());
    if (m_wrap || m_minimumScale >= 1.0 || full <= width() || full <= 0) return size;
    return size * std::max(m_minimumScale, double(width()) / full);
}

double MelkoText::drawnScale() const {
    const double full = nominalSize(font());
    return full > 0 ? drawnPointSize() / full : 1.0;
}

void MelkoText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    const QString text = displayedText();
    if (m_wrap) {
        // The lines it was measured by, each where the measure put it.
        layoutAt(width()).draw(painter);
        return;
    }
    QRectF box(rect());
    if (const double scale = drawnScale(); scale < 1.0) {
        // Pixel sizes are whole: the text shrinks by scaling the painter, to exactly its room.
        painter.scale(scale, scale);
        box = QRectF(box.left() / scale, box.top() / scale, box.width() / scale, box.height() / scale);
    }
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const QString shown = metrics.elidedText(text, m_elide, box.width());
    painter.drawText(box, int(m_alignment) | Qt::TextSingleLine, shown);
}

MelkoText* melkoSectionHeader(const QString& text, QWidget* parent) {
    auto* label = new MelkoText(text, melkoTracking(MelkoTheme::font(TextStyle::caption, QFont::Bold), 1.8),
                                withOpacity(MelkoTheme::accentBright(), 0.86), parent);
    label->setUppercase(true);
    return label;
}

}  // namespace melko
