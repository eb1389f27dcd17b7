#pragma once
// Component installation: finds Ableton Live installations and running copies,
// installs and version-checks the remote script and the analyzer VST3, runs
// privileged steps, starts and quits Live. It keeps no state of its own beyond
// its services, so several cores behave alike; every query looks afresh.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Platform/Automation/AutomationAppleScriptRequest.h"
#include "Platform/Install/AbletonAutomationInstalling.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/Install/InstallerRecords.h"
#include "Platform/Install/WizardInstaller.h"
#include "Support/Json.h"

namespace melko {

class Live11VisualAutomation;
class PrivilegedRunner;
class SystemEvents;
class Workspace;

// Runs one settings-automation request in the worker, with a time-out in
// seconds, and returns the worker's answer; a cancelled token ends the worker
// and throws CancelledError.
using AutomationRequestExecutor = std::function<QCoro::Task<std::string>(
    AutomationAppleScriptRequest request, double timeoutSeconds, CancellationToken token)>;
// An executor that cannot be stopped (a stand-in that answers at once): its
// answer is dropped when the token was cancelled meanwhile.
using PlainAutomationRequestExecutor =
    std::function<QCoro::Task<std::string>(AutomationAppleScriptRequest request, double timeoutSeconds)>;

// What the core reaches of the platform; tests give their own.
struct InstallerServices {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<PrivilegedRunner> privileged;
    // Spotlight's query tool; empty where the platform has no Spotlight (detection
    // then does not search with it).
    std::string spotlightTool;

    // The process's own workspace, privileged runner and Spotlight tool.
    static InstallerServices system();
};

class MelkoInstallerCore : public AbletonAutomationInstalling, public WizardInstaller {
public:
    static constexpr int minimumMajorVersion = 10;
    static constexpr double defaultOpenSettingsTimeout = 150;

    MelkoInstallerCore();
    explicit MelkoInstallerCore(InstallerServices services);
    MelkoInstallerCore(double openSettingsTimeout, AutomationRequestExecutor executor,
                       InstallerServices services = InstallerServices::system());
    MelkoInstallerCore(double openSettingsTimeout, PlainAutomationRequestExecutor executor,
                       InstallerServices services = InstallerServices::system());

    const InstallerServices& services() const { return m_services; }
    double openSettingsTimeout() const { return m_openSettingsTimeout; }
    const AutomationRequestExecutor& automationRequestExecutor() const { return m_automationRequestExecutor; }

    // Running copies and the Live major version.
    std::vector<AbletonRunningInstance> runningAbletonInstances() const override;
    static std::optional<std::string> multipleRunningAbletonMessage(
        const std::vector<AbletonRunningInstance>& instances);
    bool usesLive11VisualAutomation() const;
    static std::optional<std::int64_t> extractMajorVersion(const std::string& name);

    // Discovery. Blocking (up to two system tools of 10 s each): never on the main thread.
    std::optional<std::string> findDefaultAbletonPath() const;
    std::vector<AbletonInstallation> findAbletonInstallations() const override;
    static std::optional<std::string> findUserRemoteScriptsPath(const std::string& name);

    // A system tool: its standard output, or none when it could not start, timed
    // out (SIGTERM, SIGKILL one second later) or printed something that is not UTF-8.
    // Blocking: never on the main thread.
    std::optional<std::string> runCommand(const std::string& executable, const std::vector<std::string>& arguments,
                                          double timeoutSeconds) const;

    // The remote script.
    std::vector<std::string> findExistingQuorvix(const std::vector<AbletonInstallation>& installations) const;
    static std::optional<std::string> quorvixAdvice(const std::vector<std::string>& paths);
    std::optional<std::string> findSourceFile(const std::optional<std::string>& bundlePath) const;
    void installRemoteScript(const std::string& root, const std::optional<std::string>& sourceFile,
                             bool useElevatedPermissions) const;
    std::optional<std::string> installedScriptVersion(const std::vector<AbletonInstallation>& installations) const;
    std::optional<std::string> bundledScriptVersion(const std::optional<std::string>& bundlePath) const;
    bool installedScriptNeedsUpdate(const std::vector<AbletonInstallation>& installations,
                                    const std::optional<std::string>& bundlePath) const;
    static std::string normalizedRemoteScriptContent(const std::string& text);
    static std::optional<std::string> scriptVersion(const std::string& text);

