#pragma once
// Scripted stand-ins for what the first-run wizard drives: the installer core
// (installations found, an install result), the Logic Pro installer and the
// setup automation (steps marked one after another, a step that fails, a step
// where the run waits until released), and a wizard model over all three. Every
// call is recorded; no delays unless asked.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QCoroTask>
#include <QCoroTimer>

#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/WizardAutomationRunning.h"
#include "Models/Wizard/WizardViewModel.h"
#include "Platform/Install/WizardInstaller.h"
#include "Platform/WizardLogicInstaller.h"
#include "Support/Async.h"
#include "Support/Trigger.h"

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
    // The search throws.
    bool failFind = false;
    // The search waits until releaseFind().
    bool holdFind = false;

    mutable std::atomic<int> finds{0};
    mutable std::atomic<bool> foundOffMainThread{false};
    mutable std::vector<std::vector<AbletonInstallation>> installs;
    mutable std::string lastBundlePath;
    mutable bool lastVst3Needed = false;
    mutable bool lastScriptNeeded = false;

    void releaseFind() { m_findGate.release(); }

    std::vector<AbletonInstallation> findAbletonInstallations() const override {
        foundOffMainThread = std::this_thread::get_id() != m_mainThread;
        // Bounded: a test that never releases fails here instead of hanging its run.
        if (holdFind && !m_findGate.tryAcquire(1, kHoldLimitMs))
            throw std::runtime_error("the held search was not released within 60 s");
        if (findDelayMs > 0) QThread::msleep(static_cast<unsigned long>(findDelayMs));
        ++finds;
        if (failFind) throw std::runtime_error("Spotlight is not available");
        return found;
    }
    QCoro::Task<DeployResult> installAllStaleComponents(std::string bundlePath,
                                                        std::vector<AbletonInstallation> installations, bool vst3Needed,
                                                        bool scriptNeeded) const override {
        installs.push_back(std::move(installations));
        lastBundlePath = bundlePath;
        lastVst3Needed = vst3Needed;
        lastScriptNeeded = scriptNeeded;
        const DeployResult scripted = result;
        if (installDelayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(installDelayMs);
            co_await timer;
        }
        co_return scripted;
    }

private:
    static constexpr int kHoldLimitMs = 60000;
    std::thread::id m_mainThread = std::this_thread::get_id();
    mutable QSemaphore m_findGate;
};

class FakeWizardLogicInstaller : public WizardLogicInstaller {
public:
    std::optional<LogicInstallation> logic;
    std::optional<std::string> bundled = "Melko.component";
    std::optional<std::string> failure;

    mutable int installs = 0;
    mutable std::optional<std::string> lastBundlePath;

    std::optional<LogicInstallation> findLogicInstallation() const override { return logic; }
    std::optional<std::string> bundledComponentPath(const std::optional<std::string>&) const override {
        return bundled;
    }
    void installComponent(const std::optional<std::string>& bundlePath) const override {
        ++installs;
        lastBundlePath = bundlePath;
        if (failure) throw std::runtime_error(*failure);
    }
};

// Marks each step active then completed, reporting the VST3 and control-surface
// results; fails at `failAt` with `failure`; waits at `holdAt` until release()
// (every waiting run) or release(i) (the i-th run); each step takes `stepDelay`
// of program time.
class ScriptedAutomationRunner : public WizardAutomationRunning {
public:
    std::optional<std::string> failAt;
    std::string failure = "Ableton Live Settings did not open";
    std::optional<std::string> holdAt;
    Clock::Duration stepDelay{0};
    std::string vst3Text = "VST3 plug-in system folders turned on";
    std::string controlSurfaceText = "Melko enabled in slot 1";
    // What a run that ends returns; none: the texts of the steps it passed.
    std::optional<AutomationEnableResults> results;

    int runs = 0;
    int finished = 0;
    std::vector<std::optional<AbletonInstallation>> targets;
    std::vector<AutomationFlow*> flows;

    void release() {
        for (const auto& gate : m_gates) gate->fire();
    }
    void release(std::size_t run) { m_gates.at(run)->fire(); }

    QCoro::Task<AutomationEnableResults> run(AutomationFlow* flow, std::optional<AbletonInstallation> target,
                                             AutomationOutcomeHandler onOutcome) override {
        ++runs;
        targets.push_back(target);
        flows.push_back(flow);
        auto gate = std::make_shared<Trigger>();
        m_gates.push_back(gate);
        AutomationEnableResults passed;
        const std::vector<AutomationStep> steps = flow->steps();
        for (const auto& step : steps) {
            flow->markActive(step.id);
            if (holdAt && step.id == *holdAt) co_await *gate;
            if (stepDelay.count() > 0) co_await sleepFor(stepDelay);
            if (failAt && step.id == *failAt) {
                flow->markError(step.id, failure);
                ++finished;
                throw std::runtime_error(failure);
            }
            flow->markCompleted(step.id);
            AutomationStepOutcome outcome;
            if (step.id == "enable-vst3") {
                outcome = {AutomationStepOutcome::Kind::vst3Enabled, vst3Text};
                passed.vst3Result = outcome.message;
            } else if (step.id == "select-melko") {
                outcome = {AutomationStepOutcome::Kind::controlSurfaceEnabled, controlSurfaceText};
                passed.controlSurfaceResult = outcome.message;
            }
            if (onOutcome) onOutcome(outcome);
        }
        ++finished;
        AutomationEnableResults out = results.value_or(passed);
        co_return out;
    }

private:
    std::vector<std::shared_ptr<Trigger>> m_gates;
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
