#pragma once
// Scripted stand-ins for what the first-run wizard drives: the installer core
// (installations found, an install result), the Logic Pro installer and the
// setup automation (steps marked one after another, a step that fails, a step
// where the run waits until released). Main thread, no delays unless asked.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QThread>
#include <QTimer>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>

#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/WizardAutomationRunning.h"
#include "Models/Wizard/WizardViewModel.h"
#include "Platform/Install/WizardInstaller.h"
#include "Platform/WizardLogicInstaller.h"

namespace melko::test {

inline AbletonInstallation liveInstallation(std::string name, std::string path, std::vector<int> pids = {}) {
    return AbletonInstallation(std::move(name), path, path + "/Contents/App-Resources/MIDI Remote Scripts",
                               std::nullopt, std::nullopt, false, std::move(pids));
}

class FakeWizardInstaller : public WizardInstaller {
public:
    std::vector<AbletonInstallation> found;
    DeployResult result{true, true, {}};
    // How long a search (on its worker thread) and an install take.
    int findDelayMs = 0;
    int installDelayMs = 0;
    mutable std::vector<std::vector<AbletonInstallation>> installs;

    std::vector<AbletonInstallation> findAbletonInstallations() const override {
        if (findDelayMs > 0) QThread::msleep(static_cast<unsigned long>(findDelayMs));
        return found;
    }
    QCoro::Task<DeployResult> installAllStaleComponents(std::string, std::vector<AbletonInstallation> installations,
                                                        bool, bool) const override {
        installs.push_back(std::move(installations));
        const DeployResult scripted = result;
        if (installDelayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(installDelayMs);
            co_await timer;
        }
        co_return scripted;
    }
};

class FakeWizardLogicInstaller : public WizardLogicInstaller {
public:
    std::optional<LogicInstallation> logic;
    std::optional<std::string> bundled = "Melko.component";
    std::optional<std::string> failure;

    std::optional<LogicInstallation> findLogicInstallation() const override { return logic; }
    std::optional<std::string> bundledComponentPath(const std::optional<std::string>&) const override {
        return bundled;
    }
    void installComponent(const std::optional<std::string>&) const override {
        if (failure) throw std::runtime_error(*failure);
    }
};

// Marks each step active then completed, reporting the VST3 and control-surface
// results; fails at `failAt` with `failure`; waits at `holdAt` until release().
class ScriptedAutomationRunner : public WizardAutomationRunning {
public:
    std::optional<std::string> failAt;
    std::string failure = "Ableton Live Settings did not open";
    std::optional<std::string> holdAt;
    int runs = 0;
    std::vector<std::optional<AbletonInstallation>> targets;

    ScriptedAutomationRunner() : m_gate(std::make_shared<QTimer>()) { m_gate->setSingleShot(true); }
    void release() { m_gate->start(0); }

    QCoro::Task<AutomationEnableResults> run(AutomationFlow* flow, std::optional<AbletonInstallation> target,
                                             AutomationOutcomeHandler onOutcome) override {
        ++runs;
        targets.push_back(target);
        auto gate = m_gate;
        AutomationEnableResults results;
        const std::vector<AutomationStep> steps = flow->steps();
        for (const auto& step : steps) {
            flow->markActive(step.id);
            if (holdAt && step.id == *holdAt) {
                co_await qCoro(gate.get(), &QTimer::timeout);
            }
            if (failAt && step.id == *failAt) {
                flow->markError(step.id, failure);
                throw std::runtime_error(failure);
            }
            flow->markCompleted(step.id);
            AutomationStepOutcome outcome;
            if (step.id == "enable-vst3") {
                outcome = {AutomationStepOutcome::Kind::vst3Enabled, "VST3 plug-in system folders turned on"};
                results.vst3Result = outcome.message;
            } else if (step.id == "select-melko") {
                outcome = {AutomationStepOutcome::Kind::controlSurfaceEnabled, "Melko enabled in slot 1"};
                results.controlSurfaceResult = outcome.message;
            }
            if (onOutcome) onOutcome(outcome);
        }
        co_return results;
    }

private:
    std::shared_ptr<QTimer> m_gate;
};

// A wizard model over the three fakes, remembering paths in `remembered`.
struct WizardRig {
    std::shared_ptr<FakeWizardInstaller> installer = std::make_shared<FakeWizardInstaller>();
    std::shared_ptr<FakeWizardLogicInstaller> logic = std::make_shared<FakeWizardLogicInstaller>();
    std::shared_ptr<ScriptedAutomationRunner> runner = std::make_shared<ScriptedAutomationRunner>();
    bool trusted = true;
    std::optional<std::string> remembered;
    std::vector<std::string> persisted;

    std::shared_ptr<WizardViewModel> makeModel() {
        WizardViewModel::Dependencies d;
        d.installerCore = installer;
        d.logicInstaller = logic;
        d.automationRunner = runner;
        d.accessibilityCheck = [this] { return trusted; };
        d.preferredApplicationPath = [this] { return remembered; };
        d.persistApplicationPath = [this](const std::string& path) { persisted.push_back(path); };
        d.bundlePath = "/Applications/Melko.app";
        return WizardViewModel::create(std::move(d));
    }
};

}  // namespace melko::test
