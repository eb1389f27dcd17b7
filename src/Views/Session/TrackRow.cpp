/*
 * Draws one track's card: its number and level meter on the left, and on the right a header with
 * name and badges, three value screens and the strip of device chips. build makes the fixed
 * widgets once and leaves the changing parts empty; applyHeader, applyChain and applyHover fill
 * them from m_track, m_linked and m_hovering. setTrack stores the new track and runs them again,
 * replacing badges, screens and chips only when what they show has changed. The meter keeps its
 * target level apart from the displayed one, which an animation moves and the painting reads.
 */
#include "Views/Session/TrackRow.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Models/Session/SessionDisplay.h"
#include "Models/Session/SessionPaneModel.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/MelkoTrackMeter.h"
#include "Views/Components/MelkoValueScreen.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Session/DeviceChip.h"
#include "Views/Session/SessionColors.h"

namespace melko {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The row's capsule badge: 9 points bold with tracking, fill at 12 %, outline at 35 %.
MelkoBadgeCapsule* rowBadge(const QString& text, const QColor& color) {
    auto* badge = new MelkoBadgeCapsule(text, color, melkoTracking(MelkoTheme::systemFont(9, QFont::Bold), 0.8), 0.35);
    badge->setFillOpacity(0.12);
    return badge;
}

// Empties a layout for refilling. Deletion waits for the event loop, so each widget is hidden
// first; otherwise the old ones could still be seen beside their replacements. takeAt hands over
// the item, which has to be deleted separately from its widget.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// ----- UprightMeter -----

UprightMeter::UprightMeter(QWidget* parent) : QWidget(parent) {
    // Leaves room around the 10 by 56 housing that paintEvent centres in it: 4 points on each
    // side, 8 above and below.
    setFixedSize(18, 72);
}

// Before the first show the level is only stored, and showEvent starts the movement. After that a
// new level animates, while a new tint alone just repaints.
void UprightMeter::setLevel(double level, const QColor& tint) {
    const bool changed = level != m_level;
    m_level = level;
    m_tint = tint;
    if (changed && m_shown) animateTo(level);
    update();
}

// Counts from the displayed level, not the target, so the segments light up one after another as
// the animation runs.
int UprightMeter::litSegments() const {
    return MelkoTrackMeter::litSegments(m_displayed);
}

void UprightMeter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The rise from the starting level plays on the first show only; hiding and showing the meter
    // again does not repeat it.
    if (m_shown) return;
    m_shown = true;
    animateTo(m_level);
}

// Starts from the level now displayed, so a change in the middle of a movement carries on from
// there without a jump. The running animation is stopped first, or two of them would write
// m_displayed in turn. The target is clamped here; m_level keeps the value as it was given.
void UprightMeter::animateTo(double target) {
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
    }
    QPointer<UprightMeter> self(this);
    const double end = MelkoTrackMeter::clampedLevel(target);
    m_animation = MelkoMotion::animate(this, m_displayed, end, MelkoMotion::springDurationMs(0.42),
                                       MelkoMotion::spring(), [self](const QVariant& v) {
                                           if (!self) return;
                                           self->m_displayed = v.toDouble();
                                           self->update();
                                       });
    // In this case the end level is set at once, without waiting for an animation step.
    if (MelkoMotion::settled()) {
        m_displayed = end;
        update();
    }
}

void UprightMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 56-point meter turned a quarter counter-clockwise about the frame's centre.
    const QRectF housing(width() / 2.0 - 5, height() / 2.0 - 28, 10, 56);
    p.setPen(QPen(MelkoTheme::border(), 1));
    p.setBrush(MelkoTheme::backgroundWell());
    p.drawRoundedRect(housing.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const QRectF column = housing.adjusted(3, 3, -3, -3);
    const int lit = litSegments();
    // The column is 50 high after the 3-point inset. Eleven gaps of 2 leave 28 for twelve
    // segments, about 2.33 each.
    const double segment = (column.height() - 2 * 11) / 12.0;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        // Counts up from the bottom: segment 0 rests on the column's lower edge, and segment 11
        // has its top at 28 + 22 = 50 above it, exactly the upper edge.
        const QRectF box(column.left(), column.bottom() - (i + 1) * segment - i * 2, column.width(), segment);
        if (i < lit) {
            QLinearGradient fill(box.bottomLeft(), box.topLeft());
            fill.setColorAt(0, withOpacity(m_tint, 0.98));
            fill.setColorAt(1, withOpacity(m_tint, 0.45));
            p.setBrush(fill);
        } else {
            p.setBrush(withOpacity(MelkoTheme::backgroundRaised(), 0.45));
        }
        p.drawRoundedRect(box, 1.5, 1.5);
    }
}

