#pragma once
// Every animation of the screens goes through here: the Parts' curves and
// durations, and one switch that settles all of them at once (tests, gallery).
// Settled, finite animations jump to their end and endless ones do not run.

#include <QEasingCurve>
#include <QVariant>

class QAbstractAnimation;
class QObject;
class QVariantAnimation;
class QWidget;

namespace melko::MelkoMotion {

bool settled();
// Settling also finishes (or stops, when endless) every animation running now.
void setSettled(bool settled);

QEasingCurve easeOut();
QEasingCurve easeInOut();
// A spring of damping fraction 0.82, for `springDurationMs(response)`.
QEasingCurve spring();
int springDurationMs(double response);

// Starts `animation` (owned by its parent, deleted when stopped if it has none)
// unless motion is settled, in which case it ends at once and is deleted later:
// hold it in a QPointer.
void start(QAbstractAnimation* animation);
// A value animation from `from` to `to` calling `apply` at each step, parented
// to `owner`; returns it started (or already finished when settled).
QVariantAnimation* animate(QObject* owner, const QVariant& from, const QVariant& to, int durationMs,
                           const QEasingCurve& curve, std::function<void(const QVariant&)> apply);

// Fades `widget` in: drawn at 0.01 until order x 80 ms after now, then eased
// out to 1 over 250 ms.
void reveal(QWidget* widget, double order);

}  // namespace melko::MelkoMotion
