/*
 * Shows a label beside four bars whose heights all follow one animated phase. The animation writes
 * m_phase and asks the bars to repaint, and their paint callback reads it back through barHeights.
 * It exists only between a show and a hide event, so nothing runs while the indicator is hidden.
 * Both label setters go through showText, which also fits the widget to the new text.
 */
#include "Views/Chat/ToolExecutionIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "Views/Chat/ChatViewParts.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

ToolExecutionIndicator::ToolExecutionIndicator(const QString& toolName, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ToolExecutionIndicator"));
    auto* outer = vbox(this, 0);
    auto* panel = new MelkoPanel(MelkoPanelStyle::surface, false, 0, 20);
    auto* inner = new QWidget;
    auto* row = hbox(inner, 8, {16, 8, 16, 8});
    row->addWidget(new MelkoStatusLight(MelkoTheme::warning(), true, 8, true), 0, Qt::AlignVCenter);
    m_bars = new PaintedBox([this](QPainter& p, const QRectF& r) {
        const std::array<double, 4> heights = barHeights();
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(MelkoTheme::warning(), 0.9));
        for (int i = 0; i < 4; ++i) {
            const QRectF bar(r.left() + i * 7.0, r.bottom() - 1 - heights[i], 4, heights[i]);
            p.drawRoundedRect(bar, 2, 2);
        }
    });
    // Four bars 4 wide with three gaps of 3 make 25, matching the step of 7 above. The tallest
    // bar, 16 plus the 1 left below it, fits in 18.
    m_bars->setFixedSize(4 * 4 + 3 * 3, 18);
    row->addWidget(m_bars, 0, Qt::AlignVCenter);
    m_text =
        new MelkoText(QString(), MelkoTheme::font(TextStyle::caption, QFont::DemiBold), MelkoTheme::textSecondary());
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    panel->contentLayout()->addWidget(inner);
    outer->addWidget(panel);
    // Needs the finished widget tree, since showText walks up from m_text to this widget.
    setToolName(toolName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolExecutionIndicator::setToolName(const QString& toolName) {
    showText(QStringLiteral("Running ") + toolName + QStringLiteral("..."));
}

void ToolExecutionIndicator::setWaitingFor(const QString& toolName) {
    showText(QStringLiteral("Waiting for ") + toolName + QStringLiteral(" to finish..."));
}

void ToolExecutionIndicator::showText(const QString& text) {
    m_text->setText(text);
    // While hidden, the layouts between the text and the panel hear of its new width
    // only once shown: told now, they size the panel to it here.
    for (QWidget* holder = m_text->parentWidget(); holder; holder = holder->parentWidget()) {
        if (holder->layout()) holder->layout()->invalidate();
        if (holder == this) break;
    }
    adjustSize();
}

QString ToolExecutionIndicator::text() const {
    return m_text->text();
}

std::array<double, 4> ToolExecutionIndicator::barHeights() const {
    std::array<double, 4> out{};
    // Phase 0 gives the rest heights and 1 the swung ones. At 0.5 the first bar is 15 + (9 - 15) *
    // 0.5 = 12 and the second 8 + (14 - 8) * 0.5 = 11.
    for (int i = 0; i < 4; ++i) out[i] = restHeights[i] + (swungHeights[i] - restHeights[i]) * m_phase;
    return out;
}

void ToolExecutionIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show event keeps the running animation. With motion settled none is made, and the
    // bars stay at their rest heights.
    if (m_swing || MelkoMotion::settled()) return;
    m_swing = new QVariantAnimation(this);
    m_swing->setStartValue(0.0);
    // Peaking halfway and ending where it began lets the endless loop repeat without a jump.
    m_swing->setKeyValueAt(0.5, 1.0);
    m_swing->setEndValue(0.0);
    m_swing->setDuration(1100);
    m_swing->setEasingCurve(QEasingCurve::InOutSine);
    m_swing->setLoopCount(-1);
    connect(m_swing, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toDouble();
        m_bars->update();
    });
    m_swing->start();
}

void ToolExecutionIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Deleting stops the animation, and the null pointer lets the next showEvent create a new one.
    delete m_swing;
    m_swing = nullptr;
    // The next show then starts from the rest heights, even if no animation is made for it.
    m_phase = 0;
}

}  // namespace melko
