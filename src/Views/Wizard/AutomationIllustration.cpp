/*
 * Draws two miniature windows and moves each between unlit and lit while a badge slides in or out.
 * A new state becomes a plan, and follow() carries the lit and badge amounts from where they stand
 * to what the plan asks, writing them to m_windows, from which paintWindow() draws. A second
 * animation, started by the first show, drives the glow phase independently; the two meet only in
 * the painting.
 */
#include "Views/Wizard/AutomationIllustration.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "Views/Components/AccessibleFactory.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

constexpr int kChangeMs = 350;
constexpr int kGlowMs = 1500;
constexpr double kPad = 8, kGap = 12, kRadius = 20;

// Reports no role and an invisible state whatever the widget's real visibility, so that assistive
// tools pass over the picture.
class HiddenFromAccessibility : public QAccessibleWidget {
public:
    explicit HiddenFromAccessibility(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

// Blends every channel in a straight line, alpha included, so a translucent colour can turn into
// an opaque one: alpha 0.6 towards 1.0 at t = 0.5 gives 0.8.
QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

}  // namespace

AutomationIllustration::AutomationIllustration(std::optional<IllustrationState> state, QString leftIcon,
                                               QString rightIcon, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_plan(AutomationIllustrationPlan::make(m_state)) {
    readWidgetsAs<AutomationIllustration, HiddenFromAccessibility>();
    m_icons[0] = std::move(leftIcon);
    m_icons[1] = std::move(rightIcon);
    setFixedHeight(160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    follow(false);
}

void AutomationIllustration::setIllustration(const std::optional<IllustrationState>& state) {
    // An equal state must not restart the animation, so callers may set the illustration as often
    // as they like.
    if (state == m_state) return;
    m_state = state;
    m_plan = AutomationIllustrationPlan::make(m_state);
    follow(true);
}

void AutomationIllustration::follow(bool animated) {
    const IllustrationWindowPlan* plans[2] = {&m_plan.left, &m_plan.right};
    struct Target {
        double lit, badgeIn;
    };
    // The start is the amounts as drawn at this moment. A change that arrives midway therefore
    // goes on without a jump: a window at lit 0.4 that is to go dark runs from 0.4 to 0.
    Target from[2], to[2];
    for (int side = 0; side < 2; ++side) {
        from[side] = {m_windows[side].lit, m_windows[side].badgeIn};
        to[side] = {plans[side]->isActive ? 1.0 : 0.0, plans[side]->badgeText ? 1.0 : 0.0};
        // A leaving badge keeps its last text while it moves out.
        if (plans[side]->badgeText) m_windows[side].badge = QString::fromStdString(*plans[side]->badgeText);
    }
    // The earlier change has to go before a new one starts, or both would write the same amounts.
    // The QPointer is null if that animation is already gone, and deleting null does nothing.
    delete m_change;
    // Both arrays are copied into the closure, because the animation calls it long after this
    // method has returned.
    const auto apply = [this, from, to](double t) {
        for (int side = 0; side < 2; ++side) {
            m_windows[side].lit = from[side].lit + (to[side].lit - from[side].lit) * t;
            m_windows[side].badgeIn = from[side].badgeIn + (to[side].badgeIn - from[side].badgeIn) * t;
        }
        update();
    };
    if (!animated) {
        apply(1.0);
        return;
    }
    m_change = MelkoMotion::animate(this, 0.0, 1.0, kChangeMs, MelkoMotion::easeInOut(),
                                    [apply](const QVariant& v) { apply(v.toDouble()); });
}

void AutomationIllustration::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows stop here, so hiding and showing the picture again never adds a second pulse.
    if (m_glowPulse) return;
    m_glowPulse = true;
    // With motion settled no animation follows, and the glow rests at its strong end.
    m_glowPhase = 1.0;
    if (MelkoMotion::settled()) return;
    // Weak to strong glow and back, for as long as the picture lives.
    m_glow = new QVariantAnimation(this);
    m_glow->setStartValue(0.0);
    // One loop is a rise and a fall: up to 1 the value is used as it is, beyond that 2 - t mirrors
    // it. So 1.5 gives the phase of 0.5, and the end at 2 meets the start at 0 without a step.
    m_glow->setEndValue(2.0);
    m_glow->setDuration(2 * kGlowMs);
    m_glow->setLoopCount(-1);
    connect(m_glow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        m_glowPhase = MelkoMotion::easeInOut().valueForProgress(t <= 1 ? t : 2 - t);
        update();
    });
    m_glow->start();
}

void AutomationIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(kPad, kPad, -kPad, -kPad);
    // At the hinted width of 420 the padding leaves 404, and each window gets (404 - 12) / 2 =
    // 196.
    const double width = (area.width() - kGap) / 2;
    paintWindow(painter, QRectF(area.left(), area.top(), width, area.height()), 0);
    paintWindow(painter, QRectF(area.left() + width + kGap, area.top(), width, area.height()), 1);
}

