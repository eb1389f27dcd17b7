#pragma once
// One track of the open set as a small channel strip: row number and an upright
// level meter on the left; icon, name, type and status badges, the clips, devices
// and state screens, and the device chain on the right. Everything follows its one
// TrackInfo; a new one is applied in place. The only reaction is a hover lift.

#include <QPointer>
#include <QWidget>

#include "Models/Session/SessionSnapshot.h"

class QVariantAnimation;
class QHBoxLayout;
class QScrollArea;

namespace melko {

class MelkoPanel;
class MelkoText;
class MelkoValueScreen;

// The twelve-segment meter standing upright, filling from the bottom; it glides
// to each new level as the shared meter does.
class UprightMeter : public QWidget {
    Q_OBJECT
public:
    explicit UprightMeter(QWidget* parent = nullptr);
    void setLevel(double level, const QColor& tint);
    double level() const { return m_level; }
    int litSegments() const;
    QSize sizeHint() const override { return {18, 72}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void animateTo(double target);
    double m_level = 0;
    double m_displayed = 0;
    QColor m_tint;
    bool m_shown = false;
    QPointer<QVariantAnimation> m_animation;
};

class TrackRow : public QWidget {
    Q_OBJECT
public:
    TrackRow(const TrackInfo& track, long long index, QWidget* parent = nullptr);
    // Applies a new snapshot of the same track; rebuilds only what changed.
    void setTrack(const TrackInfo& track, long long index);
    // Without the link to Live the row shows what was last read, claiming no channel
    // state now ("OFFLINE").
    void setLinked(bool linked);
    bool isLinked() const { return m_linked; }
    const TrackInfo& track() const { return m_track; }
    bool isHovering() const { return m_hovering; }

    // What the row shows (tests).
    QString rowNumberText() const;
    QStringList badgeTexts() const;
    QStringList valueTexts() const;
    QStringList chipLabels() const;
    UprightMeter* meter() const { return m_meter; }
    // The device chain's scrolling line: the row's one stop for the keyboard.
    QScrollArea* chainArea() const { return m_chainArea; }
    double lift() const { return m_lift; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void build();
    void applyHeader();
    void applyChain();
    void applyHover();

    TrackInfo m_track;
    long long m_index;
    bool m_linked = true;
    bool m_hovering = false;
    double m_lift = 0;
    QPointer<QVariantAnimation> m_hoverAnimation;
    QWidget* m_body = nullptr;
    MelkoPanel* m_panel = nullptr;
    MelkoText* m_number = nullptr;
    UprightMeter* m_meter = nullptr;
    MelkoPanel* m_header = nullptr;
    QWidget* m_icon = nullptr;
    MelkoText* m_name = nullptr;
    MelkoText* m_type = nullptr;
    QHBoxLayout* m_badges = nullptr;
    QHBoxLayout* m_screens = nullptr;
    MelkoPanel* m_chainPanel = nullptr;
    QWidget* m_chainBadge = nullptr;
    QHBoxLayout* m_chainHeading = nullptr;
    QHBoxLayout* m_chips = nullptr;
    QScrollArea* m_chainArea = nullptr;
    QStringList m_badgeTexts;
    QStringList m_valueTexts;
    QStringList m_chipLabels;
};

}  // namespace melko
