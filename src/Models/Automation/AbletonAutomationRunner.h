#pragma once
// Carries out an automation flow against a running Ableton Live: checks that the
// right copy runs, records the windows, then runs the steps one by one, each
// bounded by a time-out, marking them as it goes. A step that times out is
// stopped (its worker ended) before the time-out is reported.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QCoroTask>

#include "Models/Automation/AutomationOutcome.h"
#include "Models/Automation/AutomationWindows.h"
#include "Models/Wizard/WizardAutomationRunning.h"
#include "Platform/Install/InstallerRecords.h"
#include "Support/Cancellation.h"

namespace melko {

class AbletonAutomationInstalling;
class AutomationFlow;

class AbletonAutomationRunner : public WizardAutomationRunning {
public:
    using StepOutcome = AutomationStepOutcome;
    using EnableResults = AutomationEnableResults;

    class StepTimeoutError : public std::runtime_error {
    public:
        StepTimeoutError(std::string title, double timeout);
        const std::string& title() const { return m_title; }
        double timeout() const { return m_timeout; }

    private:
        std::string m_title;
        double m_timeout;
    };

    using Presentation = std::function<QCoro::Task<void>()>;
    using OutcomeHandler = AutomationOutcomeHandler;

    // `stepTimeout` in seconds; NaN, negative or huge values are clamped.
    AbletonAutomationRunner(std::shared_ptr<AbletonAutomationInstalling> installerCore, double stepTimeout,
                            Presentation presentAutomationAuthorization = {},
                            std::shared_ptr<AutomationWindows> windows = std::make_shared<NoAutomationWindows>());

    QCoro::Task<EnableResults> run(AutomationFlow* flow, std::optional<AbletonInstallation> targetInstallation,
                                   OutcomeHandler onOutcome = {}) override;
    QCoro::Task<StepOutcome> performStep(std::string id, std::optional<AbletonInstallation> targetInstallation);

    double stepTimeout() const { return m_stepTimeout; }
    const std::optional<SavedWindowState>& savedWindowState() const { return m_savedWindowState; }

private:
    void validateRunningAbleton(const std::optional<AbletonInstallation>& selected, bool allowEditionSwitch) const;
    QCoro::Task<StepOutcome> performStepActionWithTimeout(std::string id, std::optional<AbletonInstallation> target);
    QCoro::Task<StepOutcome> performStepAction(std::string id, std::optional<AbletonInstallation> target,
                                               CancellationToken token);
    QCoro::Task<std::string> selectMelkoControlSurface(std::optional<AbletonInstallation> target,
                                                       CancellationToken token);
    QCoro::Task<std::string> selectMelkoControlSurfaceOnce(CancellationToken token);
    QCoro::Task<void> saveWindowState();
    QCoro::Task<void> restoreWindowState();

    std::shared_ptr<AbletonAutomationInstalling> m_installerCore;
    double m_stepTimeout;
    Presentation m_presentAutomationAuthorization;
    std::shared_ptr<AutomationWindows> m_windows;
    std::optional<SavedWindowState> m_savedWindowState;
};

}  // namespace melko
