#include "Views/Setup/SetupBanners.h"

#include <QHBoxLayout>

#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/TintedPanel.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

TintedPanel* banner(const QString& icon, const QColor& iconColor, const QColor& textColor, const QColor& fill,
                    const QString& text, Qt::Alignment iconAlignment) {
    auto* box = new TintedPanel(fill, 20, 12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QFont callout = MelkoTheme::font(TextStyle::callout);
    row->addWidget(new MelkoSymbol(icon, callout.pixelSize(), iconColor, 0, box), 0, iconAlignment);
    auto* label = new MelkoText(text, callout, textColor, box);
    label->setObjectName(QStringLiteral("bannerText"));
    label->setWrap(true);
    row->addWidget(label, 1);
    box->contentLayout()->addLayout(row);
    return box;
}

// A banner takes the keyboard's focus where it replaced the control the user
// pressed (an install's outcome in the button's place), and is read out whole there.
void takesFocusInPlace(TintedPanel* box, const QString& text) {
    box->setFocusPolicy(Qt::TabFocus);
    box->setAccessibleName(text);
    FocusRing::of(box)->setRadius(20);
}

}  // namespace

TintedPanel* resultBanner(const QString& icon, const QColor& color, const QString& text) {
    TintedPanel* box = banner(icon, color, color, withOpacity(color, 0.12), text, Qt::AlignVCenter);
    takesFocusInPlace(box, text);
    box->setObjectName(QStringLiteral("resultBanner"));
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return box;
}

QWidget* errorView(const QString& message) {
    TintedPanel* box = banner(QStringLiteral("xmark.circle.fill"), MelkoTheme::error(), MelkoTheme::textPrimary(),
                              withOpacity(MelkoTheme::error(), 0.1), message, Qt::AlignTop);
    box->setObjectName(QStringLiteral("errorView"));
    takesFocusInPlace(box, message);
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // A column asks a narrower-than-itself panel for its height at the column's width
    // (one line too few); a row measures it at the width it really gets.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    layout->addStretch(1);
    return row;
}

MelkoText* bannerText(const TintedPanel* banner) {
    return banner ? banner->findChild<MelkoText*>(QStringLiteral("bannerText")) : nullptr;
}

}  // namespace melko
