/*
 * Draws one automation step as a button whose whole content is painted by a child widget. StepRow
 * holds the step and decides about clicks, fade and pulse; apply copies the index and step into
 * the body, which wraps, measures and paints from that copy. Two animations act on the body: a
 * looping one moves the ring and a short one moves the opacity. Text height depends on the width,
 * so both widgets ask for height-for-width layout and announce new geometry when the shown step
 * changes.
 */
#include "Views/Wizard/StepRow.h"

#include <cmath>

#include <QPainter>
#include <QTextLayout>
#include <QVariantAnimation>

#include "Views/Chat/ChatViewParts.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

using Kind = AutomationStepState::Kind;

constexpr int kPulseMs = 1000;
constexpr int kRowChangeMs = 250;
constexpr double kPadH = 8, kPadV = 6, kSpacing = 8, kIndicator = 28, kTrailing = 14;

// `text` wrapped at `width`, at most `maxLines` (0: any), the last kept line elided.
QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList out;
    if (text.isEmpty()) return out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A very narrow row gives a zero or negative text width, so at least 1 point is used.
        line.setLineWidth(std::max(1.0, width));
        // The last line allowed takes all the text still left, not just what the layout put there,
        // so the ellipsis shows that more was cut. With maxLines 2 this happens once one line is
        // stored; with 0 it never does.
        if (maxLines > 0 && out.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            out << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, std::max(1.0, width));
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

}  // namespace

// The row's content, drawn in one piece so the whole row can fade as one.
class StepRowBody : public QWidget {
public:
    StepRowBody() : m_spinner(new InlineSpinner(withOpacity(Qt::white, 0.9), 10, 1.4, 800, this)) {
        // Mouse events go past the body and its spinner straight to the button that holds them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        m_spinner->hide();
    }

    int index = 0;
    AutomationStep step;
    double opacity = 1.0;

    // The kind decides the title's weight, the error lines and the room for the trailing mark, so
    // a new step can change the height and needs updateGeometry() as well as a repaint.
    void refresh() {
        m_spinner->setVisible(step.state.kind == Kind::active);
        placeSpinner();
        updateGeometry();
        update();
    }

    QFont titleFont() const {
        return MelkoTheme::font(TextStyle::callout, step.state.kind == Kind::active ? QFont::DemiBold : QFont::Normal);
    }
    static QFont errorFont() { return MelkoTheme::font(TextStyle::caption2); }
    bool trailing() const { return step.state.kind == Kind::completed; }
    // What the paddings, the disc and, once done, the trailing mark leave for text: at width 360
    // that is 360 - 16 - 28 - 8 = 308, or 286 for a completed step.
    double textWidth(int width) const {
        return width - 2 * kPadH - kIndicator - kSpacing - (trailing() ? kSpacing + kTrailing : 0);
    }
    QStringList titleLines(int width) const {
        return wrapLines(QString::fromStdString(step.title), titleFont(), textWidth(width), 0);
    }
    QStringList errorLines(int width) const {
        if (step.state.kind != Kind::error) return {};
        return wrapLines(QString::fromStdString(step.state.message), errorFont(), textWidth(width), 2);
    }
    // An empty title still counts as one line. The 1 added before the error lines is the gap that
    // paintEvent also leaves; the two must agree or the text sits off centre.
    double textHeight(int width) const {
        const double title =
            std::max<qsizetype>(1, titleLines(width).size()) * QFontMetricsF(titleFont()).lineSpacing();
        const auto errors = errorLines(width);
        return title + (errors.isEmpty() ? 0 : 1 + errors.size() * QFontMetricsF(errorFont()).lineSpacing());
    }

    // The ring follows `pulse`: at rest, or swinging 0 -> 1 -> 0 every two seconds.
    void setPulse(bool pulse) {
        // Deleting the old swing first keeps two animations from driving one phase; the QPointer
        // is null when there is none.
        delete m_swing;
        m_phase = pulse ? 1.0 : 0.0;
        // When MelkoMotion::settled() is true no animation starts and an active ring stays at
        // phase 1.
        if (pulse && !MelkoMotion::settled()) {
            m_phase = 0.0;
            m_swing = new QVariantAnimation(this);
            m_swing->setStartValue(0.0);
            m_swing->setEndValue(2.0);
            m_swing->setDuration(2 * kPulseMs);
            m_swing->setLoopCount(-1);
            connect(m_swing, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                const double t = v.toDouble();
                // The value runs evenly from 0 to 2 and is folded at 1: 1500 ms into a loop t is
                // 1.5, so the easing gets 0.5 on the way back.
                m_phase = MelkoMotion::easeInOut().valueForProgress(t <= 1 ? t : 2 - t);
                update();
            });
            m_swing->start();
        }
        update();
    }
    double phase() const { return m_phase; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The disc's column sets the floor, 28 + 12 = 40. Rounding up keeps a fraction of the last
        // line from being cut.
        return int(std::ceil(std::max(kIndicator, textHeight(width)) + 2 * kPadV));
    }
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }
    QSize minimumSizeHint() const override { return {120, int(kIndicator + 2 * kPadV)}; }

