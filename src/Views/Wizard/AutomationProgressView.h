#pragma once
// The panel that shows one automation run: a header with the step in progress
// and the completed count, the two-window picture, a thin progress bar and the
// step list. It reads the flow and redraws on each of its changes; it never
// writes to it. A click on a clickable row goes to the host's handler.

#include <QPointer>

#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/AutomationProgressHeader.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Wizard/StepRow.h"

class QVariantAnimation;

namespace melko {

class AutomationIllustration;
class AutomationStepList;
class InlineSpinner;
class MelkoSymbol;
class MelkoText;
class ProgressLine;

class AutomationProgressView : public MelkoPanel {
    Q_OBJECT
public:
    // The flow is the host's; the panel shows nothing more once it is gone.
    explicit AutomationProgressView(AutomationFlow* flow, QString leftIcon = QStringLiteral("music.note"),
                                    QString rightIcon = QStringLiteral("slider.horizontal.3"),
                                    StepClickHandler onStepClicked = {}, QWidget* parent = nullptr);

    const AutomationProgressHeader& header() const { return m_header; }
    MelkoText* statusText() const { return m_status; }
    MelkoText* countText() const { return m_count; }
    // The step in progress and the count, as read out ("Launch Ableton Live, 2/11").
    QString progressText() const;
    bool showsSpinner() const;
    bool showsCompleteMark() const;
    // The bar's fill as drawn now, 0..1.
    double barFraction() const;
    AutomationIllustration* illustration() const { return m_illustration; }
    AutomationStepList* stepList() const { return m_list; }

private:
    void refresh(bool animated);

    QPointer<AutomationFlow> m_flow;
    AutomationProgressHeader m_header;
    std::optional<int> m_shownIndex;
    QWidget* m_headerRow;
    QPointer<QVariantAnimation> m_headerFade;
    InlineSpinner* m_spinner;
    MelkoSymbol* m_check;
    MelkoText* m_status;
    MelkoText* m_count;
    AutomationIllustration* m_illustration;
    ProgressLine* m_bar;
    QPointer<QVariantAnimation> m_barMotion;
    AutomationStepList* m_list;
};

}  // namespace melko