    // Privileged steps.
    bool canInstallWithoutElevatedPermissions(const std::string& path) const;
    QCoro::Task<void> runPrivilegedShellScript(std::string script) const;
    void installBinary(const std::string& source, const std::string& root, const std::string& name,
                       bool useElevatedPermissions) const;
    std::optional<std::string> findAnalyzerBinary(const std::optional<std::string>& bundlePath) const;

    // The analyzer VST3.
    std::optional<std::string> findVST3Bundle(const std::optional<std::string>& bundlePath) const;
    bool hasVST3Source(const std::optional<std::string>& bundlePath) const;
    static std::optional<std::string> vst3ComponentVersion(const Json& infoDictionary);
    std::optional<std::string> bundledVST3Version(const std::optional<std::string>& bundlePath) const;
    bool isVST3InstalledAnywhere() const;
    std::vector<VST3Info> allInstalledVST3Info() const;
    std::optional<VST3Info> installedVST3Info() const;
    std::optional<std::string> installedVST3Version() const;
    bool installedVST3NeedsUpdate(const std::optional<std::string>& bundlePath) const;
    QCoro::Task<void> installVST3PluginSystem(std::optional<std::string> bundlePath) const;
    std::string vst3InstallPath() const;

    // Every stale component in one pass, at most one administrator prompt.
    QCoro::Task<DeployResult> installAllStaleComponents(std::string bundlePath,
                                                        std::vector<AbletonInstallation> installations, bool vst3Needed,
                                                        bool scriptNeeded) const override;

    // Launch and quit.
    bool isAbletonRunning() const;
    QCoro::Task<void> launchAbleton(std::optional<AbletonInstallation> installation) const;
    QCoro::Task<void> launchAbleton(std::optional<std::string> path) const;
    void quitAbleton() const;
    // Quits the running copy (at most 15 s) and starts the chosen one again.
    QCoro::Task<void> restartAbleton(std::optional<AbletonInstallation> installation,
                                     CancellationToken token) const override;

    // The steps inside Live's Settings, each through the automation worker.
    QCoro::Task<void> requestAutomationAuthorization(CancellationToken token) const override;
    QCoro::Task<bool> ensureAbletonRunning(std::optional<AbletonInstallation> installation,
                                           CancellationToken token) const override;
    QCoro::Task<void> openAbletonSettings(CancellationToken token) const override;
    QCoro::Task<void> navigateToPluginsTab(CancellationToken token) const override;
    QCoro::Task<std::string> enableVST3Toggle(CancellationToken token) const override;
    QCoro::Task<void> navigateToMIDITab(CancellationToken token) const override;
    QCoro::Task<int> findAndSelectControlSurfaceSlot(CancellationToken token) const override;
    QCoro::Task<std::string> selectMelkoInPopup(int slot, CancellationToken token) const override;
    QCoro::Task<void> closeAbletonSettings(CancellationToken token) const override;

    // The worker is this program ("Melko"); another executable (a test) has none.
    static AutomationRequestExecutor defaultAutomationRequestExecutor();

    // The Live 11 path, made on first use and kept.
    Live11VisualAutomation& live11VisualAutomation() const;

    // Whole Settings changes in this process, through System Events (blocking;
    // not used by the automation runner). Errors are InstallerError.
    std::string enableVST3PluginsInAbleton() const;
    std::string enableMelkoInAbleton() const;
    void prepareAbletonStartupForAutomation() const;
    void dismissAbletonStartupAudioWarningsIfNeeded() const;
    void closeAbletonSettingsNow() const;

private:
    std::optional<AbletonInstallation> checkAbletonApp(const std::string& candidate,
                                                       const std::optional<std::string>& canonicalPath,
                                                       const std::optional<std::string>& defaultPath,
                                                       const std::vector<int>& runningProcessIDs) const;
    void installWithSudo(const std::string& source, const std::string& destination) const;
    QCoro::Task<std::string> send(AutomationAppleScriptRequest request, CancellationToken token) const;
    QCoro::Task<void> waitForAbletonUIReady(CancellationToken token) const;
    std::optional<std::string> findBinary(const std::string& name, const std::optional<std::string>& bundlePath,
                                          const std::string& buildPath) const;

    template <typename Script>
    std::string runInProcess(Script script, const char* noTextAnswer) const;
    SystemEvents& systemEvents() const;

    InstallerServices m_services;
    mutable std::shared_ptr<Live11VisualAutomation> m_live11;
    mutable std::shared_ptr<SystemEvents> m_systemEvents;
    double m_openSettingsTimeout = defaultOpenSettingsTimeout;
    AutomationRequestExecutor m_automationRequestExecutor;
};

}  // namespace melko
