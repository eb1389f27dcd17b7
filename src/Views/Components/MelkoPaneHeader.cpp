#include "Views/Components/MelkoPaneHeader.h"

#include <QHBoxLayout>

#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoStatusLight.h"

namespace melko {

MelkoPaneHeader::MelkoPaneHeader(const QString& eyebrow, const QString& title, const QString& subtitle,
                                 std::optional<QString> badge, const QColor& badgeColor, QWidget* parent)
    : MelkoPanel(MelkoPanelStyle::surface, false, 16, 28, parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    contentLayout()->addLayout(row);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(melkoSectionHeader(eyebrow));
    m_title =
        new MelkoText(title, MelkoTheme::systemFont(24, QFont::Bold, FontDesign::rounded), MelkoTheme::textPrimary());
    m_title->setElideMode(Qt::ElideRight);
    texts->addWidget(m_title);
    m_subtitle = new MelkoText(subtitle, MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary());
    m_subtitle->setWrap(true);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addSpacing(12);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(8);

    auto* lights = new QHBoxLayout;
    lights->setSpacing(8);
    for (const QColor& color : {MelkoTheme::error(), MelkoTheme::warning(), badgeColor})
        lights->addWidget(new MelkoStatusLight(color, true, 6, false));
    trailing->addLayout(lights);
    trailing->setAlignment(lights, Qt::AlignRight);
    if (badge) {
        m_badge = new MelkoBadgeCapsule(*badge, badgeColor);
        trailing->addWidget(m_badge, 0, Qt::AlignRight);
    }
    trailing->addStretch(1);
    row->addLayout(trailing);
}

void MelkoPaneHeader::showEvent(QShowEvent* event) {
    MelkoPanel::showEvent(event);
    if (m_revealed) return;
    m_revealed = true;
    MelkoMotion::reveal(this, 0);
}

}  // namespace melko
