#pragma once
// A scripted automation runner for the Setup tab: walks the flow's steps, marking
// them as the real runner does, answers the VST3 and control-surface steps with
// their outcomes, fails chosen steps with chosen texts, and can hold a run at a
// step, shown running, until the test releases it. Records what it was asked to do.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Models/Automation/AutomationFlow.h"
#include "Models/Setup/SetupAutomationRunning.h"
#include "Support/Async.h"
#include "Support/Trigger.h"

namespace melko::test {

class FakeSetupAutomationRunner : public SetupAutomationRunning {
public:
    using StepOutcome = AbletonAutomationRunner::StepOutcome;

    std::string vst3Message = "VST3 plug-ins enabled";
    std::string controlSurfaceMessage = "Melko enabled in slot 1";
    // Step id -> the text its error carries.
    std::map<std::string, std::string> failures;

    int runs = 0;
    std::vector<std::string> performedSteps;
    std::vector<std::optional<AbletonInstallation>> targets;

    // The next run waits in this step, marked active, until release().
    void holdBefore(std::string id) {
        m_holdAt = std::move(id);
        m_hold = std::make_unique<Trigger>();
    }
    bool holding() const { return m_holding; }
    void release() {
        if (m_hold) m_hold->fire();
    }

    StepOutcome outcomeFor(const std::string& id) const {
        if (id == "enable-vst3") return {StepOutcome::Kind::vst3Enabled, vst3Message};
        if (id == "select-melko") return {StepOutcome::Kind::controlSurfaceEnabled, controlSurfaceMessage};
        return {};
    }

    QCoro::Task<AbletonAutomationRunner::EnableResults> run(
        AutomationFlow* flow, std::optional<AbletonInstallation> targetInstallation,
        AbletonAutomationRunner::OutcomeHandler onOutcome) override {
        ++runs;
        targets.push_back(targetInstallation);
        AbletonAutomationRunner::EnableResults results;
        std::vector<std::string> ids;
        for (const AutomationStep& step : flow->steps()) ids.push_back(step.id);
        for (const std::string& id : ids) {
            flow->markActive(id);
            if (m_hold && id == m_holdAt) {
                m_holding = true;
                co_await *m_hold;
                m_holding = false;
            }
            co_await sleepFor(std::chrono::milliseconds(1));
            if (const auto failure = failures.find(id); failure != failures.end()) {
                flow->markError(id, failure->second);
                throw std::runtime_error(failure->second);
            }
            flow->markCompleted(id);
            const StepOutcome outcome = outcomeFor(id);
            if (outcome.kind == StepOutcome::Kind::vst3Enabled) results.vst3Result = outcome.message;
            if (outcome.kind == StepOutcome::Kind::controlSurfaceEnabled)
                results.controlSurfaceResult = outcome.message;
            if (onOutcome) onOutcome(outcome);
        }
        co_return results;
    }

    QCoro::Task<StepOutcome> performStep(std::string id,
                                         std::optional<AbletonInstallation> targetInstallation) override {
        performedSteps.push_back(id);
        targets.push_back(targetInstallation);
        co_await sleepFor(std::chrono::milliseconds(1));
        if (const auto failure = failures.find(id); failure != failures.end())
            throw std::runtime_error(failure->second);
        co_return outcomeFor(id);
    }

private:
    std::string m_holdAt;
    std::unique_ptr<Trigger> m_hold;
    bool m_holding = false;
};

}  // namespace melko::test
