/*
 * Builds a title card as one row: three wrapping texts on the left, lamps and an optional badge in
 * a column on the right. Later calls change the texts and the badge in place, so the card keeps
 * its widgets and its reveal runs once.
 */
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
    m_eyebrow = melkoSectionHeader(eyebrow);
    texts->addWidget(m_eyebrow);
    m_title =
        new MelkoText(title, MelkoTheme::systemFont(24, QFont::Bold, FontDesign::rounded), MelkoTheme::textPrimary());
    // No line limit: a long title takes a second line rather than lose its end.
    m_title->setWrap(true);
    texts->addWidget(m_title);
    m_subtitle = new MelkoText(subtitle, MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary());
    m_subtitle->setWrap(true);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addSpacing(12);

    m_trailing = new QVBoxLayout;
    m_trailing->setSpacing(8);

    auto* lights = new QHBoxLayout;
    lights->setSpacing(8);
    // The badge colour comes last because setBadge() recolours the last lamp.
    for (const QColor& color : {MelkoTheme::error(), MelkoTheme::warning(), badgeColor}) {
        m_lights.append(new MelkoStatusLight(color, true, 6, false));
        lights->addWidget(m_lights.back());
    }
    m_trailing->addLayout(lights);
    m_trailing->setAlignment(lights, Qt::AlignRight);
    m_trailing->addStretch(1);
    row->addLayout(m_trailing);
    // Last on purpose: setBadge() needs the lamps and the trailing column to exist already.
    setBadge(std::move(badge), badgeColor);
}

void MelkoPaneHeader::setTexts(const QString& eyebrow, const QString& title, const QString& subtitle) {
    m_eyebrow->setText(eyebrow);
    m_title->setText(title);
    m_subtitle->setText(subtitle);
}

void MelkoPaneHeader::setBadge(std::optional<QString> badge, const QColor& badgeColor) {
    m_lights.back()->setColor(badgeColor);
    // A badge with another text is deleted and built anew, while the same text is only recoloured
    // below. Without a badge the old one goes, but the last lamp still takes the colour.
    if (m_badge && (!badge || m_badge->text() != *badge)) {
        delete m_badge;
        m_badge = nullptr;
    }
    if (!badge) return;
    if (m_badge) {
        m_badge->setColor(badgeColor);
        return;
    }
    m_badge = new MelkoBadgeCapsule(*badge, badgeColor);
    // Index 1 lies between the lamps at 0 and the stretch, which keeps both at the top.
    m_trailing->insertWidget(1, m_badge, 0, Qt::AlignRight);
}

void MelkoPaneHeader::showEvent(QShowEvent* event) {
    MelkoPanel::showEvent(event);
    // Qt sends a show event each time the card is shown again; only the first one starts the
    // reveal.
    if (m_revealed) return;
    m_revealed = true;
    MelkoMotion::reveal(this, 0);
}

}  // namespace melko
