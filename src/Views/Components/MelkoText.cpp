#include "Views/Components/MelkoText.h"

#include <cmath>
#include <vector>

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace melko {

namespace {

// Where each line ends, from the top, when `text` wraps at `width`.
std::vector<int> wrappedLineBottoms(const QString& text, const QFont& font, int width) {
    if (text.isEmpty()) return {QFontMetrics(font).height()};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<int> bottoms;
    double height = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        height += line.height();
        bottoms.push_back(int(std::ceil(height)));
    }
    layout.endLayout();
    return bottoms;
}

int wrappedHeight(const QString& text, const QFont& font, int width) {
    const std::vector<int> bottoms = wrappedLineBottoms(text, font, width);
    return bottoms.empty() ? 0 : bottoms.back();
}

}  // namespace

MelkoText::MelkoText(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_color(std::move(color)) {
    setFont(font);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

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
    update();
}

void MelkoText::setKeepsIdealWidth(bool keep) {
    m_keepIdeal = keep;
    refresh();
}

void MelkoText::refresh() {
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

QSize MelkoText::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int width = int(std::ceil(metrics.horizontalAdvance(displayedText())));
    if (m_wrap) {
        const int ideal = std::min(width, 420);
        return {ideal, wrappedHeight(displayedText(), font(), ideal)};
    }
    return {width, int(std::ceil(metrics.height()))};
}

QSize MelkoText::minimumSizeHint() const {
    if (m_keepIdeal) return sizeHint();
    const QFontMetricsF metrics(font());
    return {m_wrap ? 40 : std::min(sizeHint().width(), int(metrics.averageCharWidth() * 3)),
            int(std::ceil(metrics.height()))};
}

std::vector<int> MelkoText::lineBottoms(int width) const {
    if (!m_wrap) return {int(std::ceil(QFontMetricsF(font()).height()))};
    return wrappedLineBottoms(displayedText(), font(), std::min(width, maximumWidth()));
}

int MelkoText::heightForWidth(int width) const {
    // A layout asks at the width of its cell, which may be wider than the text is let be.
    return wrappedHeight(displayedText(), font(), std::min(width, maximumWidth()));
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
        painter.setFont(font());
        QTextOption option(m_alignment & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter.drawText(QRectF(rect()), text, option);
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
