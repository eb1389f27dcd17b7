#pragma once
// One step of an automation run: a state disc (the number, a spinner, a check or
// a cross; a pulsing ring while active), the title, the error text and, once
// done, a trailing check. It reacts to clicks only with a handler and while the
// step is not active. Rows are kept by step id: `setStep` redraws the same row.

#include <functional>

#include <QPointer>

#include "Models/Automation/AutomationStep.h"
#include "Views/Components/MelkoTapButton.h"

class QVariantAnimation;

namespace melko {

class StepRowBody;

using StepClickHandler = std::function<void(const AutomationStep&)>;

class StepRow : public MelkoTapButton {
    Q_OBJECT
public:
    StepRow(int index, AutomationStep step, StepClickHandler onStepClicked, QWidget* parent = nullptr);

    // The same step (by id) at a later redraw.
    void setStep(int index, const AutomationStep& step);
    const AutomationStep& step() const { return m_step; }
    int index() const { return m_index; }
    bool isClickable() const;
    // True from the moment the shown step became active until it leaves that state.
    bool pulse() const { return m_pulse; }
    // The ring's phase, 0 at rest (scale 1.0, opacity 0.1) to 1 (scale 1.3, opacity 0.5).
    double ringPhase() const;
    bool showsRing() const;
    // The glyph in the disc: the one-based number, "spinner", "checkmark" or "xmark".
    QString glyph() const;
    // The whole row's opacity as drawn now.
    double rowOpacity() const;
    QFont titleFont() const;
    QColor titleColorShown() const;
    // The error text as drawn (at most two lines, joined by "\n"); empty unless failed.
    QString errorMessageShown() const;
    bool showsTrailingMark() const;

    static QColor circleColor(const AutomationStepState& state);
    static QColor titleColor(const AutomationStepState& state);

private:
    void apply(bool animated);

    int m_index;
    AutomationStep m_step;
    StepClickHandler m_onStepClicked;
    bool m_pulse = false;
    StepRowBody* m_body;
    QPointer<QVariantAnimation> m_fade;
};

}  // namespace melko
