#pragma once
// The model behind the Setup tab: where the components go (a detected Live or a
// hand-picked Remote Scripts folder, kept in the user defaults), what is
// installed, the installations themselves and the automation that switches the
// components on in Live, with their busy flags, results and errors. Main thread
// only; every change emits changed(), and so does every change of the bound
// application and installation state. Work it starts (the disk scan off the main
// thread, installs, automation) applies its result only while the model lives,
// and always lowers its busy flags on the shared installation state.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QCoroTask>

#include "Models/Setup/SetupItem.h"
#include "Models/Setup/SetupPaneModel.h"
#include "Platform/Bundles.h"
#include "Platform/Install/InstallerRecords.h"

class QMimeData;
class QTimer;

namespace melko {

class AutomationFlow;
class FileChooser;
class InstallState;
class MelkoInstallerCore;
class ProductAnalyticsEvent;
class SetupAutomationRunning;
class SessionViewModel;
class SetupHost;
struct AutomationStep;

struct SetupViewModelOptions {
    // The automation runner; the product's over the installer core when null.
    std::shared_ptr<SetupAutomationRunning> automationRunner;
    // The folder panel of browseForFolder(); browsing does nothing without one.
    std::shared_ptr<FileChooser> fileChooser;
    // The application bundle whose components are installed and count as current.
    std::optional<std::string> bundlePath = Bundles::ownBundlePath();
};

class SetupViewModel : public QObject {
    Q_OBJECT

public:
    using Options = SetupViewModelOptions;

    explicit SetupViewModel(std::shared_ptr<MelkoInstallerCore> installerCore, Options options = {},
                            QObject* parent = nullptr);
    ~SetupViewModel() override;

