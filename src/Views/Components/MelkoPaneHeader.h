#pragma once
// The pane title card: eyebrow, title and subtitle beside three status lamps and
// an optional badge, on a surface panel, fading in as it appears.

#include <optional>

#include <QColor>
#include <QList>

#include "Views/Components/MelkoPanel.h"

namespace melko {

class MelkoText;
class MelkoBadgeCapsule;
class MelkoStatusLight;

class MelkoPaneHeader : public MelkoPanel {
    Q_OBJECT
public:
    MelkoPaneHeader(const QString& eyebrow, const QString& title, const QString& subtitle, std::optional<QString> badge,
                    const QColor& badgeColor, QWidget* parent = nullptr);

    // New texts and badge in place (the card does not fade in again).
    void setTexts(const QString& eyebrow, const QString& title, const QString& subtitle);
    void setBadge(std::optional<QString> badge, const QColor& badgeColor);

    MelkoText* eyebrowText() const { return m_eyebrow; }
    MelkoText* titleText() const { return m_title; }
    MelkoText* subtitleText() const { return m_subtitle; }
    MelkoBadgeCapsule* badge() const { return m_badge; }
    // The three lamps: error, warning and the badge colour.
    QList<MelkoStatusLight*> lights() const { return m_lights; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    MelkoText* m_eyebrow;
    MelkoText* m_title;
    MelkoText* m_subtitle;
    MelkoBadgeCapsule* m_badge = nullptr;
    QList<MelkoStatusLight*> m_lights;
    QVBoxLayout* m_trailing = nullptr;
    bool m_revealed = false;
};

}  // namespace melko
