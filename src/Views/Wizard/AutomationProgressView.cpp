/*
 * Shows how far an automation flow has come, from a status header and picture down to a thin bar
 * and the step list. Both change signals of the flow lead to refresh(), which reads steps and
 * index afresh and hands them to the parts. To decide what to animate it compares them with the
 * header and index kept from its last run, so those may be replaced only once the old values have
 * been used or saved. Without a flow it shows an empty list of steps.
 */
#include "Views/Wizard/AutomationProgressView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include "Views/Chat/ChatViewParts.h"
#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Wizard/AutomationIllustration.h"
#include "Views/Wizard/AutomationStepList.h"

namespace melko {

// The 2-point bar: a separator-coloured track and the accent fill. Read out as a
// progress bar named by the step in progress, its value the steps done.
class ProgressLine : public QWidget {
public:
    ProgressLine() {
        setFixedHeight(2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The fraction is what is painted and may lie between two steps during an animation; done and
    // total are the exact numbers that are read out.
    double fraction = 0;
    int done = 0;
    int total = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), MelkoTheme::separator());
        painter.fillRect(QRectF(0, 0, width() * std::clamp(fraction, 0.0, 1.0), height()), MelkoTheme::accent());
    }
};

namespace {
constexpr int kHeaderMs = 200;
constexpr int kBarMs = 400;

class AccessibleProgressLine : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleProgressLine(ProgressLine* line) : QAccessibleWidget(line, QAccessible::ProgressBar) {}
    // The cast to the value interface matters: with two base classes that part has its own
    // address, and a bare this would hand the caller the wrong one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QStringLiteral("%1 of %2").arg(line()->done).arg(line()->total);
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return line()->done; }
    // The value follows the flow, so a request to change it from outside is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return line()->total; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // The cast holds because the constructor accepts nothing but a ProgressLine.
    ProgressLine* line() const { return static_cast<ProgressLine*>(widget()); }
};

}  // namespace

AutomationProgressView::AutomationProgressView(AutomationFlow* flow, QString leftIcon, QString rightIcon,
                                               StepClickHandler onStepClicked, QWidget* parent)
    : MelkoPanel(MelkoPanelStyle::surface, false, 16, 20, parent),
      m_flow(flow),
      m_header(flow ? AutomationProgressHeader::make(*flow) : AutomationProgressHeader::make({}, std::nullopt)),
      m_shownIndex(flow ? flow->currentStepIndex() : std::nullopt),
      m_headerRow(new QWidget),
      m_spinner(new InlineSpinner(MelkoTheme::accent(), 12, 1.6)),
      m_check(new MelkoSymbol(QStringLiteral("checkmark.circle.fill"),
                              MelkoTheme::textStyleSpec(TextStyle::caption).pointSize, MelkoTheme::success())),
      m_status(new MelkoText(QString(), MelkoTheme::font(TextStyle::caption), MelkoTheme::textTertiary())),
      m_count(new MelkoText(QString(),
                            MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption2).pointSize,
                                                   QFont::Bold, FontDesign::monospaced),
                            MelkoTheme::textTertiary())),
      m_illustration(new AutomationIllustration(flow ? flow->currentIllustration() : std::nullopt, std::move(leftIcon),
                                                std::move(rightIcon))),
      m_bar(new ProgressLine),
      m_list(new AutomationStepList(flow ? flow->steps() : std::vector<AutomationStep>{}, std::move(onStepClicked))) {
    readWidgetsAs<ProgressLine, AccessibleProgressLine>();
    auto* stack = contentLayout();
    stack->setSpacing(0);

    auto* header = new QHBoxLayout(m_headerRow);
    header->setContentsMargins(8, 6, 8, 4);
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    status->addWidget(m_spinner, 0, Qt::AlignVCenter);
    status->addWidget(m_check, 0, Qt::AlignVCenter);
    status->addWidget(m_status, 1, Qt::AlignVCenter);
    header->addLayout(status, 1);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    m_count->setKeepsIdealWidth(true);
    stack->addWidget(m_headerRow);

    stack->addWidget(m_illustration);

    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(8, 0, 8, 0);
    barRow->addWidget(m_bar);
    stack->addLayout(barRow);

    auto* listBox = new QVBoxLayout;
    listBox->setContentsMargins(0, 8, 0, 8);
    listBox->addWidget(m_list);
    stack->addLayout(listBox);

    if (flow) {
        // If both signals fire for one step, the second refresh starts an animation only for what
        // the first had not seen yet.
        connect(flow, &AutomationFlow::stepsChanged, this, [this] { refresh(true); });
        connect(flow, &AutomationFlow::currentStepIndexChanged, this, [this] { refresh(true); });
    }
    // The first fill sets everything in place without motion.
    refresh(false);
}

