/*
 * Builds a vertical setup page: a hint, three step cards filled from the guide's texts and
 * screenshots, and a finish button. All of it is put together once in the constructor, and the
 * widgets get their parents as they join a layout. The one signal connection runs the host's
 * callback when the button is clicked.
 */
#include "Views/Wizard/ManualSetupGuideView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Wizard/ManualSetupStepView.h"
#include "Views/Wizard/WizardLayout.h"

namespace melko {

namespace {

constexpr int kColumnWidth = 500;

// The accent-coloured banner above the cards; its text wraps beside the arrow and its frame is
// painted by hand.
class HintStrip : public QWidget {
public:
    HintStrip() {
        setAccessibleName(QStringLiteral("Scroll down to complete all 3 steps"));
        setAccessibleDescription(QStringLiteral("Additional manual setup steps are below."));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(8);
        const QFont font = MelkoTheme::font(TextStyle::headline);
        row->addWidget(
            new MelkoSymbol(QStringLiteral("arrow.down.circle.fill"),
                            MelkoTheme::textStyleSpec(TextStyle::headline).pointSize, MelkoTheme::accentBright()),
            0, Qt::AlignVCenter);
        auto* text =
            new MelkoText(QStringLiteral("Scroll down to complete all 3 steps"), font, MelkoTheme::accentBright());
        text->setWrap(true);
        row->addWidget(text, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(MelkoTheme::borderFocused(), 1));
        painter.setBrush(MelkoTheme::accentSubtle());
        // The 1-point pen is centred on its path, so the half-point inset keeps the whole outline
        // inside the widget: at x 0.5 it covers 0 to 1.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

ManualSetupGuideView::ManualSetupGuideView(AbletonManualSetupGuide guide, std::function<void()> onFinish,
                                           QWidget* parent)
    : QWidget(parent), m_hint(new HintStrip), m_finish(new QPushButton(QStringLiteral("Done \u2014 Finish Setup"))) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(24);

    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(m_hint);
    // The order here is the order on screen and must match the numbers; only steps 2 and 3 pass a
    // screenshot.
    m_steps = {
        new ManualSetupStepView(1, q(guide.openInstruction())),
        new ManualSetupStepView(
            2, q(AbletonManualSetupGuide::pluginInstruction()),
            GuideScreenshot{q(guide.pluginScreenshotName()), q(guide.pluginScreenshotDescription())}),
        new ManualSetupStepView(3, q(guide.midiInstruction()),
                                GuideScreenshot{q(guide.midiScreenshotName()), q(guide.midiScreenshotDescription())}),
    };
    for (auto* step : m_steps) stack->addWidget(step);
    outer->addWidget(cappedWidth(column, kColumnWidth));

    compatBorderedProminentButtonStyle(m_finish);
    // The callback moves into the connection and lives as long as it; an empty one makes the click
    // do nothing.
    connect(m_finish, &QPushButton::clicked, this, [onFinish = std::move(onFinish)] {
        if (onFinish) onFinish();
    });
    outer->addWidget(m_finish, 0, Qt::AlignHCenter);
}

}  // namespace melko
