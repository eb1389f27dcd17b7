#pragma once
// A control that disables itself while it works ("Refresh session", a reset) would
// hand the keyboard's focus on to whatever control comes next, where the user's next
// press would land. Instead the focus waits in the control's place: on a stand-in
// over it, read out as the control (unavailable) and ringed where the control is;
// Tab goes on from there as from the control. Once the control is enabled again
// while the focus still waits, it takes the focus back.

class QWidget;

namespace melko {

// When the focused widget of `root`'s window lies under `root` and has just been
// disabled (Qt is about to move the focus on), the focus goes to its stand-in
// instead. True when it did. Called from a `focusNextPrevChild` of `root`.
bool keepFocusOfDisabledControl(QWidget* root);

// The control `widget` stands in for, or null when it is none.
QWidget* standInTarget(const QWidget* widget);

}  // namespace melko
