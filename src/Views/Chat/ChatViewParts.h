#pragma once
// Small drawing pieces the chat views share: a filled bar or rule, a painted
// shape with a callback, and box layouts without margins.

#include <functional>
#include <string>

#include <QBoxLayout>
#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace melko {

// A rectangle of one colour; width or height 0 leaves that side to the layout.
class ColorBar : public QWidget {
public:
    ColorBar(QColor color, int width, int height, double cornerRadius = 0, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    double m_radius;
};

// A widget drawn by a function of its painter and rectangle.
class PaintedBox : public QWidget {
public:
    explicit PaintedBox(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&, const QRectF&)> m_paint;
};

// A turning arc (12 % to 76 % of a circle) in `accent`, once every `periodMs`
// while on screen; still when motion is settled.
class InlineSpinner : public QWidget {
public:
    InlineSpinner(QColor accent, int size = 11, double lineWidth = 1.8, int periodMs = 800, QWidget* parent = nullptr);
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_accent;
    double m_lineWidth;
    int m_period;
    double m_rotation = 0;
    QVariantAnimation* m_turn = nullptr;
};

// Outside text for one-line labels (tool names): line breaks and tabs as spaces.
QString oneLine(const std::string& text);

QHBoxLayout* hbox(QWidget* owner, int spacing, QMargins margins = {});
QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins = {});
// A full-width 1-point rule in the separator colour, `pad` above and below.
QWidget* separatorRule(int pad, QWidget* parent = nullptr);

}  // namespace melko