// ----- TrackRow -----

TrackRow::TrackRow(const TrackInfo& track, long long index, QWidget* parent)
    : QWidget(parent), m_track(track), m_index(index) {
    setAttribute(Qt::WA_Hover);
    build();
}

// Runs once, from the constructor, and reads m_track for the panel styles, so the track has to be
// stored before the call.
void TrackRow::build() {
    auto* outer = new QVBoxLayout(this);
    // The 2 points on top are the room for the hover lift, which moves them from the top margin to
    // the bottom one.
    outer->setContentsMargins(0, 2, 0, 0);
    // The looks that depend on the group and analyzer flags are chosen here; the
    // list makes a new row when either flag changes.
    m_panel = new MelkoPanel(m_track.isGroup ? MelkoPanelStyle::raised : MelkoPanelStyle::surface, false, 12, 20);
    outer->addWidget(m_panel);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);

    auto* left = new QWidget;
    // A fixed width lets the right-hand column start at the same place in every row, however many
    // digits the number has.
    left->setFixedWidth(38);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(8);
    m_number = new MelkoText({}, MelkoTheme::font(TextStyle::caption, QFont::Bold), MelkoTheme::accentBright());
    m_number->setFont(MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption).pointSize, QFont::Bold,
                                             FontDesign::monospaced));
    m_number->setAlignment(Qt::AlignCenter);
    leftColumn->addWidget(m_number, 0, Qt::AlignHCenter);
    m_meter = new UprightMeter;
    leftColumn->addWidget(m_meter, 0, Qt::AlignHCenter);
    leftColumn->addStretch(1);
    row->addWidget(left, 0, Qt::AlignVCenter);

    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    m_header = new MelkoPanel(m_track.isGroup ? MelkoPanelStyle::raised : MelkoPanelStyle::inset, false, 0, 14);
    m_header->contentLayout()->setContentsMargins(10, 8, 10, 8);
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);
    m_icon = new MelkoSymbol(QStringLiteral("music.note"), MelkoTheme::textStyleSpec(TextStyle::headline).pointSize,
                             MelkoTheme::info(), 20);
    headerRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new MelkoText({}, MelkoTheme::font(TextStyle::headline), MelkoTheme::textPrimary());
    m_type = new MelkoText({}, MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::textTertiary());
    names->addWidget(m_name);
    names->addWidget(m_type);
    headerRow->addLayout(names, 1);
    // Left empty here, like m_screens and m_chips below; the apply methods fill these layouts and
    // clear them again.
    m_badges = new QHBoxLayout;
    m_badges->setSpacing(8);
    headerRow->addLayout(m_badges);
    m_header->contentLayout()->addLayout(headerRow);
    right->addWidget(m_header);

    m_screens = new QHBoxLayout;
    m_screens->setSpacing(10);
    right->addLayout(m_screens);

    m_chainPanel =
        new MelkoPanel(m_track.hasMelko ? MelkoPanelStyle::display : MelkoPanelStyle::inset, m_track.hasMelko, 10, 14);
    m_chainPanel->contentLayout()->setSpacing(8);
    m_chainHeading = new QHBoxLayout;
    m_chainHeading->setSpacing(8);
    auto* chainLabel = new MelkoText(QString::fromLatin1(SessionPaneModel::deviceChainLabel),
                                     MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::textTertiary());
    chainLabel->setUppercase(true);
    m_chainHeading->addWidget(chainLabel);
    // The heading now holds the label at 0 and this stretch at 1. applyChain relies on that order
    // when it inserts its badge.
    m_chainHeading->addStretch(1);
    m_chainPanel->contentLayout()->addLayout(m_chainHeading);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    m_chips = new QHBoxLayout(strip);
    m_chips->setContentsMargins(2, 0, 2, 0);
    m_chips->setSpacing(8);
    scroll->setWidget(strip);
    // The height comes from a throwaway chip and not from the track's own devices, so a long chain
    // and an empty one make equally tall cards. TrackList needs this, because it gives every row
    // the same fixed height.
    scroll->setFixedHeight(
        DeviceChip(QStringLiteral("X"), DeviceChipKind::melko, QStringLiteral("X")).sizeHint().height());
    // The keys scroll a long chain; a click on a chip takes no focus.
    scroll->setFocusPolicy(Qt::TabFocus);
    FocusRing::of(scroll);
    m_chainPanel->contentLayout()->addWidget(scroll);
    m_chainArea = scroll;
    right->addWidget(m_chainPanel);

    row->addLayout(right, 1);
    m_panel->contentLayout()->addLayout(row);
    // These come last because they write to the widgets made above, the chain area included,
    // without checking that they exist.
    applyHeader();
    applyChain();
    applyHover();
}

