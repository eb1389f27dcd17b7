#pragma once
// A control that disables itself while it works ("Refresh session", a reset) would
// hand the keyboard's focus on to whatever control comes next, where the user's next
// press would land. Instead the focus waits in the control's place: on a stand-in
// over it, read out as the control (unavailable) and ringed where the control is;
// Tab goes on from there as from the control. Once the control is enabled again
// while the focus still waits, it takes the focus back.

#include <vector>

#include <QByteArray>
#include <QString>

class QWidget;

namespace melko {

// When the focused widget of `root`'s window lies under `root` and has just been
// disabled (Qt is about to move the focus on), the focus goes to its stand-in
// instead; when it lies in a part being built anew (a FocusInPart notes it), the
// focus waits there for its place in the new part. True when it did either.
// Called from a `focusNextPrevChild` of `root`.
bool keepFocusOfDisabledControl(QWidget* root);

// The control `widget` stands in for, or null when it is none.
QWidget* standInTarget(const QWidget* widget);

// Gives `control` the focus: itself, or its stand-in while it is a button that is
// disabled (in a part that is not). False when it can take neither.
bool giveFocusOrStandIn(QWidget* control);

// Where the keyboard's focus stands in a part about to be built anew from the same
// state, so that the new part gives it back: to the same control (known by its
// kind and its name, and its place among the controls alike; by its object's name,
// or its place among the controls of its kind, where its name changed with its
// state, "Refreshing..." for "Refresh Setup Status"), or else to the stop that now
// stands where it stood or below (a banner that replaced it), or else to the first
// of the stops that came after it that the new part holds, or else to the new
// part's first stop. While this lives, a control of the part that is hidden or
// deleted hands the focus to nothing else (keepFocusOfDisabledControl says so); a
// new part with no stop at all hands it to the window's first, never leaving it on
// the hidden control.
class FocusInPart {
public:
    // Notes the focus when it lies in `part` (on a stand-in: on its control).
    explicit FocusInPart(const QWidget* part);
    ~FocusInPart();
    FocusInPart(const FocusInPart&) = delete;
    FocusInPart& operator=(const FocusInPart&) = delete;
    // Whether a part being built anew holds `widget`'s focus.
    static bool holdsFocusOf(const QWidget* widget);
    bool holds() const { return !m_order.empty(); }
    // Gives the focus to its place in `part` (shown); true when something took it.
    bool giveTo(QWidget* part) const;

private:
    struct Key {
        QByteArray kind;
        QString name;
        int ordinal = 0;  // among those of its kind and name
        QString objectName;
        int place = 0;   // among those of its kind
        int ofKind = 0;  // how many of its kind the part held
    };
    static Key keyOf(const QWidget* part, const QWidget* control);
    static QWidget* find(const QWidget* part, const Key& key);
    // The focused control first, then the stops after it in reading order.
    std::vector<Key> m_order;
    const QWidget* m_focused = nullptr;
    int m_top = 0;  // where the focused control stood in the part, from its top
};

}  // namespace melko
