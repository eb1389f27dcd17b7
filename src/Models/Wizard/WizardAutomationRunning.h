#pragma once
// What the first-run wizard needs of the setup automation: one run over a flow,
// marking its steps and reporting each step's outcome. AbletonAutomationRunner
// implements it; tests script their own.

#include <optional>

#include <QCoroTask>

#include "Models/Automation/AutomationOutcome.h"
#include "Platform/Install/InstallerRecords.h"

namespace melko {

class AutomationFlow;

class WizardAutomationRunning {
public:
    virtual ~WizardAutomationRunning() = default;
    // Main thread. Throws when a step fails (the flow then shows that step's error).
    virtual QCoro::Task<AutomationEnableResults> run(AutomationFlow* flow,
                                                     std::optional<AbletonInstallation> targetInstallation,
                                                     AutomationOutcomeHandler onOutcome) = 0;
};

}  // namespace melko
