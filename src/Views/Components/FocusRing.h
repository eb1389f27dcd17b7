#pragma once
// The keyboard-focus ring of a control that draws no focus of its own (a scroll
// area's view, a button whose content covers it): an outline in the theme's focus
// colour over the control while it holds the focus that Tab (or a shortcut) gave it.
// A click leaves no ring. And `revealFocusWithin`: the control the keyboard moves
// the focus to is scrolled whole into view, through every scroll area around it.

#include <QColor>
#include <QWidget>

namespace melko {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // The ring of `target`, made on first use; `radius` below 0: a capsule.
    static FocusRing* of(QWidget* target);
    void setRadius(double radius);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    // Drawn now (tests).
    bool isShown() const { return isVisible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* target);
    void follow();

    QWidget* m_target;
    double m_radius = -1;
    QColor m_color;
};

// Whether the keyboard put the focus on `widget`: it holds the focus, and the focus
// last moved by Tab or a shortcut in its window.
bool hasKeyboardFocus(const QWidget* widget);

// Scrolls every scroll area around `widget`, innermost first and up to `root`, so
// that `widget` shows whole (as much of it as the views can hold).
void revealInScrollAreas(QWidget* widget, const QWidget* root = nullptr);

// From now on, a control under `root` that the keyboard gives the focus is brought
// whole into view.
void revealFocusWithin(QWidget* root);

}  // namespace melko
