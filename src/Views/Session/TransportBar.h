#pragma once
// The Session tab's transport deck: four round transport buttons, the playback
// light with its title, the twelve-cell beat stepper, the tempo, meter and position
// screens and a row of small readouts. Every text comes from the Session pane
// model; each button calls the action it was given.

#include <array>
#include <functional>

#include <QAbstractButton>
#include <QWidget>

#include "Models/Session/SessionSnapshot.h"
#include "Views/Components/MelkoPanel.h"

class QHBoxLayout;

namespace melko {

class MelkoFlowLayout;
class MelkoStatusLight;
class MelkoText;

// A round transport control: a circle (filled in the tint when emphasized), the
// symbol on it; 84 % while pressed, 60 % and inert when disabled; a ring around the
// circle while the keyboard's focus is on it.
class SkinnedTransportButton : public QAbstractButton {
    Q_OBJECT
public:
    SkinnedTransportButton(QString icon, QColor tint, double size, bool emphasized, QWidget* parent = nullptr);
    void setLook(const QString& icon, const QColor& tint);
    QString icon() const { return m_icon; }
    QColor tint() const { return m_tint; }
    QSize sizeHint() const override;
    double drawnOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    static constexpr int kRingRoom = 4;
    QRectF circleRect() const;

    QString m_icon;
    QColor m_tint;
    double m_size;
    bool m_emphasized;
};

class TransportStepper : public QWidget {
    Q_OBJECT
public:
    explicit TransportStepper(QWidget* parent = nullptr);
    void setPosition(double position, long long beatsPerBar);
    QSize sizeHint() const override;
    // Its twelve cells drawn whole, or not at all.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_position = 0;
    long long m_beatsPerBar = 4;
};

class TransportBar : public MelkoPanel {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onPlay, onStop, onJumpToStart, onRecord;
    };
    TransportBar(const TransportState& state, Actions actions, QWidget* parent = nullptr);
    // A new state after a refresh (no animation); `linked` false: the last one read,
    // with the link to Live down since.
    void setState(const TransportState& state, bool linked = true);
    bool isLinked() const { return m_linked; }

    // For tests.
    SkinnedTransportButton* button(int index) const { return m_buttons[static_cast<std::size_t>(index)]; }
    QString playbackTitle() const;
    // The status light beside the title, as drawn now.
    QColor lightColor() const;
    QStringList chipTexts() const;
    QStringList readoutTexts() const;
    QString barDisplay() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildChips();

    Actions m_actions;
    TransportState m_state;
    bool m_linked = true;
    std::array<SkinnedTransportButton*, 4> m_buttons{};
    MelkoStatusLight* m_light = nullptr;
    MelkoText* m_title = nullptr;
    MelkoText* m_bus = nullptr;
    TransportStepper* m_stepper = nullptr;
    QWidget* m_chips = nullptr;
    QHBoxLayout* m_chipLayout = nullptr;
    QWidget* m_readouts = nullptr;
    MelkoFlowLayout* m_readoutLayout = nullptr;
    QStringList m_chipTexts;
    QStringList m_readoutTexts;
};

}  // namespace melko
