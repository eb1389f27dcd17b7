#pragma once
// What the automation panel's header and bar show for a flow: the step in
// progress (chosen by the current index alone), or "Complete", or waiting.

#include <optional>
#include <string>
#include <vector>

#include "Models/Automation/AutomationStep.h"

namespace melko {

class AutomationFlow;

struct AutomationProgressHeader {
    enum class Status { active, complete, waiting };

    Status status = Status::waiting;
    // The active step's title, "Complete" or "Waiting to start…".
    std::string text;
    int completedCount = 0;
    int stepCount = 0;

    // "3/11".
    std::string countText() const;
    // The bar's filled share, 0 for a flow without steps.
    double fraction() const;

    // An index outside the steps counts as no current step.
    static AutomationProgressHeader make(const std::vector<AutomationStep>& steps, std::optional<int> currentStepIndex);
    static AutomationProgressHeader make(const AutomationFlow& flow);
    bool operator==(const AutomationProgressHeader&) const = default;
};

}  // namespace melko