void AutomationIllustration::paintWindow(QPainter& painter, const QRectF& frame, int side) const {
    const Window& window = m_windows[side];
    const double lit = window.lit;
    const IllustrationWindowPlan& plan = side == 0 ? m_plan.left : m_plan.right;
    const QColor accent = MelkoTheme::accent();

    painter.save();
    // Grows from 0.98 unlit to 1.02 lit. Moving the origin to the centre and back keeps the window
    // in place while it scales; otherwise it would drift away from the top left corner.
    const double scale = 0.98 + 0.04 * lit;
    painter.translate(frame.center());
    painter.scale(scale, scale);
    painter.translate(-frame.center());

    QPainterPath shape;
    shape.addRoundedRect(frame, kRadius, kRadius);

    // The glow: the weak glow pulses towards the strong one while the picture is shown.
    if (lit > 0) {
        const double strength = m_glowPulse ? m_glowPhase : 0.0;
        const double opacity = (0.15 + 0.15 * strength) * lit;
        const double radius = 6 + 6 * strength;
        // Builds a soft edge from nested outlines. At radius 12 the outermost has a fall of 1/13
        // and the innermost 12/13; squaring it makes the outer ones fade much faster.
        for (int i = int(radius); i >= 1; --i) {
            const double fall = 1.0 - double(i) / (radius + 1);
            painter.setPen(QPen(withOpacity(accent, opacity * fall * fall * 0.5), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(frame.adjusted(-i, -i, i, i), kRadius + i, kRadius + i);
        }
    }

    painter.save();
    // The clip rounds the corners of the fills below and cuts off a badge that is still under the
    // edge. It is lifted by the inner restore, before the outline is drawn.
    painter.setClipPath(shape);
    const QColor fill = mix(MelkoTheme::backgroundSurface(), MelkoTheme::backgroundRaised(), lit);
    painter.fillRect(frame, fill);

    // Title bar.
    const QFont labelFont = MelkoTheme::systemFont(10, QFont::DemiBold);
    const double barHeight = 14 + std::max(7.0, QFontMetricsF(labelFont).height());
    const QRectF bar(frame.left(), frame.top(), frame.width(), barHeight);
    painter.fillRect(bar, mix(withOpacity(MelkoTheme::backgroundSurface(), 0.7), MelkoTheme::backgroundRaised(), lit));
    const QColor lights[3] = {MelkoTheme::windowCloseLight(), MelkoTheme::windowMinimizeLight(),
                              MelkoTheme::windowZoomLight()};
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(withOpacity(lights[i], 0.4 + 0.6 * lit));
        painter.drawEllipse(QRectF(bar.left() + 8 + i * 11, bar.center().y() - 3.5, 7, 7));
    }
    // The three lights take 29 points: 3 * 7 wide with two gaps of 4. In a frame 196 wide the
    // label gets 196 - 41 - 37 = 118 points.
    const double textLeft = bar.left() + 8 + 29 + 4, textRight = bar.right() - 8 - 25 - 4;
    painter.setFont(labelFont);
    painter.setPen(mix(MelkoTheme::textSecondary(), MelkoTheme::textPrimary(), lit));
    // The width is held at zero or more, for frames too narrow to hold a label.
    const QRectF labelBox(textLeft, bar.top(), std::max(0.0, textRight - textLeft), bar.height());
    painter.drawText(
        labelBox, Qt::AlignCenter | Qt::TextSingleLine,
        QFontMetricsF(labelFont).elidedText(QString::fromStdString(plan.label), Qt::ElideRight, labelBox.width()));

    // Content.
    const QRectF content(frame.left(), bar.bottom(), frame.width(), frame.bottom() - bar.bottom());
    if (lit > 0) {
        QLinearGradient wash(content.topLeft(), content.bottomLeft());
        wash.setColorAt(0, withOpacity(accent, 0.06 * lit));
        wash.setColorAt(1, Qt::transparent);
        painter.fillRect(content, wash);
    }
    const double iconScale = 0.95 + 0.1 * lit;
    // Runs from 28 * 1.2 * 0.95 = 31.92 unlit to 35.28 lit.
    const double iconSize = 28 * 1.2 * iconScale;
    const QRectF iconBox(content.center().x() - iconSize / 2, content.center().y() - iconSize / 2, iconSize, iconSize);
    MelkoIcons::paint(painter, iconBox, m_icons[side], mix(withOpacity(MelkoTheme::textTertiary(), 0.6), accent, lit),
                      iconSize);

    if (window.badgeIn > 0 && !window.badge.isEmpty()) {
        // At badgeIn 0 the badge is pushed down by 42, its height plus its bottom margin, so its
        // top lies on the window's lower edge and the clip hides it; at 1 it sits in place.
        const double travel = (1.0 - window.badgeIn) * (30 + 12);
        const QRectF badge(content.left() + 8, content.bottom() - 12 - 30 + travel, content.width() - 16, 30);
        painter.setOpacity(window.badgeIn);
        painter.setPen(QPen(withOpacity(accent, 0.5), 1));
        painter.setBrush(withOpacity(accent, 0.2));
        painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const QFont badgeFont = MelkoTheme::systemFont(9, QFont::DemiBold);
        painter.setFont(badgeFont);
        painter.setPen(accent);
        painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(badgeFont).elidedText(window.badge, Qt::ElideRight, badge.width() - 8));
        painter.setOpacity(1.0);
    }
    painter.restore();

    // Outline: 1 point in the border colour unlit, 2 points of accent at 0.7 lit.
    painter.setBrush(Qt::NoBrush);
    const double line = 1 + lit;
    painter.setPen(QPen(mix(MelkoTheme::border(), withOpacity(accent, 0.7), lit), line));
    // The frame is inset by half the line, so the stroke stays inside it at either thickness.
    painter.drawRoundedRect(frame.adjusted(line / 2, line / 2, -line / 2, -line / 2), kRadius, kRadius);
    painter.restore();
}

}  // namespace melko