void TrackRow::setTrack(const TrackInfo& track, long long index) {
    // Compared before m_track is overwritten, since afterwards there would be no difference to
    // find. The chips are all made anew when the chain changes, so an update that leaves the
    // devices alone skips that work.
    const bool chainChanged = track.devices != m_track.devices || track.hasMelko != m_track.hasMelko;
    m_track = track;
    m_index = index;
    applyHeader();
    if (chainChanged) applyChain();
    applyHover();
}

void TrackRow::setLinked(bool linked) {
    if (linked == m_linked) return;
    m_linked = linked;
    // The link affects the signal colour, the badges and the state value, all set in applyHeader;
    // the chain and the hover look do not depend on it.
    applyHeader();
}

// Texts, colours and the meter are set on every call. Badges and value screens are new widgets
// each time, so they are replaced only when a comparison with the last ones finds a change.
void TrackRow::applyHeader() {
    const TrackInfo& t = m_track;
    // Without the link the signal colour is the quiet one: nothing plays through it now.
    const QColor tint = m_linked ? sessionColor(SessionDisplay::meterTint(t)) : sessionColor(SessionTone::textTertiary);
    m_number->setText(q(SessionDisplay::rowNumber(m_index)));
    m_meter->setLevel(SessionDisplay::meterLevel(t), tint);
    // The cast holds because build always makes m_icon as a MelkoSymbol.
    auto* icon = static_cast<MelkoSymbol*>(m_icon);
    icon->setName(q(SessionDisplay::trackIcon(t.type)));
    icon->setColor(tint);
    m_name->setText(q(t.name));
    // Read out as what it holds: the track's devices.
    m_chainArea->setAccessibleName(q(t.name) + QStringLiteral(" device chain"));
    QFont nameFont = MelkoTheme::font(TextStyle::headline, t.isGroup ? QFont::Bold : QFont::DemiBold);
    m_name->setFont(nameFont);
    m_type->setText(q(t.type).toUpper());

    QStringList badges;
    const auto list = SessionDisplay::statusBadges(t, m_linked);
    for (const auto& b : list) badges << q(b.text);
    // The list of texts is compared in order, so an added, removed or moved badge rebuilds them
    // all.
    if (badges != m_badgeTexts) {
        clearLayout(m_badges);
        for (const auto& b : list) m_badges->addWidget(rowBadge(q(b.text), sessionColor(b.tone)));
        m_badgeTexts = badges;
    }

    const QStringList values = {QString::number(t.clipCount), QString::number(t.devices.size()),
                                q(SessionDisplay::stateValue(t, m_linked))};
    // Sums up what the three screens show. Four clips, two devices, a state of "On", a tint of
    // #808080 and the Melko flag give "4|2|On#808080m". The tint is part of it so that a change of
    // colour alone, as when the link drops, also rebuilds the screens.
    const QString key = values.join(QLatin1Char('|')) + tint.name() + (t.hasMelko ? QStringLiteral("m") : QString());
    // The key of the last build is kept as the fourth entry. On the first call the list is empty
    // and value(3) gives an empty string, which no key equals, so the screens are built.
    if (key != m_valueTexts.value(3)) {
        clearLayout(m_screens);
        const auto& labels = SessionPaneModel::trackChipLabels;
        m_screens->addWidget(new MelkoValueScreen(QString::fromLatin1(labels.clips), values[0], MelkoTheme::info()));
        m_screens->addWidget(new MelkoValueScreen(QString::fromLatin1(labels.devices), values[1],
                                                  sessionColor(SessionDisplay::devicesAccent(t))));
        m_screens->addWidget(new MelkoValueScreen(QString::fromLatin1(labels.state), values[2], tint));
        m_valueTexts = values;
        // Has to follow the three values, so that the key lands at index 3, where the check above
        // looks for it.
        m_valueTexts << key;
    }
}

