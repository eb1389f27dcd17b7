#include "Views/Setup/SetupItemRow.h"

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
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    const QFont callout = MelkoTheme::font(TextStyle::callout, QFont::DemiBold);
    row->addWidget(new MelkoSymbol(icon(item.item), callout.pixelSize(), MelkoTheme::accentBright(), 16, this));
    m_title = new MelkoText(QString::fromStdString(item.title), callout, MelkoTheme::textPrimary(), this);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The list's fixed width leaves a title about 96 points: the longest, "Enable VST3 in
    // Ableton", shrinks to fit it whole on its line rather than lose its end.
    m_title->setMinimumScaleFactor(minimumTitleScale);
    m_title->setToolTip(m_title->text());
    row->addWidget(m_title, 1);
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    showStatus();
}

void SetupItemRow::setItem(const SetupPaneItem& item) {
    const bool badgeKindChanged = item.status.kind != m_item.status.kind;
    m_item = item;
    m_title->setText(QString::fromStdString(item.title));
    if (badgeKindChanged) showStatus();
    setAccessibleDescription(QString::fromStdString(m_item.statusLabel));
}

QString SetupItemRow::badgeName() const {
    const QString symbol = badgeSymbol(m_item.status);
    return symbol.isEmpty() ? QStringLiteral("spinner") : symbol;
}

void SetupItemRow::showStatus() {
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
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    contentLayout()->addWidget(m_badge);
    setAccessibleName(QString::fromStdString(m_item.title));
    setAccessibleDescription(QString::fromStdString(m_item.statusLabel));
}

}  // namespace melko
