/*
 * Turns a TransportState into the transport deck and sends clicks back out as callbacks. Each new
 * state goes through setState, which derives a SessionPaneModel from it, writes the play button,
 * light, titles and stepper, and rebuilds the chips and readouts only when their texts differ. A
 * click only calls the stored action; the play button's look changes when the owner hands in the
 * next state. The constructor creates the fixed widgets first and calls setState last, because
 * setState uses them without null checks.
 */
#include "Views/Session/TransportBar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Models/Session/SessionDisplay.h"
#include "Models/Session/SessionPaneModel.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoFlowLayout.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/MelkoValueScreen.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/PaneAccentColor.h"

namespace melko {

namespace {

// Fills the pane model's input from one transport reading. The last position, tempo and meter go
// in even when the link is down; only linkLost tells the model that they may be out of date.
SessionPaneModel paneModelFor(const TransportState& s, bool linked) {
    const BarBeat bb = SessionDisplay::barBeat(s.currentPosition, s.timeSignatureNumerator);
    SessionPaneModel::State state;
    // These two are constant here: a bar is built from a transport state, so the model is asked
    // for its texts as for an open set with tracks.
    state.connected = true;
    state.hasTracks = true;
    state.isPlaying = s.isPlaying;
    state.tempo = s.tempo;
    state.timeSignatureNumerator = s.timeSignatureNumerator;
    state.timeSignatureDenominator = s.timeSignatureDenominator;
    // Takes the same position and numerator as barBeat above, so the display text and the separate
    // bar and beat numbers describe the same moment.
    state.positionDisplay = SessionDisplay::barDisplay(s.currentPosition, s.timeSignatureNumerator);
    state.currentBar = bb.bar;
    state.currentBeat = bb.beat;
    state.linkLost = !linked;
    return SessionPaneModel::make(state);
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A small label-and-value readout on an inset panel.
QWidget* readout(const PaneChip& chip) {
    auto* panel = new MelkoPanel(MelkoPanelStyle::inset, false, 0, 14);
    panel->contentLayout()->setContentsMargins(10, 7, 10, 7);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label =
        new MelkoText(q(chip.label), MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::textTertiary());
    label->setUppercase(true);
    label->setKeepsIdealWidth(true);
    row->addWidget(label);
    auto* value = new MelkoText(q(chip.value), MelkoTheme::systemFont(11, QFont::Bold, FontDesign::monospaced),
                                paneAccentColor(chip.accent));
    value->setKeepsIdealWidth(true);
    row->addWidget(value);
    panel->contentLayout()->addLayout(row);
    // Fixed in both directions, so the flow layout moves a readout to the next line instead of
    // squeezing it.
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return panel;
}

}  // namespace

// ----- SkinnedTransportButton -----

SkinnedTransportButton::SkinnedTransportButton(QString icon, QColor tint, double size, bool emphasized, QWidget* parent)
    : QAbstractButton(parent),
      m_icon(std::move(icon)),
      m_tint(std::move(tint)),
      m_size(size),
      m_emphasized(emphasized) {
    setCursor(Qt::PointingHandCursor);
    // Tab stops at each: playback starts from the keyboard too (Space presses it).
    setFocusPolicy(Qt::StrongFocus);
    // A round control keeps its whole circle: no row squeezes it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // drawnOpacity depends on isDown, so both edges of a press need a repaint. qOverload picks the
    // update() without arguments among QWidget's overloads.
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

// Changes only what is painted; size and emphasis stay as constructed, so a switch between Play
// and Pause never moves the layout.
void SkinnedTransportButton::setLook(const QString& icon, const QColor& tint) {
    m_icon = icon;
    m_tint = tint;
    update();
}

QSize SkinnedTransportButton::sizeHint() const {
    // Room around the circle for the keyboard's ring, and below for the drop shadow.
    const int side = static_cast<int>(m_size);
    // A 34-point button asks for 42 by 46, a 44-point one for 52 by 56. The 8 below the circle
    // hold the shadow, whose widest pass reaches 7 below it: 3 from the shift and 4 from the
    // growth.
    return {side + 2 * kRingRoom, side + kRingRoom + 8};
}

QRectF SkinnedTransportButton::circleRect() const {
    // Centred across the width but pinned to the top margin, because the spare room below belongs
    // to the shadow. Painting and hit testing both use this rectangle, so they stay in step.
    return {(width() - m_size) / 2.0, double(kRingRoom), m_size, m_size};
}

// Disabled is tested first, so a disabled button is drawn at 0.6 whatever its pressed state.
double SkinnedTransportButton::drawnOpacity() const {
    if (!isEnabled()) return 0.6;
    return isDown() ? 0.84 : 1.0;
}

// Only the disc takes clicks, not the corners or the shadow. Comparing squared distances avoids a
// root: with size 34 a point counts up to 17 from the centre, that is while the sum of squares is
// at most 289.
bool SkinnedTransportButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - circleRect().center();
    return d.x() * d.x() + d.y() * d.y() <= (m_size / 2) * (m_size / 2);
}

void SkinnedTransportButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    const QRectF circle = circleRect();
    // The drop shadow, 3 points below.
    p.setPen(Qt::NoPen);
    const double shadowAlpha = m_emphasized ? 0.24 : 0.14;
    // Three stacked translucent ellipses imitate a blur: the largest is drawn first, and where
    // they overlap the darkness adds up. Each gets a third of the alpha, so an emphasized button
    // uses 255 * 0.24 / 3, cut to 20, per pass.
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * shadowAlpha / 3)));
        p.drawEllipse(circle.translated(0, 3).adjusted(-i, -i + 1, i, i + 1));
    }
    p.setBrush(m_emphasized ? m_tint : MelkoTheme::backgroundRaised());
    p.drawEllipse(circle);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(Qt::white, m_emphasized ? 0.12 : 0.08), 1));
    // The half-point inset keeps the one-point rim inside the filled circle instead of straddling
    // its edge.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    MelkoIcons::paint(p, circle, m_icon, m_emphasized ? MelkoTheme::backgroundDeep() : m_tint, m_emphasized ? 15 : 12);
    if (hasKeyboardFocus(this)) paintFocusCircle(p, circle, 2.5);
}

