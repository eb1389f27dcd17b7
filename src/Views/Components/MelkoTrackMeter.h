#pragma once
// A twelve-segment level meter, 10 high, that glides (spring) to each new level.

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace melko {

class MelkoTrackMeter : public QWidget {
    Q_OBJECT
public:
    explicit MelkoTrackMeter(double value, QColor tint, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return m_value; }
    double displayedValue() const { return m_displayed; }
    int litSegments() const { return litSegments(m_displayed); }

    // The level a target becomes: clamped to 0...1, not-a-number as 1.
    static double clampedLevel(double target);
    // ceil(12 x d) for 0 <= d < 1, none below 0, all twelve from 1.
    static int litSegments(double displayed);

    QSize sizeHint() const override { return {120, 10}; }
    QSize minimumSizeHint() const override { return {40, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void animateMeter(double target);

    double m_value;
    QColor m_tint;
    double m_displayed = 0;
    bool m_shown = false;
    QPointer<QObject> m_animation;
};

}  // namespace melko
