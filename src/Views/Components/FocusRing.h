#pragma once
// The keyboard-focus ring of a control that draws no focus of its own (a scroll
// area's view, a button whose content covers it): the theme's two-line focus ring
// over the control's edge while it holds the focus that Tab (or a shortcut) gave it.
// A click leaves no ring. A control whose content reaches its edges (a line of text)
// gets its ring a few points outside it, so that it runs around the text, not
// through it. And `revealFocusWithin`: the control the keyboard moves the focus to
// is scrolled whole into view, through every scroll area around it, clear of what
// covers the edge of a view.

#include <QMargins>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QPainter;
class QRectF;

namespace melko {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // The ring of `target`, made on first use; `radius` below 0: a capsule.
    static FocusRing* of(QWidget* target);
    ~FocusRing() override;
    void setRadius(double radius);
    double radius() const { return m_radius; }
    // The ring `target` has already, or null.
    static FocusRing* existing(const QWidget* target);
    // Drawn `outset` points outside the control (0: over its edge, inside it).
    void setOutset(int outset);
    int outset() const { return m_outset; }
    // Drawn now (tests).
    bool isShown() const { return isVisible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* target);
    void follow();

    QPointer<QWidget> m_target;
    double m_radius = -1;
    int m_outset = 0;
};

// Whether the keyboard put the focus on `widget`: it holds the focus, and the focus
// last moved by Tab or a shortcut in its window.
bool hasKeyboardFocus(const QWidget* widget);

// The ring of a round control that paints its own, around `circle`: its bright
// line `outset` points out (its outer edge a point further), the dark one inside it.
void paintFocusCircle(QPainter& painter, const QRectF& circle, double outset);

// The strips along the edges of `area`'s view that something drawn over it covers
// (the sidebar's window-button strip over its top): what lies there is not seen.
void setCoveredMargins(QAbstractScrollArea* area, const QMargins& covered);
QMargins coveredMargins(const QAbstractScrollArea* area);
// The part of `area`'s view that is seen, in the view's coordinates.
QRect seenRect(const QAbstractScrollArea* area);

// Scrolls every scroll area around `widget`, innermost first and up to `root`, so
// that `widget` (with its ring) shows whole in what each view lets be seen (as much
// of it as the views can hold).
void revealInScrollAreas(QWidget* widget, const QWidget* root = nullptr);

// From now on, a control under `root` that the keyboard gives the focus is brought
// whole into view.
void revealFocusWithin(QWidget* root);

}  // namespace melko