    // ----- published state -----
    const std::optional<AbletonInstallation>& selectedInstallation() const { return m_selectedInstallation; }
    const std::optional<std::string>& customPath() const { return m_customPath; }
    bool isInstalling() const { return m_isInstalling; }
    bool installationComplete() const { return m_installationComplete; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    bool showAdvancedOptions() const { return m_showAdvancedOptions; }
    void setShowAdvancedOptions(bool show);
    bool isEnablingInAbleton() const { return m_isEnablingInAbleton; }
    const std::optional<std::string>& enableAbletonResult() const { return m_enableAbletonResult; }
    const std::optional<std::string>& enableAbletonError() const { return m_enableAbletonError; }
    bool vst3Installed() const { return m_vst3Installed; }
    bool vst3NeedsUpdate() const { return m_vst3NeedsUpdate; }
    const std::vector<VST3Info>& vst3InstalledInfo() const { return m_vst3InstalledInfo; }
    const std::optional<std::string>& vst3BundledVersion() const { return m_vst3BundledVersion; }
    const std::optional<std::string>& vst3Error() const { return m_vst3Error; }
    const std::optional<std::string>& scriptInstalledVersion() const { return m_scriptInstalledVersion; }
    const std::optional<std::string>& scriptBundledVersion() const { return m_scriptBundledVersion; }
    bool isRefreshingInstallationStatus() const { return m_isRefreshingInstallationStatus; }
    bool isEnablingVST3Plugins() const { return m_isEnablingVST3Plugins; }
    const std::optional<std::string>& enableVST3PluginsResult() const { return m_enableVST3PluginsResult; }
    const std::optional<std::string>& enableVST3PluginsError() const { return m_enableVST3PluginsError; }
    // The step list shown by the progress views; the last one stays after its run.
    const std::shared_ptr<AutomationFlow>& abletonFlow() const { return m_abletonFlow; }
    SetupItem selectedItem() const { return m_selectedItem; }
    void setSelectedItem(SetupItem item);
    bool isInstallingRemoteScript() const { return m_isInstallingRemoteScript; }
    bool isInstallingVST3() const { return m_isInstallingVST3; }
    const std::optional<std::string>& remoteScriptError() const { return m_remoteScriptError; }

    const std::shared_ptr<MelkoInstallerCore>& installerCore() const { return m_installerCore; }
    const std::shared_ptr<SetupAutomationRunning>& automationRunner() const { return m_automationRunner; }
    const std::optional<std::string>& bundlePath() const { return m_bundlePath; }

    // ----- the application state -----
    // `appState` implements SetupHost; held weakly. Brings the model up to date.
    // From then on, whenever the installation state's list of installations
    // changes (its own background search included), the model re-establishes the
    // target from it, without a fallback: views need not do so themselves.
    void bindAppState(QObject* appState);
    bool isBound() const;

    // ----- detection and target -----
    // A scan of the disk off the main thread; ignored while one runs.
    void refreshInstallationStatus();
    // A detected installation as the target.
    void selectInstallation(const AbletonInstallation& installation);
    // Re-establishes the target from the user defaults, else from `fallbackPath`.
    void restorePreferredInstallTarget(const std::vector<AbletonInstallation>& installations,
                                       const std::optional<std::string>& fallbackPath);
    // The folder panel; a chosen folder becomes the target.
    void browseForFolder();
    // The first dropped URL, when it is a local folder, becomes the target; anything else is ignored.
    void handleDrop(const QMimeData* data);
    void handleDrop(const QList<QUrl>& urls);

    // The custom folder, else the selected installation's User Library Remote
    // Scripts folder, else its own Remote Scripts folder.
    std::optional<std::string> targetPath() const;
    // Writing the target needs administrator rights (asks the file system each read).
    bool requiresAdmin() const;

    // ----- rows and the pane -----
    SetupItemStatus status(SetupItem item) const;
    SetupPaneModel setupPaneModel() const;

    // What the row statuses are derived from.
    struct RowFacts {
        bool bound = false;
        bool isSearching = false;
        bool hasDetectedInstallations = false;
        bool hasSelectedInstallation = false;
        bool hasCustomPath = false;
        bool isInstallingRemoteScript = false;
        bool isEnablingInAbleton = false;
        std::optional<std::string> remoteScriptError;
        std::optional<std::string> enableAbletonError;
        bool installationComplete = false;
        bool hasEnableAbletonResult = false;
        bool isInstallingVST3 = false;
        std::optional<std::string> vst3Error;
        bool vst3Installed = false;
        bool vst3NeedsUpdate = false;
        bool isEnablingVST3Plugins = false;
        std::optional<std::string> enableVST3PluginsError;
        bool hasEnableVST3PluginsResult = false;
    };
    static SetupItemStatus rowStatus(SetupItem item, const RowFacts& facts);
    RowFacts rowFacts() const;

    // ----- running copies of Live among the detected installations -----
    std::vector<AbletonInstallation> runningAbletonInstallations() const;
    int runningAbletonInstanceCount() const;
    bool hasMultipleRunningAbletonInstances() const;
    // "<name> - PID <pid> - <path>", one per process.
    std::vector<std::string> runningAbletonInstanceSummaries() const;

    // ----- installation -----
    // The remote script and the VST3 plug-in; a failed plug-in fails the whole
    // (the installed script stays installed).
    void install();
    void installRemoteScript();
    void installVST3();

    // ----- enabling in Live -----
    void enableAllInAbleton();
    void enableVST3InAbleton();
    // One step of the shown flow again; nothing without a flow.
    void executeAbletonStep(const AutomationStep& step);

    // Work this model started and that has not ended (tests wait for none).
    int tasksInFlight() const { return m_tasksInFlight; }

    // What a privileged copy that left no file says, with what to check on this platform.
    static std::string missingInstalledFileText();
    static constexpr const char* customInstallationName = "Custom Remote Scripts";
    static constexpr const char* controlSurfaceConnectedText = "Melko control surface connected";
    // How often, in milliseconds of the clock, a listed running Live is looked at.
    static constexpr int runningWatchInterval = 2000;

    // The privileged copy's command line for source file `source` and folder `destination`.
    static std::string elevatedCopyCommand(const std::string& source, const std::string& destination);

Q_SIGNALS:
    void changed();

private:
    struct DetectionResult;
    SetupHost* host() const;
    InstallState* installState() const;
    void installStateChanged();
    static std::vector<std::string> pathsOf(const std::vector<AbletonInstallation>& installations);

    void setSelectedInstallation(std::optional<AbletonInstallation> installation);
    void setCustomPath(std::optional<std::string> path);
    void selectCustomPath(const std::string& path);
    void persistComponentInstallTarget();
    void applyInstallationRefresh(std::vector<AbletonInstallation> installations,
                                  std::vector<std::string> existingQuorvixPaths,
                                  std::optional<std::string> selectedPath);
    void refreshControlSurfaceConnection();
    // While a listed Live runs, its processes are looked at now and then: one that
    // has quit leaves the list's running marks (and the selection's).
    void updateRunningWatch();
    void dropQuitAbletonProcesses();
    void refreshVST3Status();
    void refreshScriptStatus();
    std::vector<AbletonInstallation> selectedInstallationsForStatus() const;

    static QCoro::Task<void> runDetection(QPointer<SetupViewModel> self, QPointer<InstallState> install,
                                          std::shared_ptr<MelkoInstallerCore> core,
                                          std::optional<std::string> selectedPath);
    static QCoro::Task<void> runInstall(QPointer<SetupViewModel> self);
    static QCoro::Task<void> runInstallRemoteScript(QPointer<SetupViewModel> self);
    static QCoro::Task<void> runInstallVST3(QPointer<SetupViewModel> self);
    static QCoro::Task<void> runEnableAll(QPointer<SetupViewModel> self, std::shared_ptr<AutomationFlow> flow);
    static QCoro::Task<void> runEnableVST3(QPointer<SetupViewModel> self, std::shared_ptr<AutomationFlow> flow);
    static QCoro::Task<void> runStep(QPointer<SetupViewModel> self, std::shared_ptr<AutomationFlow> flow,
                                     std::string id);
    static QCoro::Task<void> runConnectionCheck(QPointer<SetupViewModel> self, QPointer<SessionViewModel> session);
    // The combined installation's copy; returns the plug-in's error text, if any.
    QCoro::Task<std::optional<std::string>> performInstallation(std::string target);
    QCoro::Task<void> installWithElevatedPermissions(std::string source, std::string destination);
    void track(const ProductAnalyticsEvent& event);
    void taskStarted();
    void taskEnded();

    std::shared_ptr<MelkoInstallerCore> m_installerCore;
    std::shared_ptr<SetupAutomationRunning> m_automationRunner;
    std::shared_ptr<FileChooser> m_fileChooser;
    std::optional<std::string> m_bundlePath;
    QPointer<QObject> m_appState;
    // The installation list last seen on the installation state, by path.
    std::vector<std::string> m_seenInstallationPaths;
    bool m_applyingRefresh = false;
    // An update of the installation state was under way when it last announced.
    bool m_sawDeploying = false;
    QTimer* m_runningWatch;

    std::optional<AbletonInstallation> m_selectedInstallation;
    std::optional<std::string> m_customPath;
    bool m_isInstalling = false;
    bool m_installationComplete = false;
    std::optional<std::string> m_errorMessage;
    bool m_showAdvancedOptions = false;
    bool m_isEnablingInAbleton = false;
    std::optional<std::string> m_enableAbletonResult;
    std::optional<std::string> m_enableAbletonError;
    bool m_vst3Installed = false;
    bool m_vst3NeedsUpdate = false;
    std::vector<VST3Info> m_vst3InstalledInfo;
    std::optional<std::string> m_vst3BundledVersion;
    std::optional<std::string> m_vst3Error;
    std::optional<std::string> m_scriptInstalledVersion;
    std::optional<std::string> m_scriptBundledVersion;
    bool m_isRefreshingInstallationStatus = false;
    bool m_isEnablingVST3Plugins = false;
    std::optional<std::string> m_enableVST3PluginsResult;
    std::optional<std::string> m_enableVST3PluginsError;
    std::shared_ptr<AutomationFlow> m_abletonFlow;
    SetupItem m_selectedItem = SetupItem::abletonDetection;
    bool m_isInstallingRemoteScript = false;
    bool m_isInstallingVST3 = false;
    std::optional<std::string> m_remoteScriptError;
    int m_tasksInFlight = 0;
};

}  // namespace melko