protected:
    void resizeEvent(QResizeEvent*) override { placeSpinner(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        const auto& state = step.state;
        if (state.kind == Kind::active) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(MelkoTheme::accentSubtle());
            painter.drawRoundedRect(QRectF(rect()), 14, 14);
        }
        const QPointF centre = indicatorCentre();
        if (state.kind == Kind::active) {
            // The ring goes from radius 11, pen 2 and opacity 0.1 at phase 0 to radius 14.3, pen
            // 2.6 and opacity 0.5 at phase 1. It is painted before the disc, which at rest covers
            // the inner half of the stroke.
            const double scale = 1.0 + 0.3 * m_phase;
            painter.setPen(QPen(withOpacity(MelkoTheme::accent(), 0.1 + 0.4 * m_phase), 2 * scale));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, 11 * scale, 11 * scale);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(StepRow::circleColor(state));
        painter.drawEllipse(centre, 11, 11);
        const QRectF disc(centre.x() - 11, centre.y() - 11, 22, 22);
        switch (state.kind) {
        case Kind::pending:
            painter.setFont(MelkoTheme::systemFont(10, QFont::Bold));
            painter.setPen(withOpacity(Qt::white, 0.5));
            painter.drawText(disc, Qt::AlignCenter | Qt::TextSingleLine, QString::number(index + 1));
            break;
        case Kind::completed: MelkoIcons::paint(painter, disc, QStringLiteral("checkmark"), Qt::white, 13); break;
        case Kind::error: MelkoIcons::paint(painter, disc, QStringLiteral("xmark"), Qt::white, 13); break;
        case Kind::active: break;
        }

        const double left = kPadH + kIndicator + kSpacing;
        const double width = textWidth(this->width());
        // Centres the text block in the row; textHeight measures the same wrapped lines that are
        // drawn below.
        double y = (height() - textHeight(this->width())) / 2;
        const QFont title = titleFont();
        painter.setFont(title);
        painter.setPen(StepRow::titleColor(state));
        const double titleLine = QFontMetricsF(title).lineSpacing();
        for (const QString& line : titleLines(this->width())) {
            painter.drawText(QRectF(left, y, width, titleLine), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += titleLine;
        }
        const auto errors = errorLines(this->width());
        if (!errors.isEmpty()) {
            y += 1;
            painter.setFont(errorFont());
            painter.setPen(withOpacity(MelkoTheme::error(), 0.8));
            const double errorLine = QFontMetricsF(errorFont()).lineSpacing();
            for (const QString& line : errors) {
                painter.drawText(QRectF(left, y, width, errorLine), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += errorLine;
            }
        }
        if (trailing()) {
            const QRectF mark(this->width() - kPadH - kTrailing, (height() - kTrailing) / 2, kTrailing, kTrailing);
            MelkoIcons::paint(painter, mark, QStringLiteral("checkmark.circle.fill"),
                              withOpacity(MelkoTheme::success(), 0.5), 12 * 1.2);
        }
    }

private:
    QPointF indicatorCentre() const { return {kPadH + kIndicator / 2, height() / 2.0}; }
    void placeSpinner() {
        // Widgets sit on whole pixels, so the position is rounded. It is worked out again on each
        // resize because the centre depends on the height.
        const QPointF c = indicatorCentre();
        m_spinner->move(int(std::round(c.x() - m_spinner->width() / 2.0)),
                        int(std::round(c.y() - m_spinner->height() / 2.0)));
    }

    InlineSpinner* m_spinner;
    double m_phase = 0;
    QPointer<QVariantAnimation> m_swing;
};

StepRow::StepRow(int index, AutomationStep step, StepClickHandler onStepClicked, QWidget* parent)
    : MelkoTapButton(0.84, parent),
      m_index(index),
      m_step(std::move(step)),
      m_onStepClicked(std::move(onStepClicked)),
      m_body(new StepRowBody) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    contentLayout()->addWidget(m_body);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The value as shown now, even if the handler changes the flow.
        if (isClickable()) m_onStepClicked(AutomationStep(m_step));
    });
    // The first state shows at its final opacity, with no fade.
    apply(false);
}

