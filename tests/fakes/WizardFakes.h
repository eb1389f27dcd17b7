#pragma once
// Scripted stand-ins for what the first-run wizard drives: the installer core,
// the Logic installer and the setup automation. Results, delays (program time,
// so a scaled clock makes them short) and failures are set by the test; every
// call is recorded.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QSemaphore>

#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/WizardAutomationRunning.h"
#include "Platform/Install/WizardInstaller.h"
#include "Platform/WizardLogicInstaller.h"
#include "Support/Async.h"
#include "Support/Trigger.h"

namespace melko::test {

// An installation record as discovery makes one; `pids` are its running copies.
inline AbletonInstallation wizardInstallation(const std::string& name, const std::string& path,
                                              std::vector<int> pids = {}) {
    return AbletonInstallation(name, path, path + "/Contents/App-Resources/MIDI Remote Scripts", std::nullopt,
                               "/home/u/Music/Ableton/User Library/Remote Scripts", false, std::move(pids));
}

class FakeWizardInstaller : public WizardInstaller {
public:
    // Detection (runs on a worker thread): set before it starts.
    std::vector<AbletonInstallation> installations;
    bool failDetection = false;
    // When set, detection waits until the test calls releaseDetection().
    bool holdDetection = false;

    // Installation.
    DeployResult deployResult{true, true, {}};
    Clock::Duration installDelay{0};

    // Records.
    mutable std::atomic<int> detections{0};
    mutable std::atomic<bool> detectedOffMainThread{false};
    mutable int installs = 0;
    mutable std::string lastBundlePath;
    mutable std::vector<AbletonInstallation> lastInstallations;
    mutable bool lastVst3Needed = false;
    mutable bool lastScriptNeeded = false;

    explicit FakeWizardInstaller(std::thread::id mainThread = std::this_thread::get_id()) : m_mainThread(mainThread) {}

    void releaseDetection() { m_gate.release(); }

    std::vector<AbletonInstallation> findAbletonInstallations() const override {
        detectedOffMainThread = std::this_thread::get_id() != m_mainThread;
        if (holdDetection) m_gate.acquire();
        ++detections;
        if (failDetection) throw std::runtime_error("Spotlight is not available");
        return installations;
    }

    QCoro::Task<DeployResult> installAllStaleComponents(std::string bundlePath,
                                                        std::vector<AbletonInstallation> targets, bool vst3Needed,
                                                        bool scriptNeeded) const override {
        ++installs;
        lastBundlePath = bundlePath;
        lastInstallations = targets;
        lastVst3Needed = vst3Needed;
        lastScriptNeeded = scriptNeeded;
        if (installDelay.count() > 0) co_await sleepFor(installDelay);
        DeployResult result = deployResult;
        co_return result;
    }

private:
    std::thread::id m_mainThread;
    mutable QSemaphore m_gate;
};

class FakeWizardLogicInstaller : public WizardLogicInstaller {
public:
    std::optional<LogicInstallation> logic;
    std::optional<std::string> bundledComponent = std::string("/Melko.app/Contents/Resources/Melko.component");
    std::optional<std::string> installError;  // installComponent throws this text

    mutable int installs = 0;
    mutable std::optional<std::string> lastBundlePath;

    std::optional<LogicInstallation> findLogicInstallation() const override { return logic; }
    std::optional<std::string> bundledComponentPath(const std::optional<std::string>&) const override {
        return bundledComponent;
    }
    void installComponent(const std::optional<std::string>& bundlePath) const override {
        ++installs;
        lastBundlePath = bundlePath;
        if (installError) throw std::runtime_error(*installError);
    }
};

// Walks the flow as the real runner does: marks each step active, waits
// `stepDelay`, reports the outcomes of "enable-vst3" and "select-melko", marks
// it completed; a step named in `failAt` is marked with `failMessage` and the
// run throws it.
class FakeWizardAutomationRunner : public WizardAutomationRunning {
public:
    std::string vst3Text = "VST3 plugins enabled successfully";
    std::string controlSurfaceText = "Melko enabled in slot 1";
    // What the run returns; none: the two texts above.
    std::optional<AutomationEnableResults> results;
    std::optional<std::string> failAt;
    std::string failMessage = "Open Ableton Settings timed out after 300 seconds.";
    Clock::Duration stepDelay{0};
    // When set, each run waits after marking its first step until the test
    // fires its gate (gates[i] for the i-th run).
    bool holdRuns = false;

    std::vector<std::shared_ptr<Trigger>> gates;
    std::vector<std::optional<AbletonInstallation>> targets;
    std::vector<AutomationFlow*> flows;
    int finished = 0;

    QCoro::Task<AutomationEnableResults> run(AutomationFlow* flow, std::optional<AbletonInstallation> target,
                                             AutomationOutcomeHandler onOutcome) override {
        targets.push_back(target);
        flows.push_back(flow);
        auto gate = std::make_shared<Trigger>();
        gates.push_back(gate);
        const auto steps = flow->steps();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string id = steps[i].id;
            flow->markActive(id);
            if (i == 0 && holdRuns) co_await *gate;
            if (stepDelay.count() > 0) co_await sleepFor(stepDelay);
            if (failAt == id) {
                flow->markError(id, failMessage);
                ++finished;
                throw std::runtime_error(failMessage);
            }
            if (onOutcome && id == "enable-vst3") onOutcome({AutomationStepOutcome::Kind::vst3Enabled, vst3Text});
            if (onOutcome && id == "select-melko")
                onOutcome({AutomationStepOutcome::Kind::controlSurfaceEnabled, controlSurfaceText});
            if (onOutcome) onOutcome({});
            flow->markCompleted(id);
        }
        ++finished;
        AutomationEnableResults out = results.value_or(AutomationEnableResults{vst3Text, controlSurfaceText});
        co_return out;
    }
};

}  // namespace melko::test
