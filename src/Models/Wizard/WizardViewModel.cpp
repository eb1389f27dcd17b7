/*
 * Drives the first-run wizard from searching for music apps, through installing, to enabling Melko
 * inside Live. detectDAWs() searches on a worker thread and stores the result on the main thread;
 * performInstall() then installs for the selected Live and for Logic, and leads to enableSetup, or
 * straight to ready when no Live was found. From enableSetup the user takes either the automation,
 * once the permission is there, or the manual guide, and both end in ready. Each step writes the
 * shared stage and progress and then emits changed(), after which a view can read a fresh
 * renderPlan(). The coroutines that do not own the model check that it still exists after each
 * wait.
 */
#include "Models/Wizard/WizardViewModel.h"

#include <exception>

#include <QPointer>
#include <QtConcurrent>
#include <QCoroFuture>

#include "Config/UserDefaults.h"
#include "Models/Automation/AbletonAutomationRunner.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/WizardAutomationRunning.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Bundles.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/Install/WizardInstaller.h"
#include "Platform/LogicInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/WizardLogicInstaller.h"
#include "Support/ErrorText.h"
#include "Support/Log.h"

namespace melko {

namespace {

using Kind = WizardStage::Kind;

constexpr double kAutomationStepTimeout = 300;

// Carries both search results from the worker to the main thread by value, so the worker never
// touches the model's fields.
struct Detection {
    std::vector<AbletonInstallation> installations;
    std::optional<LogicInstallation> logic;
};

// Off the main thread. A failing search counts as nothing found, so the wizard
// never stays on its searching stage.
Detection detect(const std::shared_ptr<WizardInstaller>& installer,
                 const std::shared_ptr<WizardLogicInstaller>& logicInstaller) {
    Detection found;
    try {
        found.installations = installer->findAbletonInstallations();
    } catch (...) {
        qCWarning(lcInstaller, "Ableton Live search failed: %s", errorText(std::current_exception()).c_str());
    }
    // The second search has its own try block, so a failed Live search does not cost the Logic
    // result, nor the other way round.
    try {
        found.logic = logicInstaller->findLogicInstallation();
    } catch (...) {
        qCWarning(lcInstaller, "Logic Pro search failed: %s", errorText(std::current_exception()).c_str());
    }
    return found;
}

}  // namespace

std::shared_ptr<WizardViewModel> WizardViewModel::create(Dependencies dependencies) {
    // The constructor is private, so std::make_shared cannot call it. The weak pointer is set
    // right after construction because startAutomation() locks it to hand the task an owner; a
    // shared one would make the model own itself and never be freed.
    std::shared_ptr<WizardViewModel> model(new WizardViewModel(std::move(dependencies)));
    model->m_weakSelf = model;
    return model;
}

std::shared_ptr<WizardViewModel> WizardViewModel::createDefault(
    std::shared_ptr<WizardAutomationRunning> automationRunner) {
    // The fields not set here stay empty, and the constructor fills them with its defaults.
    Dependencies dependencies;
    dependencies.installerCore = std::make_shared<MelkoInstallerCore>();
    dependencies.logicInstaller = std::make_shared<LogicInstallerCore>(InstallerServices::system().workspace);
    dependencies.automationRunner = std::move(automationRunner);
    return create(std::move(dependencies));
}

std::shared_ptr<WizardAutomationRunning> WizardViewModel::makeAutomationRunner(
    OwnWindow own, std::function<std::optional<ScreenFrames>()> mainScreen) {
    // The same workspace goes to the event bridge and to the window handling, so both work on one.
    const auto workspace = InstallerServices::system().workspace;
    if (!mainScreen) mainScreen = SystemAutomationWindows::x11MainScreen;
    auto windows = std::make_shared<SystemAutomationWindows>(std::make_shared<UiBridgeSystemEvents>(workspace),
                                                             workspace, std::move(mainScreen), std::move(own));
    return std::make_shared<AbletonAutomationRunner>(std::make_shared<MelkoInstallerCore>(), kAutomationStepTimeout,
                                                     AbletonAutomationRunner::Presentation{}, std::move(windows));
}

WizardViewModel::WizardViewModel(Dependencies dependencies)
    : m_installerCore(std::move(dependencies.installerCore)),
      m_logicInstaller(std::move(dependencies.logicInstaller)),
      m_automationRunner(std::move(dependencies.automationRunner)),
      m_accessibilityCheck(std::move(dependencies.accessibilityCheck)),
      m_preferredApplicationPath(std::move(dependencies.preferredApplicationPath)),
      m_persistApplicationPath(std::move(dependencies.persistApplicationPath)),
      m_bundlePath(std::move(dependencies.bundlePath)) {
    if (!m_automationRunner) m_automationRunner = makeAutomationRunner();
    if (!m_accessibilityCheck) {
        // The lambda owns the permission object, so it is made once and asked anew at each call.
        m_accessibilityCheck = [permission = makePlatformAccessibilityPermission()] { return permission->isTrusted(); };
    }
    if (!m_preferredApplicationPath) {
        // The stored path is read at each call and not kept in the model, so a path saved later is
        // used the next time it is needed.
        m_preferredApplicationPath = [] {
            UserDefaults defaults;
            return AbletonInstallationSelection::storedApplicationPath(defaults);
        };
    }
    if (!m_persistApplicationPath) {
        m_persistApplicationPath = [](const std::string& path) {
            UserDefaults defaults;
            AbletonInstallationSelection::persistPath(path, defaults);
        };
    }
    if (!m_bundlePath) m_bundlePath = Bundles::ownBundlePath();
}

WizardViewModel::~WizardViewModel() = default;

void WizardViewModel::setInstallations(std::vector<AbletonInstallation> installations) {
    // The path is taken before the list is replaced. A current selection wins over the remembered
    // path, so a new search keeps the user's choice as far as preferred() finds it in the new
    // list.
    const std::optional<std::string> applicationPath = m_selectedInstallation
                                                           ? std::optional<std::string>(m_selectedInstallation->path)
                                                           : m_preferredApplicationPath();
    m_installations = std::move(installations);
    m_selectedInstallation = AbletonInstallationSelection::preferred(m_installations, applicationPath);
    Q_EMIT changed();
}

bool WizardViewModel::canInstall() const {
    // With no Live found an install may go ahead without a selection, as performInstall() then
    // skips the Live part. Once there are installations, one must be selected.
    return m_installations.empty() || m_selectedInstallation.has_value();
}

// Sums over all installations, not just the selected one: two Live versions with one running copy
// each give 2, which is enough for the subtitle that asks to quit the extra copy.
int WizardViewModel::runningAbletonInstanceCount() const {
    int count = 0;
    for (const auto& installation : m_installations) count += installation.runningInstanceCount();
    return count;
}

bool WizardViewModel::requiresScreenRecordingForSetup() const {
    if (!m_selectedInstallation) return false;
    const auto major = MelkoInstallerCore::extractMajorVersion(m_selectedInstallation->name);
    // True only for major version 11. No selection, or a name without a recognisable version,
    // gives false.
    return major && *major == 11;
}

// Live wins when both are found. An empty result makes the plan name the platform's search targets
// instead.
std::string WizardViewModel::detectedSummary() const {
    if (abletonFound()) return "Ableton Live";
    if (logicFound()) return "a compatible music app";
    return {};
}

AbletonManualSetupGuide WizardViewModel::manualSetupGuide() const {
    return AbletonManualSetupGuide(m_selectedInstallation);
}

WizardRenderPlan WizardViewModel::renderPlan() const {
    WizardRenderPlan::State state;
    state.stage = m_stage;
    state.abletonFound = abletonFound();
    state.logicFound = logicFound();
    state.detectedSummary = detectedSummary();
    state.runningAbletonInstanceCount = runningAbletonInstanceCount();
    // Replaces the macOS wording that State has by default with that of the running platform.
    state.copyContext = WizardCopyContext::current();
    return WizardRenderPlan::make(state);
}

bool WizardViewModel::automationRunning() const {
    // The handle stays after a run has ended, so having a task is not enough; it must also be
    // unfinished.
    return m_automationTask && !m_automationTask->isReady();
}

QCoro::Task<void> WizardViewModel::detectDAWs() {
    m_stage = Kind::detecting;
    m_progress = 0.0;
    Q_EMIT changed();
    QPointer<WizardViewModel> self(this);
    // The worker gets its own shared pointers, so the installers outlive the search even if the
    // model is destroyed meanwhile.
    auto installer = m_installerCore;
    auto logicInstaller = m_logicInstaller;
    auto future = QtConcurrent::run([installer, logicInstaller] { return detect(installer, logicInstaller); });
    Detection found = co_await future;
    // The model may have been destroyed during the search, so no member may be touched before this
    // check.
    if (!self) co_return;
    // Set before setInstallations(), which emits changed() itself, so listeners then see both
    // results together. The stage is still detecting at that moment.
    m_logicInstallation = std::move(found.logic);
    setInstallations(std::move(found.installations));
    m_progress = 0.3;
    // Only finding neither app gives notFound; Logic alone is enough for detected.
    m_stage = m_installations.empty() && !m_logicInstallation ? Kind::notFound : Kind::detected;
    Q_EMIT changed();
}

QCoro::Task<void> WizardViewModel::performInstall() {
    m_stage = Kind::installing;
    m_progress = 0.4;
    Q_EMIT changed();
    const std::string bundlePath = m_bundlePath.value_or("");
    if (!m_installations.empty()) {
        // Guards the same rule as canInstall(), for a caller that did not ask it first.
        if (!m_selectedInstallation) {
            m_stage = WizardStage::error("Choose which Ableton Live version Melko should configure.");
            Q_EMIT changed();
            co_return;
        }
        // A copy, because the selection can change while the install is awaited; the path recorded
        // below must belong to the Live that was installed into.
        const AbletonInstallation selection = *m_selectedInstallation;
        persistSelection(selection);
        QPointer<WizardViewModel> self(this);
        auto installer = m_installerCore;
        std::vector<AbletonInstallation> targets{selection};
        DeployResult result = co_await installer->installAllStaleComponents(bundlePath, targets, true, true);
        if (!self) co_return;
        m_progress = 0.7;
        // Any error ends the install here, before the Logic part and before enableSetup. All
        // errors are logged and also joined into the stage's message.
        if (!result.errors.empty()) {
            for (const auto& error : result.errors) qCWarning(lcInstaller, "⚠️ Install error: %s", error.c_str());
            m_stage = WizardStage::error(installFailureMessage(result.errors));
            Q_EMIT changed();
            co_return;
        }
        // Recorded only when the script was really updated; otherwise the earlier value stays.
        if (result.scriptUpdated) m_installedPath = selection.remoteScriptInstallPath() + "/Melko";
        if (result.vst3Updated)
            qCInfo(lcInstaller, "✅ VST3 plugin installed to %s/", PlatformPaths::current().systemVST3.c_str());
    }
    // Reached with or without Live. A failure here ends up in the Logic status and does not stop
    // the wizard.
    installLogicComponentIfPossible(bundlePath);
    m_progress = 0.9;
    // Live still has to be told to use the new parts, so it needs one more stage; with Logic alone
    // the setup is done.
    if (!m_installations.empty()) {
        m_stage = Kind::enableSetup;
    } else {
        m_progress = 1.0;
        m_stage = Kind::ready;
    }
    Q_EMIT changed();
}

// Turns each result, exceptions included, into a status and does not emit changed(); the caller
// does that once the stage is set too.
void WizardViewModel::installLogicComponentIfPossible(const std::optional<std::string>& bundlePath) {
    if (!m_logicInstallation) {
        m_logicComponentStatus = LogicComponentStatus::notDetected();
    } else if (!m_logicInstaller->bundledComponentPath(bundlePath)) {
        m_logicComponentStatus = LogicComponentStatus::unavailable();
    } else {
        try {
            m_logicInstaller->installComponent(bundlePath);
            m_logicComponentStatus = LogicComponentStatus::installed();
        } catch (...) {
            m_logicComponentStatus = LogicComponentStatus::failed(errorText(std::current_exception()));
        }
    }
}

void WizardViewModel::selectInstallation(const AbletonInstallation& installation) {
    m_selectedInstallation = installation;
    persistSelection(installation);
    Q_EMIT changed();
}

void WizardViewModel::persistSelection(const AbletonInstallation& installation) {
    m_persistApplicationPath(installation.path);
}

bool WizardViewModel::requestEnableAutomation() {
    if (m_accessibilityCheck()) {
        m_awaitingAccessibilityGrant = false;
        startAutomation();
        return true;
    }
    // The stage stays as it is, and the flag lets accessibilityBecameGranted() carry on later.
    m_awaitingAccessibilityGrant = true;
    Q_EMIT changed();
    return false;
}

void WizardViewModel::accessibilityBecameGranted() {
    // Acts only if the user asked for the automation and is still on enableSetup. The flag is
    // cleared before starting, so a second notice of the same grant starts nothing.
    if (!m_awaitingAccessibilityGrant || m_stage.kind() != Kind::enableSetup) return;
    m_awaitingAccessibilityGrant = false;
    startAutomation();
}

void WizardViewModel::startAutomation() {
    // Stage, error and flow are set and announced before the task is made, because a QCoro task
    // runs at once up to its first suspension and may report outcomes during that time.
    m_stage = Kind::enabling;
    m_enableError.reset();
    auto flow = std::make_shared<AutomationFlow>(AbletonAutomationSteps::makeSteps());
    m_enableFlow = flow;
    Q_EMIT changed();
    // The task keeps the model alive; the old task, if any, runs on untouched.
    m_automationTask.emplace(runAutomation(m_weakSelf.lock(), m_automationRunner, flow, m_selectedInstallation));
}

void WizardViewModel::retryAutomation() {
    // Starts over with a new flow and does not check the permission again.
    startAutomation();
}

// Static, with everything passed by value, so the running coroutine holds its own runner and flow
// even after a later start has replaced the model's.
QCoro::Task<void> WizardViewModel::runAutomation(std::shared_ptr<WizardViewModel> selfParameter,
                                                 std::shared_ptr<WizardAutomationRunning> runner,
                                                 std::shared_ptr<AutomationFlow> flow,
                                                 std::optional<AbletonInstallation> target) {
    // A local, not the parameter: parameters live as long as the task handle the
    // model holds, which would keep the model alive for ever.
    std::shared_ptr<WizardViewModel> self = std::move(selfParameter);
    QPointer<WizardViewModel> weak(self.get());
    // Stores results as the steps finish, ahead of the final ones. It holds the model weakly, so a
    // handler kept beyond the run neither prolongs the model's life nor writes to a dead one.
    AutomationOutcomeHandler onOutcome = [weak](const AutomationStepOutcome& outcome) {
        if (!weak) return;
        switch (outcome.kind) {
        case AutomationStepOutcome::Kind::vst3Enabled: weak->m_vst3EnableResult = outcome.message; break;
        case AutomationStepOutcome::Kind::controlSurfaceEnabled: weak->m_controlSurfaceResult = outcome.message; break;
        case AutomationStepOutcome::Kind::none: return;
        }
        Q_EMIT weak->changed();
    };
    AutomationEnableResults results;
    std::optional<std::string> failure;
    try {
        AutomationFlow* steps = flow.get();
        results = co_await runner->run(steps, target, onOutcome);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        // The stage stays at enabling, so the error appears with the step list, and the user can
        // retry or go manual.
        self->m_enableError = std::move(failure);
    } else {
        // The final results replace those the handler stored along the way.
        self->m_vst3EnableResult = std::move(results.vst3Result);
        self->m_controlSurfaceResult = std::move(results.controlSurfaceResult);
        self->m_progress = 1.0;
        self->m_stage = Kind::ready;
    }
    Q_EMIT self->changed();
}

void WizardViewModel::chooseManualSetup() {
    // Drops a pending request, so a permission granted later does not start the automation.
    m_awaitingAccessibilityGrant = false;
    m_stage = Kind::manualSetup;
    Q_EMIT changed();
}

void WizardViewModel::finishManualSetup() {
    // Ends with the same stage and progress as a successful automation.
    m_progress = 1.0;
    m_stage = Kind::ready;
    Q_EMIT changed();
}

std::string WizardViewModel::installFailureMessage(const std::vector<std::string>& errors) {
    std::string message = "Melko could not install the required Ableton components.\n";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // The line break goes between errors, not after the last: "A" and "B" give the heading
        // line, then "A\nB".
        if (i > 0) message += "\n";
        message += errors[i];
    }
    return message;
}

}  // namespace melko
