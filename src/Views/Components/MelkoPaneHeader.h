#pragma once
// The pane title card: eyebrow, title and subtitle beside three status lamps and
// an optional badge, on a surface panel, fading in as it appears.

#include <optional>

#include <QColor>

#include "Views/Components/MelkoPanel.h"

namespace melko {

class MelkoText;
class MelkoBadgeCapsule;

class MelkoPaneHeader : public MelkoPanel {
    Q_OBJECT
public:
    MelkoPaneHeader(const QString& eyebrow, const QString& title, const QString& subtitle, std::optional<QString> badge,
                    const QColor& badgeColor, QWidget* parent = nullptr);

    MelkoText* titleText() const { return m_title; }
    MelkoText* subtitleText() const { return m_subtitle; }
    MelkoBadgeCapsule* badge() const { return m_badge; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    MelkoText* m_title;
    MelkoText* m_subtitle;
    MelkoBadgeCapsule* m_badge = nullptr;
    bool m_revealed = false;
};

}  // namespace melko