// Compares before it stores, so a redraw with nothing new leaves a running pulse or fade alone. A
// new index or title alone goes through apply without animation, which also ends a running fade at
// its target; only a change of state fades and resets the pulse.
void StepRow::setStep(int index, const AutomationStep& step) {
    const bool stateChanged = !(step.state == m_step.state);
    const bool changed = stateChanged || index != m_index || step.title != m_step.title;
    m_index = index;
    m_step = step;
    if (stateChanged) {
        m_pulse = step.state.kind == AutomationStepState::Kind::active;
        m_body->setPulse(m_pulse);
    }
    if (changed) apply(stateChanged);
}

bool StepRow::isClickable() const {
    return bool(m_onStepClicked) && m_step.state.kind != AutomationStepState::Kind::active;
}

double StepRow::ringPhase() const {
    return m_body->phase();
}

bool StepRow::showsRing() const {
    return m_step.state.kind == AutomationStepState::Kind::active;
}

QString StepRow::glyph() const {
    switch (m_step.state.kind) {
    case AutomationStepState::Kind::pending: return QString::number(m_index + 1);
    case AutomationStepState::Kind::active: return QStringLiteral("spinner");
    case AutomationStepState::Kind::completed: return QStringLiteral("checkmark");
    case AutomationStepState::Kind::error: return QStringLiteral("xmark");
    }
    return {};
}

double StepRow::rowOpacity() const {
    return m_body->opacity;
}

QFont StepRow::titleFont() const {
    return m_body->titleFont();
}

QColor StepRow::titleColorShown() const {
    return titleColor(m_step.state);
}

QString StepRow::errorMessageShown() const {
    // Wrapped at the body's present width, so the result changes with the layout.
    return m_body->errorLines(m_body->width()).join(QLatin1Char('\n'));
}

bool StepRow::showsTrailingMark() const {
    return m_body->trailing();
}

QColor StepRow::circleColor(const AutomationStepState& state) {
    switch (state.kind) {
    case AutomationStepState::Kind::pending: return withOpacity(MelkoTheme::textTertiary(), 0.3);
    case AutomationStepState::Kind::active: return MelkoTheme::accent();
    case AutomationStepState::Kind::completed: return MelkoTheme::success();
    case AutomationStepState::Kind::error: return MelkoTheme::error();
    }
    return {};
}

QColor StepRow::titleColor(const AutomationStepState& state) {
    switch (state.kind) {
    case AutomationStepState::Kind::pending: return MelkoTheme::textSecondary();
    case AutomationStepState::Kind::active: return MelkoTheme::accent();
    case AutomationStepState::Kind::completed: return MelkoTheme::textTertiary();
    case AutomationStepState::Kind::error: return MelkoTheme::error();
    }
    return {};
}

// Brings body, click state, cursor, accessible name and opacity in line with the stored step. The
// body must get the step before refresh measures it. A completed row rests at opacity 0.6, the
// others at 1.0.
void StepRow::apply(bool animated) {
    m_body->index = m_index;
    m_body->step = m_step;
    m_body->refresh();
    setEnabled(isClickable());
    setCursor(isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(QString::fromStdString(m_step.title));
    updateGeometry();

    const double target = m_step.state.kind == AutomationStepState::Kind::completed ? 0.6 : 1.0;
    // Ends an earlier fade so that it cannot go on writing the same opacity. The new one starts at
    // the opacity reached so far: a row completed halfway through a rise from 0.6 to 1.0 goes back
    // to 0.6 without a jump.
    delete m_fade;
    if (!animated) {
        m_body->opacity = target;
        m_body->update();
        return;
    }
    // The callback holds a guarded pointer, so a tick after the body is deleted does nothing.
    QPointer<StepRowBody> body(m_body);
    m_fade = MelkoMotion::animate(this, m_body->opacity, target, kRowChangeMs, MelkoMotion::easeInOut(),
                                  [body](const QVariant& v) {
                                      if (!body) return;
                                      body->opacity = v.toDouble();
                                      body->update();
                                  });
}

}  // namespace melko
