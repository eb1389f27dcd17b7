#pragma once
// The automation runner as the Setup tab's model sees it: a whole flow, or one
// step of it again. The Ableton runner is the product's; tests give their own.

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Models/Automation/AbletonAutomationRunner.h"
#include "Platform/Install/InstallerRecords.h"

namespace melko {

class AutomationFlow;
class AutomationWindows;
class MelkoInstallerCore;

class SetupAutomationRunning {
public:
    virtual ~SetupAutomationRunning() = default;

    // Marks the steps of `flow` as it goes and calls `onOutcome` after each step;
    // throws the failed step's error (the step is marked).
    virtual QCoro::Task<AbletonAutomationRunner::EnableResults> run(
        AutomationFlow* flow, std::optional<AbletonInstallation> targetInstallation,
        AbletonAutomationRunner::OutcomeHandler onOutcome) = 0;
    // One step on its own; marks nothing.
    virtual QCoro::Task<AbletonAutomationRunner::StepOutcome> performStep(
        std::string id, std::optional<AbletonInstallation> targetInstallation) = 0;

    static constexpr double defaultStepTimeout = 300;

    // The product's runner over `core`: steps bounded by `defaultStepTimeout`,
    // windows moved by `windows` (Live's alone on the X display when null).
    static std::shared_ptr<SetupAutomationRunning> ableton(std::shared_ptr<MelkoInstallerCore> core,
                                                           std::shared_ptr<AutomationWindows> windows = nullptr);
    // Any Ableton runner.
    static std::shared_ptr<SetupAutomationRunning> over(std::shared_ptr<AbletonAutomationRunner> runner);
};

}  // namespace melko