bool AutomationProgressView::showsSpinner() const {
    // Asks for the hidden flag rather than isVisible(), which would be false for as long as the
    // window itself is not on screen.
    return !m_spinner->isHidden();
}

bool AutomationProgressView::showsCompleteMark() const {
    return !m_check->isHidden();
}

double AutomationProgressView::barFraction() const {
    return m_bar->fraction;
}

QString AutomationProgressView::progressText() const {
    const QString count = m_count->text();
    // Joined with a comma for reading aloud; a missing count leaves the status alone, with no
    // trailing comma.
    return count.isEmpty() ? m_status->text() : m_status->text() + QStringLiteral(", ") + count;
}

void AutomationProgressView::refresh(bool animated) {
    // Must be taken before m_header is replaced below, or the bar would never see a difference to
    // animate.
    const int oldCompleted = m_header.completedCount;
    // A named local, because the reference on the next line may bind to it and is used until the
    // end of the method.
    const std::vector<AutomationStep> noSteps;
    const auto& steps = m_flow ? m_flow->steps() : noSteps;
    const std::optional<int> index = m_flow ? m_flow->currentStepIndex() : std::nullopt;
    m_header = AutomationProgressHeader::make(steps, index);

    using Status = AutomationProgressHeader::Status;
    m_spinner->setVisible(m_header.status == Status::active);
    m_check->setVisible(m_header.status == Status::complete);
    m_status->setText(QString::fromStdString(m_header.text));
    // Only a waiting status is set in normal weight; an active or complete one is bold.
    m_status->setFont(
        MelkoTheme::font(TextStyle::caption, m_header.status == Status::waiting ? QFont::Normal : QFont::Bold));
    const QColor statusColor = m_header.status == Status::active     ? MelkoTheme::accent()
                               : m_header.status == Status::complete ? MelkoTheme::success()
                                                                     : MelkoTheme::textTertiary();
    m_status->setColor(statusColor);
    m_count->setText(QString::fromStdString(m_header.countText()));

    // A new current step fades the status in.
    if (animated && index != m_shownIndex) {
        // An older fade would go on writing its own colour to the same text, so it is removed
        // first.
        delete m_headerFade;
        QPointer<MelkoText> status(m_status);
        // Scales the colour's own alpha from 0.35 up to 1, so an opaque colour starts at 0.35 and
        // ends as set above. The guarded pointer covers an animation that outlasts the text.
        m_headerFade = MelkoMotion::animate(
            this, 0.35, 1.0, kHeaderMs, MelkoMotion::easeInOut(), [status, statusColor](const QVariant& v) {
                if (status) status->setColor(withOpacity(statusColor, statusColor.alphaF() * v.toDouble()));
            });
    }
    // Stored only after the comparison above, which needs the index of the previous refresh.
    m_shownIndex = index;

    m_illustration->setIllustration(m_flow ? m_flow->currentIllustration() : std::nullopt);

    // Announced as it changes: the step in progress by name, the steps done by value.
    if (m_bar->accessibleName() != progressText()) m_bar->setAccessibleName(progressText());
    const int total = int(steps.size());
    // Unchanged numbers send no event, so a refresh for other reasons is not announced. The new
    // ones are stored before the event goes out, since a listener reads them back from the bar.
    if (m_bar->done != m_header.completedCount || m_bar->total != total) {
        m_bar->done = m_header.completedCount;
        m_bar->total = total;
        QAccessibleValueChangeEvent event(m_bar, m_bar->done);
        QAccessible::updateAccessibility(&event);
    }

    const double target = m_header.fraction();
    if (animated && m_header.completedCount != oldCompleted) {
        QPointer<ProgressLine> bar(m_bar);
        delete m_barMotion;
        // Starts from the fraction now drawn, not from the old target, so a step that ends while
        // the bar still moves carries on from there.
        m_barMotion = MelkoMotion::animate(this, m_bar->fraction, target, kBarMs, MelkoMotion::easeInOut(),
                                           [bar](const QVariant& v) {
                                               if (!bar) return;
                                               bar->fraction = v.toDouble();
                                               bar->update();
                                           });
    } else if (!m_barMotion) {
        // Reached when no new motion is due and none is held in m_barMotion; setting the fraction
        // during a motion would make the bar jump ahead and then fall back.
        m_bar->fraction = target;
        m_bar->update();
    }
    m_list->setSteps(steps);
}

}  // namespace melko
