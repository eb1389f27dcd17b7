/*
 * Draws one list row and keeps its title readable in a narrow width. The constructor and setItem
 * take in a value, showStatus rebuilds the badge from it, and fitTitle then shares out the width
 * between title, spacing and insets. Resizing leads to fitTitle as well, because the room depends
 * on both the row's width and the badge's. An empty name from badgeSymbol is the signal for a
 * spinner, which showStatus and badgeName both rely on.
 */
#include "Views/Setup/SetupItemRow.h"

#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>

#include "Views/Chat/ChatViewParts.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

using Kind = SetupItemStatus::Kind;

QColor badgeColor(Kind kind) {
    switch (kind) {
    case Kind::warning: return MelkoTheme::warning();
    case Kind::error: return MelkoTheme::error();
    case Kind::notDone: return MelkoTheme::textTertiary();
    case Kind::inProgress: return MelkoTheme::info();
    case Kind::done: return MelkoTheme::success();
    }
    return MelkoTheme::textTertiary();
}

}  // namespace

QString SetupItemRow::icon(SetupItem item) {
    switch (item) {
    case SetupItem::abletonDetection: return QStringLiteral("magnifyingglass");
    case SetupItem::abletonSetup: return QStringLiteral("slider.horizontal.3");
    case SetupItem::vst3Plugin: return QStringLiteral("waveform");
    case SetupItem::pluginSettings: return QStringLiteral("lock.shield");
    }
    return {};
}

QString SetupItemRow::badgeSymbol(const SetupItemStatus& status) {
    switch (status.kind) {
    case Kind::warning: return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::error: return QStringLiteral("xmark.circle.fill");
    case Kind::notDone: return QStringLiteral("circle");
    case Kind::inProgress: return {};
    case Kind::done: return QStringLiteral("checkmark.circle.fill");
    }
    return {};
}

SetupItemRow::SetupItemRow(const SetupPaneItem& item, bool isSelected, std::function<void()> action, QWidget* parent)
    : MelkoSelectableRowButton(isSelected, false, MelkoTheme::info(), parent), m_item(item) {
    auto* row = contentLayout();
    row->setContentsMargins(titleInset, 10, titleInset, 10);
    row->setSpacing(titleSpacing);
    const QFont callout = MelkoTheme::font(TextStyle::callout, QFont::DemiBold);
    m_icon = new MelkoSymbol(icon(item.item), callout.pixelSize(), MelkoTheme::accentBright(), 16, this);
    row->addWidget(m_icon);
    m_title = new MelkoText(QString::fromStdString(item.title), callout, MelkoTheme::textPrimary(), this);
    // Ignored drops the title's own width from the layout's sums, so a long title cannot widen the
    // row; it gets what the symbol and badge leave over.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The list's fixed width leaves a title about 96 points: a longer one ("Enable VST3
    // in Ableton") shrinks, alone, to stay whole on its line rather than lose its end.
    m_title->setMinimumScaleFactor(minimumTitleScale);
    m_title->setToolTip(m_title->text());
    row->addWidget(m_title, 1);
    // An empty std::function throws when called, so a row without an action is left unconnected.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    showStatus();
}

void SetupItemRow::setItem(const SetupPaneItem& item) {
    // Compared before m_item is overwritten. A new title or status text of the same kind keeps the
    // badge widget, so a running spinner is not replaced.
    const bool badgeKindChanged = item.status.kind != m_item.status.kind;
    m_item = item;
    m_title->setText(QString::fromStdString(item.title));
    if (badgeKindChanged) showStatus();
    setAccessibleDescription(QString::fromStdString(m_item.statusLabel));
    fitTitle();
}

void SetupItemRow::resizeEvent(QResizeEvent* event) {
    // width() already holds the new size here, so spacing and insets are settled before the base
    // class handles the event.
    fitTitle();
    MelkoSelectableRowButton::resizeEvent(event);
}

void SetupItemRow::fitTitle() {
    QHBoxLayout* row = contentLayout();
    const double full = QFontMetricsF(m_title->font()).horizontalAdvance(m_title->displayedText());
    const int needed = int(std::ceil(full * minimumTitleScale));
    const int glyphs = m_icon->sizeHint().width() + (m_badge ? m_badge->sizeHint().width() : 0);
    // Measured from the full insets and spacing, not from the layout's present ones, so repeated
    // calls give the same answer and a widened row gets its space back.
    const int room = width() - 2 * titleInset - 2 * titleSpacing - glyphs;
    // The spacing beside the title yields first, then the insets; each pair evenly.
    int missing = std::max(0, needed - room);
    // Halves round up because each unit is gained on two sides. A full width of 117 needs
    // ceil(97.5) = 98; with 85 of room, 13 are missing. Spacing drops from 8 to 4 and frees 8,
    // then the inset drops from 14 to 11 and frees 6, which covers the remaining 5.
    const int spacing = titleSpacing - std::min(titleSpacing - leastTitleSpacing, (missing + 1) / 2);
    missing = std::max(0, missing - 2 * (titleSpacing - spacing));
    const int inset = titleInset - std::min(titleInset - leastTitleInset, (missing + 1) / 2);
    if (row->spacing() != spacing) row->setSpacing(spacing);
    if (row->contentsMargins().left() != inset) row->setContentsMargins(inset, 10, inset, 10);
}

QString SetupItemRow::badgeName() const {
    const QString symbol = badgeSymbol(m_item.status);
    return symbol.isEmpty() ? QStringLiteral("spinner") : symbol;
}

void SetupItemRow::showStatus() {
    // Null on the first call, which delete accepts. The pointer must be set again before fitTitle,
    // which reads the badge's width.
    delete m_badge;
    const QString symbol = badgeSymbol(m_item.status);
    if (symbol.isEmpty()) {
        auto* box = new QWidget(this);
        box->setFixedSize(12, 12);
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new InlineSpinner(badgeColor(m_item.status.kind), 10, 1.6, 800, box), 0, Qt::AlignCenter);
        m_badge = box;
    } else {
        m_badge = new MelkoSymbol(symbol, MelkoTheme::textStyleSpec(TextStyle::caption2).pointSize,
                                  badgeColor(m_item.status.kind), 0, this);
    }
    // Clicks on the badge pass through to the row's button beneath it.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    contentLayout()->addWidget(m_badge);
    fitTitle();
    setAccessibleName(QString::fromStdString(m_item.title));
    setAccessibleDescription(QString::fromStdString(m_item.statusLabel));
}

}  // namespace melko
