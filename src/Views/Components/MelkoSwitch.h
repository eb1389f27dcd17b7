#pragma once
// An on/off switch: a 34 x 18 track (the accent plate when on, the input well when
// off) with its knob, room around it for the keyboard's ring, and an optional text
// after it. It is a check box to its callers (checked, toggled, accessible name,
// read out over its whole box), but it draws itself and takes a click anywhere on
// the track or the text, wherever the knob sits.

#include <QCheckBox>

namespace melko {

class MelkoSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit MelkoSwitch(QWidget* parent = nullptr);
    explicit MelkoSwitch(const QString& text, QWidget* parent = nullptr);

    static constexpr double trackWidth = 34;
    static constexpr double trackHeight = 18;

    // Where the track is drawn, and what takes a click (track and text).
    QRectF trackRect() const;
    QRectF clickRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

}  // namespace melko
