/*
 * Paints small widgets from the values they were built with and assembles plain layouts. The
 * spinner's animation exists only between a show and a hide, and each of its steps stores an angle
 * and asks for a repaint. separatorRule combines vbox with a ColorBar.
 */
#include "Views/Chat/ChatViewParts.h"

#include <QPainter>
#include <QPainterPath>

#include <QPointer>
#include <QVariantAnimation>

#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

ColorBar::ColorBar(QColor color, int width, int height, double cornerRadius, QWidget* parent)
    : QWidget(parent), m_color(std::move(color)), m_radius(cornerRadius) {
    if (width > 0) setFixedWidth(width);
    if (height > 0) setFixedHeight(height);
    // A side given as 0 is left unfixed and expands: separatorRule passes 0 by 1 for a line that
    // stretches across.
    setSizePolicy(width > 0 ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                  height > 0 ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ColorBar::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ColorBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_radius <= 0) {
        painter.fillRect(rect(), m_color);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, m_color);
}

PaintedBox::PaintedBox(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
    : QWidget(parent), m_paint(std::move(paint)) {}

void PaintedBox::paintEvent(QPaintEvent*) {
    // Calling an empty std::function would throw.
    if (!m_paint) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_paint(painter, QRectF(rect()));
}

InlineSpinner::InlineSpinner(QColor accent, int size, double lineWidth, int periodMs, QWidget* parent)
    : QWidget(parent), m_accent(std::move(accent)), m_lineWidth(lineWidth), m_period(periodMs) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool InlineSpinner::isTurning() const {
    return m_turn != nullptr;
}

void InlineSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show keeps the running animation. With settled motion m_turn stays null, so
    // isTurning is false and the arc rests at angle 0.
    if (m_turn || MelkoMotion::settled()) return;
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(m_period);
    // -1 repeats until hideEvent deletes the animation.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rotation = v.toDouble();
        update();
    });
    m_turn->start();
}

void InlineSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Deleting stops the animation; the null pointer lets the next showEvent start a new one from
    // 0.
    delete m_turn;
    m_turn = nullptr;
    m_rotation = 0;
}

void InlineSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles its path, so the box shrinks by half the line width a side: size 11 with
    // width 1.8 leaves 9.2, and the stroke stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(m_lineWidth / 2, m_lineWidth / 2, -m_lineWidth / 2, -m_lineWidth / 2);
    // Moving the origin to the centre and back makes the arc turn about its middle, not the
    // widget's corner.
    painter.translate(box.center());
    painter.rotate(m_rotation);
    painter.translate(-box.center());
    QPen pen(m_accent, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    painter.setPen(pen);
    // Qt counts angles anticlockwise from three o'clock in 1/16 degree.
    const double from = 0.12 * 360, span = (0.76 - 0.12) * 360;
    // Negative values run clockwise: the start of 43.2 degrees becomes -691 and the span of 230.4
    // becomes -3686.
    painter.drawArc(box, int(-from * 16), int(-span * 16));
}

// Replaces one character by one space, so the length stays the same and "\r\n" gives two spaces.
QString oneLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    for (QChar& c : line)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

// A non-null owner takes this as its own layout, so it must not have one already.
QHBoxLayout* hbox(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* separatorRule(int pad, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = vbox(holder, 0, {0, pad, 0, pad});
    // The layout makes the holder the bar's parent, which then owns it.
    layout->addWidget(new ColorBar(MelkoTheme::separator(), 0, 1));
    // Fixed keeps the height at the layout's hint: a pad of 4 gives 4 + 1 + 4 = 9.
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return holder;
}

}  // namespace melko
