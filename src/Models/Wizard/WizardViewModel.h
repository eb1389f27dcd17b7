#pragma once
// The first-run wizard's state: the stage and progress, the installations found
// and the one chosen, the install into it, and the enabling inside Live, either
// by the setup automation or by the written guide. Main thread; one changed()
// per update.
//
// It reaches the installer core, the Logic installer and the automation runner
// only through their small interfaces, and the user defaults and the
// Accessibility check through injected functions. Always held by a shared
// pointer (create()): a running automation keeps the model alive until it ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QCoroTask>

#include "Models/Automation/AutomationWindows.h"
#include "Models/Wizard/AbletonManualSetupGuide.h"
#include "Models/Wizard/WizardRenderPlan.h"
#include "Platform/Install/InstallerRecords.h"
#include "Platform/LogicInstallation.h"

namespace melko {

class AutomationFlow;
class WizardAutomationRunning;
class WizardInstaller;
class WizardLogicInstaller;

// How the Logic Pro analyzer install went.
struct LogicComponentStatus {
    enum class Kind { notDetected, unavailable, installed, failed };
    Kind kind = Kind::notDetected;
    std::string message;  // for `failed`: the error's text

    static LogicComponentStatus notDetected() { return {}; }
    static LogicComponentStatus unavailable() { return {Kind::unavailable, {}}; }
    static LogicComponentStatus installed() { return {Kind::installed, {}}; }
    static LogicComponentStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const LogicComponentStatus&) const = default;
};

class WizardViewModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // Required.
        std::shared_ptr<WizardInstaller> installerCore;
        std::shared_ptr<WizardLogicInstaller> logicInstaller;
        // None: makeAutomationRunner() with no window of its own.
        std::shared_ptr<WizardAutomationRunning> automationRunner;
        // None: the platform's Accessibility check.
        std::function<bool()> accessibilityCheck;
        // None: the user defaults' "abletonApplicationPath".
        std::function<std::optional<std::string>()> preferredApplicationPath;
        // None: stores the path under "abletonApplicationPath" and "componentInstallTargetPath".
        std::function<void(const std::string&)> persistApplicationPath;
        // The application bundle whose components are installed; none: the running program's own.
        std::optional<std::string> bundlePath;
    };

    static std::shared_ptr<WizardViewModel> create(Dependencies dependencies);
    // The wizard window's model: a new installer core, a Logic installer on the
    // system workspace, the automation runner given (or the default) and the
    // default functions.
    static std::shared_ptr<WizardViewModel> createDefault(
        std::shared_ptr<WizardAutomationRunning> automationRunner = nullptr);
    // A runner over a new, separate installer core with a step time-out of 300 s,
    // moving `own` (the program's window) and Live's window on `mainScreen` (the
    // X display's screen when none is given).
    static std::shared_ptr<WizardAutomationRunning> makeAutomationRunner(
        OwnWindow own = {}, std::function<std::optional<ScreenFrames>()> mainScreen = {});

    ~WizardViewModel() override;

    // Published state.
    const WizardStage& stage() const { return m_stage; }
    double progress() const { return m_progress; }
    const std::vector<AbletonInstallation>& installations() const { return m_installations; }
    const std::optional<AbletonInstallation>& selectedInstallation() const { return m_selectedInstallation; }
    const std::optional<LogicInstallation>& logicInstallation() const { return m_logicInstallation; }
    const LogicComponentStatus& logicComponentStatus() const { return m_logicComponentStatus; }
    const std::optional<std::string>& installedPath() const { return m_installedPath; }
    // The step list of the running or last automation; replaced by each start.
    const std::shared_ptr<AutomationFlow>& enableFlow() const { return m_enableFlow; }
    const std::optional<std::string>& enableError() const { return m_enableError; }
    const std::optional<std::string>& vst3EnableResult() const { return m_vst3EnableResult; }
    const std::optional<std::string>& controlSurfaceResult() const { return m_controlSurfaceResult; }
    bool awaitingAccessibilityGrant() const { return m_awaitingAccessibilityGrant; }

    // Chooses the selection again: the current one's path, else the remembered path.
    void setInstallations(std::vector<AbletonInstallation> installations);

    // Derived.
    bool abletonFound() const { return !m_installations.empty(); }
    bool logicFound() const { return m_logicInstallation.has_value(); }
    bool canInstall() const;
    int runningAbletonInstanceCount() const;
    bool hasMultipleRunningAbletonInstances() const { return runningAbletonInstanceCount() > 1; }
    bool requiresScreenRecordingForSetup() const;
    std::string detectedSummary() const;
    AbletonManualSetupGuide manualSetupGuide() const;
    WizardRenderPlan renderPlan() const;
    // Whether an automation task is running.
    bool automationRunning() const;

    // Operations; every one runs on the main thread.
    QCoro::Task<void> detectDAWs();
    QCoro::Task<void> performInstall();
    void selectInstallation(const AbletonInstallation& installation);
    // Starts the automation when the permission is there (true); else waits for it (false).
    bool requestEnableAutomation();
    // The caller has learnt that the permission is granted.
    void accessibilityBecameGranted();
    void startAutomation();
    void retryAutomation();
    void chooseManualSetup();
    void finishManualSetup();

    // "Melko could not install the required Ableton components.\n" and the errors, one a line.
    static std::string installFailureMessage(const std::vector<std::string>& errors);

Q_SIGNALS:
    void changed();

private:
    explicit WizardViewModel(Dependencies dependencies);
    static QCoro::Task<void> runAutomation(std::shared_ptr<WizardViewModel> self,
                                           std::shared_ptr<WizardAutomationRunning> runner,
                                           std::shared_ptr<AutomationFlow> flow,
                                           std::optional<AbletonInstallation> target);
    void installLogicComponentIfPossible(const std::optional<std::string>& bundlePath);
    void persistSelection(const AbletonInstallation& installation);

    std::weak_ptr<WizardViewModel> m_weakSelf;
    std::shared_ptr<WizardInstaller> m_installerCore;
    std::shared_ptr<WizardLogicInstaller> m_logicInstaller;
    std::shared_ptr<WizardAutomationRunning> m_automationRunner;
    std::function<bool()> m_accessibilityCheck;
    std::function<std::optional<std::string>()> m_preferredApplicationPath;
    std::function<void(const std::string&)> m_persistApplicationPath;
    std::optional<std::string> m_bundlePath;
    std::optional<QCoro::Task<void>> m_automationTask;

    WizardStage m_stage;
    double m_progress = 0.0;
    std::vector<AbletonInstallation> m_installations;
    std::optional<AbletonInstallation> m_selectedInstallation;
    std::optional<LogicInstallation> m_logicInstallation;
    LogicComponentStatus m_logicComponentStatus;
    std::optional<std::string> m_installedPath;
    std::shared_ptr<AutomationFlow> m_enableFlow;
    std::optional<std::string> m_enableError;
    std::optional<std::string> m_vst3EnableResult;
    std::optional<std::string> m_controlSurfaceResult;
    bool m_awaitingAccessibilityGrant = false;
};

}  // namespace melko
