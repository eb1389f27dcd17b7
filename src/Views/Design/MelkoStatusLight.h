#pragma once
// A round indicator lamp: lit in its colour with a glow, or a dim grey; lit with
// `pulse` it breathes (1.8 s each way). The glow and the ring draw outside its box.

#include <QColor>
#include <QWidget>

class QAbstractAnimation;

namespace melko {

class MelkoStatusLight : public QWidget {
    Q_OBJECT
public:
    explicit MelkoStatusLight(QColor color, bool isActive = true, double size = 10, bool pulse = false,
                              QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setActive(bool active);
    void setPulse(bool pulse);
    QColor color() const { return m_color; }
    bool isActive() const { return m_active; }
    bool pulse() const { return m_pulse; }
    // 0 at rest, 1 at the top of a breath.
    double pulsePhase() const { return m_phase; }
    bool isPulsing() const { return m_pulsing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws a lamp of `size` at `centre` (the glow included).
    static void paint(QPainter& painter, QPointF centre, double size, const QColor& color, bool active, bool pulse,
                      double phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updatePulse(bool active);
    void applyGlow();

    QColor m_color;
    bool m_active;
    double m_size;
    bool m_pulse;
    bool m_pulsing = false;
    double m_phase = 0;
    QAbstractAnimation* m_animation = nullptr;
};

}  // namespace melko