// Replaces the heading's badge and every chip, whatever changed; setTrack calls it only when the
// devices or the Melko flag differ.
void TrackRow::applyChain() {
    const TrackInfo& t = m_track;
    if (m_chainBadge) {
        m_chainHeading->removeWidget(m_chainBadge);
        m_chainBadge->deleteLater();
    }
    m_chainBadge = rowBadge(t.hasMelko ? QStringLiteral("MELKO IN CHAIN") : QStringLiteral("MELKO MISSING"),
                            t.hasMelko ? MelkoTheme::accentBright() : MelkoTheme::textTertiary());
    // Index 1 puts the badge between the label and the stretch, right beside the label. The old
    // badge was taken out first, so the position is the same each time.
    m_chainHeading->insertWidget(1, m_chainBadge);

    // Widgets added to a shown strip are each shown later, and every such show lays out the whole
    // strip and the list around it again; built hidden, the strip shows its chips in one pass.
    QWidget* strip = m_chips->parentWidget();
    // False while the constructor runs, as the row is not on screen yet. The strip is then neither
    // hidden nor shown here, and appears together with its parents.
    const bool stripShown = strip->isVisible();
    if (stripShown) strip->hide();
    clearLayout(m_chips);
    m_chipLabels.clear();
    // A track without devices gets one placeholder chip, and its text is recorded too, so
    // chipLabels has one entry in that case. The loop below then does nothing.
    if (t.devices.empty()) {
        m_chips->addWidget(new DeviceChip(QStringLiteral("No devices loaded"), DeviceChipKind::empty, std::nullopt));
        m_chipLabels << QStringLiteral("No devices loaded");
    }
    for (std::size_t i = 0; i < t.devices.size(); ++i) {
        auto* chip = DeviceChip::forDevice(t.devices[i]);
        m_chips->addWidget(chip);
        m_chipLabels << chip->label();
        // A chevron goes between two chips and not after the last: three devices give three chips
        // and two chevrons. Chevrons are not recorded in m_chipLabels.
        if (i + 1 < t.devices.size())
            m_chips->addWidget(new MelkoSymbol(QStringLiteral("chevron.right"),
                                               MelkoTheme::textStyleSpec(TextStyle::caption2).pointSize,
                                               withOpacity(MelkoTheme::textTertiary(), 0.75)));
    }
    // Keeps a short chain at the left. clearLayout removed the earlier stretch with the chips, so
    // it is added on each rebuild.
    m_chips->addStretch(1);
    if (stripShown) strip->show();
}

// With Melko in the chain, that panel stays highlighted whether or not the pointer is over the
// row; without it, the highlight follows the pointer like the other two. setTrack calls this as
// well, so an update under the pointer keeps the hover look.
void TrackRow::applyHover() {
    const TrackInfo& t = m_track;
    m_panel->setSelected(m_hovering);
    m_panel->setSelectionTint(MelkoTheme::accent());
    m_header->setSelected(m_hovering);
    if (t.hasMelko) {
        m_chainPanel->setSelected(true);
        m_chainPanel->setSelectionTint(MelkoTheme::accentBright());
    } else {
        m_chainPanel->setSelected(m_hovering);
        m_chainPanel->setSelectionTint(MelkoTheme::info());
    }
}

void TrackRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovering = true;
    applyHover();
    QPointer<TrackRow> self(this);
    // Enter and leave share this one animation. If the earlier one kept running, both would write
    // m_lift and the margins.
    if (m_hoverAnimation) m_hoverAnimation->stop();
    m_hoverAnimation = MelkoMotion::animate(
        this, m_lift, 2.0, MelkoMotion::springDurationMs(0.26), MelkoMotion::spring(), [self](const QVariant& v) {
            if (!self) return;
            self->m_lift = v.toDouble();
            // The two margins add up to 2 at every step, so the card moves up without changing the
            // row's height. A lift of 0 gives 2 and 0, 1.2 gives 1 and 1, and 2 gives 0 and 2.
            self->layout()->setContentsMargins(0, 2 - qRound(self->m_lift), 0, qRound(self->m_lift));
        });
}

// Goes back to 0 from whatever lift was reached, so a pointer that only brushes the row turns the
// movement round without a jump. It ends at the margins that build set.
void TrackRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovering = false;
    applyHover();
    QPointer<TrackRow> self(this);
    if (m_hoverAnimation) m_hoverAnimation->stop();
    m_hoverAnimation = MelkoMotion::animate(
        this, m_lift, 0.0, MelkoMotion::springDurationMs(0.26), MelkoMotion::spring(), [self](const QVariant& v) {
            if (!self) return;
            self->m_lift = v.toDouble();
            self->layout()->setContentsMargins(0, 2 - qRound(self->m_lift), 0, qRound(self->m_lift));
        });
}

QString TrackRow::rowNumberText() const {
    return m_number->text();
}
QStringList TrackRow::badgeTexts() const {
    return m_badgeTexts;
}
QStringList TrackRow::valueTexts() const {
    // Leaves out the fourth entry, the comparison key, which is not shown on any screen.
    return m_valueTexts.mid(0, 3);
}
QStringList TrackRow::chipLabels() const {
    return m_chipLabels;
}

}  // namespace melko