// The ring is painted only while the button has keyboard focus, so gaining and losing focus must
// each trigger a repaint.
void SkinnedTransportButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void SkinnedTransportButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

// ----- TransportStepper -----

TransportStepper::TransportStepper(QWidget* parent) : QWidget(parent) {}

void TransportStepper::setPosition(double position, long long beatsPerBar) {
    m_position = position;
    m_beatsPerBar = beatsPerBar;
    update();
}

QSize TransportStepper::sizeHint() const {
    // Twelve cells of 14, eleven gaps of 6 and 8 at each side make 250; the height is a 14-point
    // cell with 6 above and below. paintEvent uses the same numbers, so change them together.
    return {12 * 14 + 11 * 6 + 16, 14 + 12};
}

void TransportStepper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Which cells are lit or tall is worked out again at each paint from the stored position and
    // meter; nothing is cached. The loop below needs at least twelve entries.
    const auto cells = SessionDisplay::stepperCells(m_position, m_beatsPerBar);
    for (int i = 0; i < 12; ++i) {
        const auto& cell = cells[static_cast<std::size_t>(i)];
        const double h = cell.tall ? 14 : 9;
        // The step of 20 is a cell plus its gap, so the last cell runs from 228 to 242. Short
        // cells are centred on the tall ones: a height of 9 starts at 8.5 rather than 6.
        const QRectF r(8 + i * 20, 6 + (14 - h) / 2, 14, h);
        p.setPen(Qt::NoPen);
        p.setBrush(cell.lit ? MelkoTheme::accentBright() : withOpacity(MelkoTheme::textTertiary(), 0.3));
        p.drawRoundedRect(r, 3, 3);
    }
}

// ----- TransportBar -----

