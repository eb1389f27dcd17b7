#pragma once
// The two-window picture of an automation run: the Melko window on the left, the
// Ableton window on the right, the one the current step works in lit, with a
// badge naming the region it is about. Decoration only: hidden from
// accessibility, takes no input.

#include <optional>

#include <QPointer>
#include <QWidget>

#include "Models/Wizard/AutomationIllustrationPlan.h"

class QVariantAnimation;

namespace melko {

class AutomationIllustration : public QWidget {
    Q_OBJECT
public:
    AutomationIllustration(std::optional<IllustrationState> state, QString leftIcon, QString rightIcon,
                           QWidget* parent = nullptr);

    void setIllustration(const std::optional<IllustrationState>& state);
    const std::optional<IllustrationState>& illustration() const { return m_state; }
    const AutomationIllustrationPlan& plan() const { return m_plan; }
    QString leftIcon() const { return m_icons[0]; }
    QString rightIcon() const { return m_icons[1]; }
    // False until the picture first comes on screen; never set back.
    bool glowPulse() const { return m_glowPulse; }
    // 0 unlit .. 1 lit, as drawn now (0 left, 1 right).
    double litAmount(int side) const { return m_windows[side].lit; }
    // The badge text drawn now (kept while it leaves), and how far it is in (0..1).
    QString badgeShown(int side) const { return m_windows[side].badge; }
    double badgeAmount(int side) const { return m_windows[side].badgeIn; }

    QSize sizeHint() const override { return {420, 160}; }
    QSize minimumSizeHint() const override { return {220, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Window {
        double lit = 0;
        double badgeIn = 0;
        QString badge;
    };
    void follow(bool animated);
    void paintWindow(QPainter& painter, const QRectF& frame, int side) const;

    std::optional<IllustrationState> m_state;
    AutomationIllustrationPlan m_plan;
    QString m_icons[2];
    Window m_windows[2];
    bool m_glowPulse = false;
    double m_glowPhase = 0;
    QPointer<QVariantAnimation> m_change;
    QPointer<QVariantAnimation> m_glow;
};

}  // namespace melko