TransportBar::TransportBar(const TransportState& state, Actions actions, QWidget* parent)
    : MelkoPanel(MelkoPanelStyle::raised, true, 14, 28, parent), m_actions(std::move(actions)), m_state(state) {
    contentLayout()->setSpacing(10);
    // Both rows wrap where the bar is too narrow for them: the value screens go under
    // the controls, a readout under the others, and every text stays whole.
    auto* firstRow = new QWidget;
    firstRow->setObjectName(QStringLiteral("transportFirstRow"));
    auto* first = new MelkoFlowLayout(firstRow, 16, 10);

    auto* cluster = new MelkoPanel(MelkoPanelStyle::surface, true, 0, 20);
    cluster->contentLayout()->setContentsMargins(10, 8, 10, 8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    struct Spec {
        const char* icon;
        QColor tint;
        double size;
        bool emphasized;
        const char* name;
        std::function<void()>* action;
    };
    // The order matters beyond the layout: it becomes the index in m_buttons, and setState
    // addresses the play button as number 2.
    const Spec specs[] = {
        {"backward.end.fill", MelkoTheme::info(), 34, false, "Jump to start", &m_actions.onJumpToStart},
        {"stop.fill", MelkoTheme::warning(), 34, false, "Stop", &m_actions.onStop},
        {"play.fill", MelkoTheme::accentBright(), 44, true, "Play", &m_actions.onPlay},
        {"record.circle.fill", MelkoTheme::error(), 34, false, "Record", &m_actions.onRecord},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const Spec& s = specs[i];
        auto* b = new SkinnedTransportButton(QString::fromLatin1(s.icon), s.tint, s.size, s.emphasized);
        b->setAccessibleName(QString::fromLatin1(s.name));
        // The pointer is copied out because the spec table ends with the constructor. It points
        // into m_actions, which lives as long as the bar, and the bar is also the connection's
        // context, so no click reaches it afterwards. An action left empty makes the button do
        // nothing.
        auto* action = s.action;
        connect(b, &QAbstractButton::clicked, this, [action] {
            if (*action) (*action)();
        });
        buttons->addWidget(b, 0, Qt::AlignVCenter);
        m_buttons[i] = b;
    }
    cluster->contentLayout()->addLayout(buttons);
    cluster->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    first->addWidget(cluster);

    auto* statusBlock = new QWidget;
    auto* status = new QVBoxLayout(statusBlock);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(10);
    auto* lightRow = new QHBoxLayout;
    lightRow->setSpacing(12);
    m_light = new MelkoStatusLight(MelkoTheme::error(), true, 14, false);
    lightRow->addWidget(m_light, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = new MelkoText({}, MelkoTheme::font(TextStyle::headline), MelkoTheme::textPrimary());
    m_bus = new MelkoText({}, MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::textTertiary());
    m_bus->setUppercase(true);
    m_title->setKeepsIdealWidth(true);
    m_bus->setKeepsIdealWidth(true);
    titles->addWidget(m_title);
    titles->addWidget(m_bus);
    lightRow->addLayout(titles);
    lightRow->addStretch(1);
    status->addLayout(lightRow);
    auto* stepperPanel = new MelkoPanel(MelkoPanelStyle::display, false, 0, 14);
    stepperPanel->contentLayout()->setContentsMargins(0, 0, 0, 0);
    m_stepper = new TransportStepper;
    stepperPanel->contentLayout()->addWidget(m_stepper);
    stepperPanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    status->addWidget(stepperPanel, 0, Qt::AlignLeft);
    statusBlock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    first->addWidget(statusBlock);

    m_chips = new QWidget;
    // Caps the value screens at 340, so they don't spread over the whole line on a wide bar.
    m_chips->setMaximumWidth(340);
    m_chipLayout = new QHBoxLayout(m_chips);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(10);
    // After the flexible space: at the trailing end of its line.
    first->addWidget(m_chips, Qt::AlignRight);
    contentLayout()->addWidget(firstRow);

    m_readouts = new QWidget;
    m_readoutLayout = new MelkoFlowLayout(m_readouts, 14, 8);
    contentLayout()->addWidget(m_readouts);
    // The linked argument is left at its default, so a new bar counts as linked until told
    // otherwise.
    setState(state);
}

// Applies a state in place. The parts above the text comparison are written on every call, since
// position and play state can change often; the chips and readouts below it are replaced only on a
// difference.
void TransportBar::setState(const TransportState& state, bool linked) {
    m_state = state;
    m_linked = linked;
    const SessionPaneModel model = paneModelFor(state, linked);
    // Without the link nothing is known to play: the button offers Play, as the title says.
    const bool playing = linked && state.isPlaying;
    m_buttons[2]->setLook(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                          playing ? MelkoTheme::success() : MelkoTheme::accentBright());
    m_buttons[2]->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_light->setColor(playing ? MelkoTheme::success() : MelkoTheme::error());
    m_light->setPulse(playing);
    m_title->setText(q(model.playbackTitle));
    m_bus->setText(q(model.transportBusLabel));
    m_stepper->setPosition(state.currentPosition, state.timeSignatureNumerator);

    QStringList chips;
    for (const PaneChip& c : model.transportChips) chips << q(c.label + " " + c.value);
    QStringList readouts;
    for (const PaneChip& c : model.transportReadouts) readouts << q(c.label + " " + c.value);
    // Compares label and value joined as one string per entry, in order, with what is on screen.
    // Equal lists leave the existing widgets alone.
    if (chips == m_chipTexts && readouts == m_readoutTexts) return;
    m_chipTexts = chips;
    m_readoutTexts = readouts;
    // Three of each: building them again is cheaper than diffing.
    while (QLayoutItem* item = m_chipLayout->takeAt(0)) {
        // takeAt hands the item to the caller, and deleting a layout item does not delete its
        // widget, so both are deleted. Skipping the widget would leave the old screen visible
        // under m_chips.
        delete item->widget();
        delete item;
    }
    for (const PaneChip& c : model.transportChips)
        m_chipLayout->addWidget(new MelkoValueScreen(q(c.label), q(c.value), paneAccentColor(c.accent)));
    while (QLayoutItem* item = m_readoutLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const PaneChip& c : model.transportReadouts) m_readoutLayout->addWidget(readout(c));
}

QColor TransportBar::lightColor() const {
    return m_light->color();
}

QString TransportBar::playbackTitle() const {
    return m_title->text();
}
QStringList TransportBar::chipTexts() const {
    return m_chipTexts;
}
QStringList TransportBar::readoutTexts() const {
    return m_readoutTexts;
}
// Computed from the stored state rather than read from a widget, so it follows the latest setState
// even when no chip was rebuilt.
QString TransportBar::barDisplay() const {
    return q(SessionDisplay::barDisplay(m_state.currentPosition, m_state.timeSignatureNumerator));
}

void TransportBar::paintEvent(QPaintEvent* event) {
    MelkoPanel::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(Qt::white, 0.06), 1));
    p.setBrush(Qt::NoBrush);
    // A second, fainter outline inside the panel's own drawing, which is why the base class paints
    // first. The extra half point puts the one-point line on pixel centres.
    p.drawRoundedRect(QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5), 22, 22);
}

}  // namespace melko
