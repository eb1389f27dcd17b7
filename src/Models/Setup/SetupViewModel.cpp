/*
 * Drives the Setup tab: it finds Live installations, keeps the chosen install target, copies the
 * remote script and the plug-in, runs the enabling automation and turns all of it into a
 * SetupPaneModel. Public actions set a busy flag, clear the old error, announce the change and
 * start a coroutine. After its wait the coroutine checks a QPointer to the view model, stores the
 * outcome and ends its task. Results shared with the rest of the application are written to the
 * InstallState reached through the bound SetupHost, whose change signal leads back to
 * installStateChanged. That round trip is why the seen paths and the flags for a running refresh
 * or deployment are updated before anything is written to the shared state.
 */
#include "Models/Setup/SetupViewModel.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QtConcurrent>
#include <QCoroFuture>

#include "Agent/Analytics.h"
#include "Agent/ProductAnalyticsEvent.h"
#include "Config/UserDefaults.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Install/InstallState.h"
#include "Models/Session/SessionViewModel.h"
#include "Models/Setup/SetupAutomationRunning.h"
#include "Models/Setup/SetupHost.h"
#include "Platform/PlatformWords.h"
#include "Platform/FileChooser.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/Workspace.h"
#include "Support/Clock.h"

namespace melko {

namespace {

using StepOutcome = AbletonAutomationRunner::StepOutcome;

QString q(const std::string& path) {
    return QString::fromStdString(path);
}

// Whitespace alone counts as blank, so a stored path of "  " is treated like a missing one, both
// when the target is saved and when it is restored.
bool blank(const std::string& text) {
    return QString::fromStdString(text).trimmed().isEmpty();
}

bool exists(const std::string& path) {
    return QFileInfo::exists(q(path));
}

// A missing path gives false, not true: nothing there yet means nothing that needs elevated rights
// to be replaced.
bool existsUnwritable(const std::string& path) {
    const QFileInfo info(q(path));
    return info.exists() && !info.isWritable();
}

}  // namespace

// Carries both lists from the worker thread back to the coroutine in one value, so that the view
// model is not touched from the worker.
struct SetupViewModel::DetectionResult {
    std::vector<AbletonInstallation> installations;
    std::vector<std::string> quorvix;
};

// A caller may hand in its own automation runner; without one, the default runner is built on the
// same installer core. The core is moved into its member first, so later uses have to go through
// m_installerCore, the parameter being empty by then.
SetupViewModel::SetupViewModel(std::shared_ptr<MelkoInstallerCore> installerCore, Options options, QObject* parent)
    : QObject(parent),
      m_installerCore(std::move(installerCore)),
      m_automationRunner(std::move(options.automationRunner)),
      m_fileChooser(std::move(options.fileChooser)),
      m_bundlePath(std::move(options.bundlePath)),
      m_runningWatch(new QTimer(this)) {
    if (!m_automationRunner) m_automationRunner = SetupAutomationRunning::ableton(m_installerCore);
    // An interval that converts to less than one millisecond would be cut to 0, and a QTimer set
    // to 0 fires on every pass of the event loop; the lower bound of 1 prevents that.
    m_runningWatch->setInterval(std::max(
        1, static_cast<int>(Clock::current().realInterval(std::chrono::milliseconds(runningWatchInterval)).count())));
    connect(m_runningWatch, &QTimer::timeout, this, &SetupViewModel::dropQuitAbletonProcesses);
}

SetupViewModel::~SetupViewModel() = default;

// ----- small writes -----

void SetupViewModel::setShowAdvancedOptions(bool show) {
    // An unchanged value is not announced, which keeps a view that writes back what it has just
    // read from causing another round of updates.
    if (m_showAdvancedOptions == show) return;
    m_showAdvancedOptions = show;
    Q_EMIT changed();
}

void SetupViewModel::setSelectedItem(SetupItem item) {
    if (m_selectedItem == item) return;
    m_selectedItem = item;
    Q_EMIT changed();
}

void SetupViewModel::setSelectedInstallation(std::optional<AbletonInstallation> installation) {
    // Unlike the two setters above, this one saves and announces even when the same installation
    // is set again, since its details, such as the process ids, may differ while the path is
    // equal.
    m_selectedInstallation = std::move(installation);
    persistComponentInstallTarget();
    Q_EMIT changed();
}

void SetupViewModel::setCustomPath(std::optional<std::string> path) {
    m_customPath = std::move(path);
    persistComponentInstallTarget();
    Q_EMIT changed();
}

// Saves the current choice for the next start. A non-blank custom path wins over a selected
// installation, and with neither present the stored value is left as it is, so clearing both
// choices does not erase what was saved.
void SetupViewModel::persistComponentInstallTarget() {
    UserDefaults defaults;
    if (m_customPath && !blank(*m_customPath)) {
        defaults.setString(AbletonInstallationSelection::installTargetPathKey, *m_customPath);
        return;
    }
    if (m_selectedInstallation) AbletonInstallationSelection::persistPath(m_selectedInstallation->path, defaults);
}

void SetupViewModel::track(const ProductAnalyticsEvent& event) {
    Analytics::shared().track(event);
}

// Counts background work. Each start is matched by one taskEnded from the coroutine that was
// launched, unless the view model is gone by then. The start is silent; the end announces, so a
// coroutine can write several fields first and let taskEnded publish them together.
void SetupViewModel::taskStarted() {
    ++m_tasksInFlight;
}

void SetupViewModel::taskEnded() {
    --m_tasksInFlight;
    Q_EMIT changed();
}

// ----- the application state -----

SetupHost* SetupViewModel::host() const {
    // The bound object is held as a plain QObject and cast on each use. An object that was
    // destroyed, or that is no SetupHost, gives null, and callers then act as if unbound.
    return m_appState ? dynamic_cast<SetupHost*>(m_appState.data()) : nullptr;
}

InstallState* SetupViewModel::installState() const {
    SetupHost* state = host();
    return state ? &state->install() : nullptr;
}

bool SetupViewModel::isBound() const {
    return host() != nullptr;
}

void SetupViewModel::bindAppState(QObject* appState) {
    // The old connections are cut while m_appState still points to the old object, because
    // installState() resolves through it; after the assignment below, the old InstallState could
    // not be reached from here.
    if (m_appState && m_appState != appState) {
        disconnect(m_appState, nullptr, this, nullptr);
        if (InstallState* old = installState()) disconnect(old, nullptr, this, nullptr);
    }
    m_appState = appState;
    InstallState* install = installState();
    if (install) {
        // Rebinding (each time the tab is shown) adds no second connection.
        if (appState->metaObject()->indexOfSignal("changed()") >= 0)
            connect(appState, SIGNAL(changed()), this, SIGNAL(changed()), Qt::UniqueConnection);
        connect(install, &InstallState::changed, this, &SetupViewModel::installStateChanged, Qt::UniqueConnection);
        // Recorded before the restore below, whose writes come back through installStateChanged;
        // the list then already counts as seen and is not restored a second time.
        m_seenInstallationPaths = pathsOf(install->abletonInstallations());
    }
    restorePreferredInstallTarget(install ? install->abletonInstallations() : std::vector<AbletonInstallation>{},
                                  std::nullopt);
    refreshVST3Status();
    refreshScriptStatus();
    // Matters when no installation is known: refreshScriptStatus then leaves the completion flag
    // alone, and the shared state's answer is taken over here. It can only raise the flag, not
    // lower it.
    if (install && install->installationComplete() && !m_installationComplete) m_installationComplete = true;
    // Starting point for spotting the end of a deployment: one already running at binding time is
    // still noticed when it finishes.
    m_sawDeploying = install && install->isDeploying();
    updateRunningWatch();
    Q_EMIT changed();
}

std::vector<std::string> SetupViewModel::pathsOf(const std::vector<AbletonInstallation>& installations) {
    std::vector<std::string> paths;
    for (const AbletonInstallation& installation : installations) paths.push_back(installation.path);
    return paths;
}

// Reacts to changes of the shared state made elsewhere, such as a new list or a finished
// deployment. While applyInstallationRefresh is writing, both parts are skipped, as that pass does
// the same work itself; only the timer check and the announcement remain.
void SetupViewModel::installStateChanged() {
    InstallState* install = installState();
    if (install && !m_applyingRefresh) {
        auto paths = pathsOf(install->abletonInstallations());
        // Only a new list: restoring writes back into the installation state, which announces again.
        if (paths != m_seenInstallationPaths) {
            m_seenInstallationPaths = std::move(paths);
            restorePreferredInstallTarget(install->abletonInstallations(), std::nullopt);
        }
        // An update (the banner's "Update Now") has just ended: the panes show what it left.
        const bool deploying = install->isDeploying();
        // True just on the change from deploying to not deploying. With m_sawDeploying true and
        // the state now false, the statuses are read again; false followed by false does nothing.
        const bool deployEnded = m_sawDeploying && !deploying;
        // Updated before the refreshes below, because they write to the shared state and can
        // re-enter this method; the nested call must not see the same ending again.
        m_sawDeploying = deploying;
        if (deployEnded) {
            refreshScriptStatus();
            refreshVST3Status();
        }
    }
    updateRunningWatch();
    Q_EMIT changed();
}

// Keeps the timer going only while at least one known installation has a running process, so an
// idle tab does no polling.
void SetupViewModel::updateRunningWatch() {
    const InstallState* install = installState();
    bool anyRunning = false;
    if (install)
        for (const AbletonInstallation& installation : install->abletonInstallations())
            anyRunning = anyRunning || installation.isRunning();
    // A timer that is already active is left alone: start() would begin its interval anew, and
    // frequent changes could then keep it from ever firing.
    if (!anyRunning) m_runningWatch->stop();
    else if (!m_runningWatch->isActive()) m_runningWatch->start();
}

// Timer step that removes the ids of processes that have ended. It only takes ids away; a copy of
// Live started later shows up with the next detection. The selected installation is a separate
// copy with its own ids, so it is pruned alongside the shared list.
void SetupViewModel::dropQuitAbletonProcesses() {
    InstallState* install = installState();
    const auto workspace = m_installerCore->services().workspace;
    if (!install || !workspace) return;
    // Despite its name, the lambda returns true when at least one process has gone: ids 10 and 11
    // with only 11 alive leave one id where there were two, hence true.
    auto stillRunning = [&](AbletonInstallation& installation) {
        const std::size_t before = installation.runningProcessIDs.size();
        std::erase_if(installation.runningProcessIDs, [&](int pid) { return !workspace->isProcessRunning(pid); });
        return installation.runningProcessIDs.size() != before;
    };
    std::vector<AbletonInstallation> installations = install->abletonInstallations();
    bool quit = false;
    // The call stands left of the "||" on purpose: the other way round, the first installation
    // that lost a process would stop the later ones from being pruned.
    for (AbletonInstallation& installation : installations) quit = stillRunning(installation) || quit;
    if (m_selectedInstallation && stillRunning(*m_selectedInstallation)) quit = true;
    if (!quit) return;
    // The paths in the list are unchanged, so the resulting signal does not restore the target; it
    // does reach updateRunningWatch, which stops the timer once no process is left.
    install->setAbletonInstallations(std::move(installations));
    Q_EMIT changed();
}

// ----- detection -----

void SetupViewModel::refreshInstallationStatus() {
    // A second request during a running detection is dropped. The flag is cleared at the end of
    // applyInstallationRefresh, not when this method returns.
    if (m_isRefreshingInstallationStatus) return;
    m_isRefreshingInstallationStatus = true;
    InstallState* install = installState();
    if (install) install->setSearching(true);
    Q_EMIT changed();
    taskStarted();
    // The target is read now, before the search, and passed along as the fallback for the restore
    // at the end. The coroutine gets weak pointers because the tab or the shared state may be gone
    // by then.
    runDetection(QPointer<SetupViewModel>(this), QPointer<InstallState>(install), m_installerCore, targetPath());
}

QCoro::Task<void> SetupViewModel::runDetection(QPointer<SetupViewModel> self, QPointer<InstallState> install,
                                               std::shared_ptr<MelkoInstallerCore> core,
                                               std::optional<std::string> selectedPath) {
    // The search runs on a worker thread. The lambda holds its own reference to the core, so the
    // core outlives the search even if the view model is destroyed meanwhile.
    auto future = QtConcurrent::run([core] {
        DetectionResult result;
        result.installations = core->findAbletonInstallations();
        result.quorvix = core->findExistingQuorvix(result.installations);
        return result;
    });
    DetectionResult result = co_await future;
    if (self) {
        self->applyInstallationRefresh(std::move(result.installations), std::move(result.quorvix),
                                       std::move(selectedPath));
        self->taskEnded();
    } else if (install) {
        // The tab went away meanwhile: the shared state still learns what was found.
        install->setAbletonInstallations(std::move(result.installations));
        install->setExistingQuorvixPaths(std::move(result.quorvix));
        install->setSearching(false);
        install->checkInstallationStatus();
    }
}

// Takes over a finished detection. The order matters: the shared list is written first, then the
// target is restored from it, then the script status is read for that target, and only then is
// completion decided.
void SetupViewModel::applyInstallationRefresh(std::vector<AbletonInstallation> installations,
                                              std::vector<std::string> existingQuorvixPaths,
                                              std::optional<std::string> selectedPath) {
    // The pass restores the target itself, with its fallback.
    m_applyingRefresh = true;
    if (InstallState* install = installState()) {
        m_seenInstallationPaths = pathsOf(installations);
        install->setAbletonInstallations(installations);
        install->setExistingQuorvixPaths(std::move(existingQuorvixPaths));
        install->setSearching(false);
        install->checkInstallationStatus();
    }
    restorePreferredInstallTarget(installations, selectedPath);
    refreshScriptStatus();
    refreshVST3Status();
    if (InstallState* install = installState()) {
        // Either source is enough: the shared state's own check or a script version found for the
        // current target. The combined answer is written back so that both sides agree.
        m_installationComplete = install->installationComplete() || m_scriptInstalledVersion.has_value();
        install->setInstallationComplete(m_installationComplete);
    }
    m_applyingRefresh = false;
    // Starts a separate task that may outlast this pass. The refresh flag below is cleared without
    // waiting for it, so the refresh button is released while the session is still being asked.
    refreshControlSurfaceConnection();
    m_isRefreshingInstallationStatus = false;
    Q_EMIT changed();
}

std::string SetupViewModel::missingInstalledFileText() {
    return "Install appeared to succeed but the file was not created. " +
           PlatformWords::current().missingInstalledFileAdvice;
}

// ----- the target -----

std::optional<std::string> SetupViewModel::targetPath() const {
    // A custom path comes first, then the installation's user library folder, and its own remote
    // scripts folder only when there is no user library path. With nothing chosen there is no
    // target, and the install actions report that as an error.
    if (m_customPath) return m_customPath;
    if (m_selectedInstallation)
        return m_selectedInstallation->userLibraryRemoteScriptsPath.value_or(m_selectedInstallation->remoteScriptsPath);
    return std::nullopt;
}

// Without a target the answer is false, so the pane does not ask for administrator rights before
// there is a folder to write to.
bool SetupViewModel::requiresAdmin() const {
    const auto target = targetPath();
    return target && !m_installerCore->canInstallWithoutElevatedPermissions(*target);
}

// Rebuilds the choice from the saved path, which beats the fallback: with "/A" stored and "/B"
// passed in, "/A" is used. The setters called here save again, so the stored value follows the
// outcome.
void SetupViewModel::restorePreferredInstallTarget(const std::vector<AbletonInstallation>& installations,
                                                   const std::optional<std::string>& fallbackPath) {
    UserDefaults defaults;
    std::optional<std::string> target = defaults.string(AbletonInstallationSelection::installTargetPathKey);
    if (!target || blank(*target)) target = fallbackPath;
    const auto storedApplicationPath = AbletonInstallationSelection::storedApplicationPath(defaults);

    if (!target || target->empty()) {
        // With no saved path and no fallback, a choice already made is kept; the preferred
        // installation is picked only when nothing is selected.
        if (!m_selectedInstallation && !m_customPath)
            setSelectedInstallation(AbletonInstallationSelection::preferred(installations, storedApplicationPath));
    } else {
        const auto matches = AbletonInstallationSelection::installations(*target, installations);
        // Several installations can share one remote scripts folder, so the folder alone may not
        // name the application. The currently selected application decides first, the stored one
        // only if none is selected.
        const auto applicationPath =
            m_selectedInstallation ? std::optional(m_selectedInstallation->path) : storedApplicationPath;
        if (auto preferred = AbletonInstallationSelection::preferred(matches, applicationPath)) {
            setSelectedInstallation(std::move(preferred));
            setCustomPath(std::nullopt);
        } else if (!matches.empty()) {
            setSelectedInstallation(std::nullopt);
            setCustomPath(std::nullopt);
        } else {
            // No known installation uses this folder, so it is kept as a custom path and not lost,
            // for example when it was picked by hand.
            setSelectedInstallation(std::nullopt);
            setCustomPath(target);
        }
    }
    refreshScriptStatus();
}

void SetupViewModel::selectInstallation(const AbletonInstallation& installation) {
    // The order settles what is saved. At this first call an old custom path is still set and
    // would be the one stored; once it is cleared below, the setter runs again and stores the
    // installation instead.
    setSelectedInstallation(installation);
    setCustomPath(std::nullopt);
    refreshScriptStatus();
    if (InstallState* install = installState()) install->checkInstallationStatus();
}

void SetupViewModel::selectCustomPath(const std::string& path) {
    // Here the custom path is set first, so both setters save it: it takes precedence as soon as
    // it exists, and clearing the installation afterwards does not change the stored target.
    setCustomPath(path);
    setSelectedInstallation(std::nullopt);
    m_errorMessage.reset();
    refreshScriptStatus();
    if (InstallState* install = installState()) install->checkInstallationStatus();
    Q_EMIT changed();
}

void SetupViewModel::browseForFolder() {
    if (!m_fileChooser) return;
    FileChooserRequest request;
    request.message = "Select your Remote Scripts folder";
    request.prompt = "Select";
    request.choosesFolders = true;
    const auto chosen = m_fileChooser->chooseFiles(request);
    // An empty answer, as after a cancelled dialog, leaves the current target as it was.
    if (!chosen.empty() && !chosen.front().empty()) selectCustomPath(chosen.front());
}

void SetupViewModel::handleDrop(const QMimeData* data) {
    if (!data || !data->hasUrls()) return;
    handleDrop(data->urls());
}

void SetupViewModel::handleDrop(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    // Only the first dropped item counts, and it has to be an existing local folder; a file or a
    // web address is ignored without a message. cleanPath turns "/a/b/" into "/a/b", so the path
    // compares and joins like the others.
    const QUrl& first = urls.front();
    if (!first.isValid() || !first.isLocalFile()) return;
    const QString path = QDir::cleanPath(first.toLocalFile());
    if (path.isEmpty() || !QFileInfo(path).isDir()) return;
    selectCustomPath(path.toStdString());
}

// ----- component status -----

std::vector<AbletonInstallation> SetupViewModel::selectedInstallationsForStatus() const {
    if (m_customPath)
        return {AbletonInstallation(customInstallationName, *m_customPath, *m_customPath, std::nullopt, std::nullopt,
                                    false, {})};
    if (m_selectedInstallation) return {*m_selectedInstallation};
    if (InstallState* install = installState()) return install->abletonInstallations();
    return {};
}

void SetupViewModel::refreshScriptStatus() {
    const auto installations = selectedInstallationsForStatus();
    InstallState* install = installState();
    // With something to check, completion follows the version that was found, so a flag set to
    // true earlier falls back to false if no script is there. With an empty list, only the version
    // and the update flag are cleared and completion keeps its value.
    if (!installations.empty()) {
        m_scriptInstalledVersion = m_installerCore->installedScriptVersion(installations);
        m_scriptBundledVersion = m_installerCore->bundledScriptVersion(m_bundlePath);
        const bool needsUpdate = m_installerCore->installedScriptNeedsUpdate(installations, m_bundlePath);
        m_installationComplete = m_scriptInstalledVersion.has_value();
        if (install) {
            install->setInstallationComplete(m_installationComplete);
            install->setInstalledScriptNeedsUpdate(needsUpdate);
        }
    } else {
        m_scriptInstalledVersion.reset();
        m_scriptBundledVersion = m_installerCore->bundledScriptVersion(m_bundlePath);
        if (install) install->setInstalledScriptNeedsUpdate(false);
    }
    // Comes after the update flag has been written, since the banner's visibility is to be worked
    // out from the new value.
    if (install) install->refreshComponentUpdateBannerVisibility();
    Q_EMIT changed();
}

// Reads the plug-in state afresh from the installer core. It does not depend on the chosen
// installation, so changing the target does not call for it.
void SetupViewModel::refreshVST3Status() {
    m_vst3Installed = m_installerCore->isVST3InstalledAnywhere();
    m_vst3InstalledInfo = m_installerCore->allInstalledVST3Info();
    m_vst3BundledVersion = m_installerCore->bundledVST3Version(m_bundlePath);
    m_vst3NeedsUpdate = m_installerCore->installedVST3NeedsUpdate(m_bundlePath);
    if (InstallState* install = installState()) {
        install->setInstalledVST3NeedsUpdate(m_vst3NeedsUpdate);
        install->refreshComponentUpdateBannerVisibility();
    }
    Q_EMIT changed();
}

// ----- rows and the pane -----

SetupViewModel::RowFacts SetupViewModel::rowFacts() const {
    // Takes one snapshot of all that the rows depend on, so that rowStatus can stay free of the
    // view model. Optional results are reduced to whether they exist, while errors are passed with
    // their text because the row shows it.
    const InstallState* install = installState();
    return RowFacts{
        .bound = install != nullptr,
        .isSearching = install && install->isSearching(),
        .hasDetectedInstallations = install && !install->abletonInstallations().empty(),
        .hasSelectedInstallation = m_selectedInstallation.has_value(),
        .hasCustomPath = m_customPath.has_value(),
        .isInstallingRemoteScript = m_isInstallingRemoteScript,
        .isEnablingInAbleton = m_isEnablingInAbleton,
        .remoteScriptError = m_remoteScriptError,
        .enableAbletonError = m_enableAbletonError,
        .installationComplete = m_installationComplete,
        .hasEnableAbletonResult = m_enableAbletonResult.has_value(),
        .isInstallingVST3 = m_isInstallingVST3,
        .vst3Error = m_vst3Error,
        .vst3Installed = m_vst3Installed,
        .vst3NeedsUpdate = m_vst3NeedsUpdate,
        .isEnablingVST3Plugins = m_isEnablingVST3Plugins,
        .enableVST3PluginsError = m_enableVST3PluginsError,
        .hasEnableVST3PluginsResult = m_enableVST3PluginsResult.has_value(),
    };
}

SetupItemStatus SetupViewModel::rowStatus(SetupItem item, const RowFacts& f) {
    using S = SetupItemStatus;
    // In each case the first matching test wins: work in progress hides an old error, and an error
    // hides an earlier success. For example, an installed plug-in with an error text shows the
    // error, not done.
    switch (item) {
    case SetupItem::abletonDetection:
        if (f.bound && f.isSearching) return S::inProgress();
        if (f.hasSelectedInstallation || f.hasCustomPath) return S::done();
        // The "Not found" warning needs a bound state whose list is empty. Unbound, nothing is
        // known yet, and with installations found but none chosen the step is merely open.
        if (!f.bound || f.hasDetectedInstallations) return S::notDone();
        return S::warning("Not found");
    case SetupItem::abletonSetup:
        if (f.isInstallingRemoteScript || f.isEnablingInAbleton) return S::inProgress();
        if (f.remoteScriptError) return S::error(*f.remoteScriptError);
        if (f.enableAbletonError) return S::error(*f.enableAbletonError);
        // Done needs both halves, the script in place and a result from enabling it. A result
        // without the script gives not done; the script without a result gives the warning below.
        if (f.installationComplete && f.hasEnableAbletonResult) return S::done();
        if (!f.installationComplete) return S::notDone();
        return S::warning("Script installed \u2014 enable control surface");
    case SetupItem::vst3Plugin:
        if (f.isInstallingVST3) return S::inProgress();
        if (f.vst3Error) return S::error(*f.vst3Error);
        if (f.vst3Installed && f.vst3NeedsUpdate) return S::warning("Update available");
        if (f.vst3Installed) return S::done();
        return S::notDone();
    case SetupItem::pluginSettings:
        if (f.isEnablingVST3Plugins) return S::inProgress();
        if (f.enableVST3PluginsError) return S::error(*f.enableVST3PluginsError);
        if (f.hasEnableVST3PluginsResult) return S::done();
        return S::notDone();
    }
    return S::notDone();
}

SetupItemStatus SetupViewModel::status(SetupItem item) const {
    return rowStatus(item, rowFacts());
}

SetupPaneModel SetupViewModel::setupPaneModel() const {
    // Taken once, so all rows are judged by the same facts. The model is rebuilt in full from the
    // current fields on each call, and nothing is cached.
    const RowFacts facts = rowFacts();
    const SetupHost* state = host();
    SetupPaneModel::State s;
    s.selectedItem = m_selectedItem;
    for (SetupItem item : allSetupItems) s.itemStatuses[item] = rowStatus(item, facts);
    s.isRefreshingInstallationStatus = m_isRefreshingInstallationStatus;
    s.requiresAdmin = requiresAdmin();
    s.isInstalling = m_isInstalling;
    s.installedScriptNeedsUpdate = state && state->install().installedScriptNeedsUpdate();
    s.installationComplete = m_installationComplete;
    s.isInstallingRemoteScript = m_isInstallingRemoteScript;
    s.isInstallingVST3 = m_isInstallingVST3;
    s.vst3Installed = m_vst3Installed;
    s.vst3NeedsUpdate = m_vst3NeedsUpdate;
    s.accessibilityGranted = state && state->accessibilityGranted();
    s.isEnablingInAbleton = m_isEnablingInAbleton;
    s.isEnablingVST3Plugins = m_isEnablingVST3Plugins;
    // The result text itself is not shown here; its presence alone means enabled, whether it came
    // from the automation or from the connection check.
    s.controlSurfaceEnabled = m_enableAbletonResult.has_value();
    s.vst3EnabledInAbleton = m_enableVST3PluginsResult.has_value();
    return SetupPaneModel::make(s);
}

// ----- running copies -----

std::vector<AbletonInstallation> SetupViewModel::runningAbletonInstallations() const {
    std::vector<AbletonInstallation> running;
    if (const InstallState* install = installState())
        for (const AbletonInstallation& installation : install->abletonInstallations())
            if (installation.isRunning()) running.push_back(installation);
    return running;
}

// Adds up the counts over all installations, so two different ones with one running copy each give
// 2, and hasMultipleRunningAbletonInstances then answers true.
int SetupViewModel::runningAbletonInstanceCount() const {
    int count = 0;
    for (const AbletonInstallation& installation : runningAbletonInstallations())
        count += installation.runningInstanceCount();
    return count;
}

bool SetupViewModel::hasMultipleRunningAbletonInstances() const {
    return runningAbletonInstanceCount() >= 2;
}

std::vector<std::string> SetupViewModel::runningAbletonInstanceSummaries() const {
    std::vector<std::string> lines;
    // One line per process, not per installation: an installation with ids 501 and 502 gives two
    // lines that differ only in the PID.
    for (const AbletonInstallation& installation : runningAbletonInstallations())
        for (int pid : installation.runningProcessIDs)
            lines.push_back(installation.name + " - PID " + std::to_string(pid) + " - " + installation.path);
    return lines;
}

// ----- installation -----

std::string SetupViewModel::elevatedCopyCommand(const std::string& source, const std::string& destination) {
    // The steps are joined by "&&", so the copy runs only if the folder could be made. The braces
    // limit "|| true" to xattr; without them it would also swallow a failed mkdir. Removing
    // __pycache__ keeps Python from picking up bytecode of the previous script. A source /b/s.py
    // and a destination /r/Melko end in a copy to /r/Melko/__init__.py.
    const auto& Q = PrivilegedRunner::quote;
    // "--" ends the options: a folder whose name starts with "-" stays a path.
    return "mkdir -p -- " + Q(destination) + " && { xattr -rc -- " + Q(destination) +
           " 2>/dev/null || true; } && rm -rf -- " + Q(destination + "/__pycache__") + " && cp -- " + Q(source) + " " +
           Q(destination + "/__init__.py");
}

namespace {

// Takes the core and both paths by value, because the coroutine can be suspended at the privileged
// call for long after its caller's variables, or the view model, are gone.
QCoro::Task<void> elevatedCopy(std::shared_ptr<MelkoInstallerCore> core, std::string source, std::string destination) {
    const std::string command = SetupViewModel::elevatedCopyCommand(source, destination);
    co_await core->runPrivilegedShellScript(command);
    // A privileged command that returns without an error is not taken as proof; the file has to
    // exist before the install counts as done.
    if (!exists(destination + "/__init__.py"))
        throw InstallerError::installFailed(SetupViewModel::missingInstalledFileText());
}

// The remote script into `target` + "/Melko", then the plug-in; the plug-in's
// failure is returned, the script's thrown.
QCoro::Task<std::optional<std::string>> copyComponents(std::shared_ptr<MelkoInstallerCore> core,
                                                       std::optional<std::string> bundlePath, std::string target) {
    const std::string destination = target + "/Melko";
    const auto source = core->findSourceFile(bundlePath);
    if (!source) throw InstallerError::sourceNotFound();
    // A writable target is not enough: an earlier elevated install may have left a folder or file
    // that the user cannot overwrite. On a first install neither exists, both checks are false,
    // and the target folder alone decides.
    const bool elevated = !core->canInstallWithoutElevatedPermissions(target) || existsUnwritable(destination) ||
                          existsUnwritable(destination + "/__init__.py");
    // The two ways take different paths: the elevated copy gets the full destination, the plain
    // install gets the parent folder.
    if (elevated) co_await elevatedCopy(core, *source, destination);
    else core->installRemoteScript(target, source, false);
    std::optional<std::string> vst3Failure;
    // By now the script is in place, so a plug-in failure must not look like a failed script. It
    // is caught and returned as text, which lets runInstall keep the script's success and still
    // report the problem.
    try {
        co_await core->installVST3PluginSystem(bundlePath);
    } catch (const std::exception& error) {
        vst3Failure = error.what();
    }
    co_return vst3Failure;
}

}  // namespace

// The copying part alone, without flags, status or analytics. A plug-in failure comes back as
// text, a script failure is thrown, so a caller has to handle both.
QCoro::Task<std::optional<std::string>> SetupViewModel::performInstallation(std::string target) {
    auto result = co_await copyComponents(m_installerCore, m_bundlePath, std::move(target));
    co_return result;
}

QCoro::Task<void> SetupViewModel::installWithElevatedPermissions(std::string source, std::string destination) {
    co_await elevatedCopy(m_installerCore, std::move(source), std::move(destination));
}

void SetupViewModel::install() {
    m_isInstalling = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    taskStarted();
    runInstall(QPointer<SetupViewModel>(this));
}

QCoro::Task<void> SetupViewModel::runInstall(QPointer<SetupViewModel> self) {
    // Everything needed during the copy is taken from the view model before the first wait. At
    // this point it surely exists, since install() calls this directly; after a wait only the
    // check of `self` can tell.
    auto core = self->m_installerCore;
    const auto bundlePath = self->m_bundlePath;
    const auto target = self->targetPath();
    std::optional<std::string> failure;
    std::optional<std::string> vst3Failure;
    bool scriptInstalled = false;
    try {
        if (!target) throw InstallerError::noInstallationTarget();
        vst3Failure = co_await copyComponents(core, bundlePath, *target);
        scriptInstalled = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // If the tab is gone, the copied files stay but nothing is recorded, neither state nor
    // analytics.
    if (!self) co_return;
    self->m_isInstalling = false;
    if (scriptInstalled) {
        self->m_installationComplete = true;
        if (InstallState* install = self->installState()) {
            install->setInstallationComplete(true);
            install->checkInstallationStatus();
        }
        // Reads the script's version back, so where there is an installation to check, the
        // completion flag set above is replaced by what was actually found.
        self->refreshScriptStatus();
        if (vst3Failure) {
            // A mixed outcome: the script counts as installed, while the plug-in's text becomes
            // both the row's error and the overall one, and the action is reported as failed.
            self->m_vst3Error = vst3Failure;
            self->m_vst3Installed = false;
            failure = vst3Failure;
        } else {
            self->refreshVST3Status();
        }
    }
    self->m_errorMessage = failure;
    const auto outcome = failure ? ProductAnalyticsOutcome::failed : ProductAnalyticsOutcome::succeeded;
    self->track(ProductAnalyticsEvent::setupActionCompleted(ProductAnalyticsSetupAction::wizardInstall, outcome));
    self->taskEnded();
}

// Installs the script alone. Its error goes to the field of the Ableton setup row, not to the
// general message that install() uses, so the two actions do not overwrite each other's text.
void SetupViewModel::installRemoteScript() {
    m_isInstallingRemoteScript = true;
    m_remoteScriptError.reset();
    Q_EMIT changed();
    taskStarted();
    runInstallRemoteScript(QPointer<SetupViewModel>(this));
}

QCoro::Task<void> SetupViewModel::runInstallRemoteScript(QPointer<SetupViewModel> self) {
    auto core = self->m_installerCore;
    const auto bundlePath = self->m_bundlePath;
    const auto target = self->targetPath();
    std::optional<std::string> failure;
    try {
        // Thrown inside the try so that a missing target takes the same way as a failed copy: it
        // becomes the row's error text and a failed outcome.
        if (!target) throw InstallerError::noInstallationTarget();
        const std::string destination = *target + "/Melko";
        const auto source = core->findSourceFile(bundlePath);
        if (!source) throw InstallerError::sourceNotFound();
        const bool elevated = !core->canInstallWithoutElevatedPermissions(*target);
        if (elevated) co_await elevatedCopy(core, *source, destination);
        else core->installRemoteScript(*target, source, false);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    self->m_isInstallingRemoteScript = false;
    if (failure) {
        self->m_remoteScriptError = failure;
    } else {
        self->m_installationComplete = true;
        if (InstallState* install = self->installState()) install->checkInstallationStatus();
        self->refreshScriptStatus();
    }
    const auto outcome = failure ? ProductAnalyticsOutcome::failed : ProductAnalyticsOutcome::succeeded;
    self->track(ProductAnalyticsEvent::setupActionCompleted(ProductAnalyticsSetupAction::remoteScriptInstall, outcome));
    self->taskEnded();
}

void SetupViewModel::installVST3() {
    m_isInstallingVST3 = true;
    m_vst3Error.reset();
    Q_EMIT changed();
    taskStarted();
    runInstallVST3(QPointer<SetupViewModel>(this));
}

// Needs no target, because the plug-in goes to the system's plug-in location and not into the
// chosen remote scripts folder. On success the state is read back by refreshVST3Status instead of
// being assumed.
QCoro::Task<void> SetupViewModel::runInstallVST3(QPointer<SetupViewModel> self) {
    auto core = self->m_installerCore;
    const auto bundlePath = self->m_bundlePath;
    std::optional<std::string> failure;
    try {
        co_await core->installVST3PluginSystem(bundlePath);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    if (failure) {
        self->m_vst3Error = failure;
        self->m_vst3Installed = false;
    } else {
        self->refreshVST3Status();
    }
    self->m_isInstallingVST3 = false;
    const auto outcome = failure ? ProductAnalyticsOutcome::failed : ProductAnalyticsOutcome::succeeded;
    self->track(ProductAnalyticsEvent::setupActionCompleted(ProductAnalyticsSetupAction::vst3Install, outcome));
    self->taskEnded();
}

// ----- enabling in Live -----

void SetupViewModel::enableAllInAbleton() {
    // One run serves two rows, so both are marked busy and both old outcomes cleared. Each row is
    // released on its own when its outcome arrives.
    m_isEnablingInAbleton = true;
    m_isEnablingVST3Plugins = true;
    m_enableAbletonResult.reset();
    m_enableAbletonError.reset();
    m_enableVST3PluginsResult.reset();
    m_enableVST3PluginsError.reset();
    // The flow is shared with the coroutine. Starting another run replaces this member, while the
    // earlier coroutine keeps its own flow alive until it ends.
    m_abletonFlow = std::make_shared<AutomationFlow>(AbletonAutomationSteps::makeSteps());
    Q_EMIT changed();
    taskStarted();
    runEnableAll(QPointer<SetupViewModel>(this), m_abletonFlow);
}

QCoro::Task<void> SetupViewModel::runEnableAll(QPointer<SetupViewModel> self, std::shared_ptr<AutomationFlow> flow) {
    auto runner = self->m_automationRunner;
    const auto target = self->m_selectedInstallation;
    // Called as steps report during the run, so the plug-in row can turn to done while the control
    // surface is still being set up. It holds a weak pointer, as the view model may be destroyed
    // before the runner is finished.
    AbletonAutomationRunner::OutcomeHandler onOutcome = [weak = self](const StepOutcome& outcome) {
        if (!weak) return;
        if (outcome.kind == StepOutcome::Kind::vst3Enabled) {
            weak->m_enableVST3PluginsResult = outcome.message;
            weak->m_isEnablingVST3Plugins = false;
        } else if (outcome.kind == StepOutcome::Kind::controlSurfaceEnabled) {
            weak->m_enableAbletonResult = outcome.message;
            weak->m_isEnablingInAbleton = false;
        }
        Q_EMIT weak->changed();
    };
    std::optional<std::string> failure;
    try {
        if (!target) throw InstallerError::noAbletonApplicationSelected();
        co_await runner->run(flow.get(), target, onOutcome);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    if (failure) {
        // If the plug-in step reported success before the run failed, that success stands and only
        // the Ableton setup row gets the error. Without it, both rows show the failure.
        if (!self->m_enableVST3PluginsResult) self->m_enableVST3PluginsError = failure;
        self->m_enableAbletonError = failure;
    }
    // Cleared whatever happened, because a run that fails, or ends without reporting one of the
    // two outcomes, would otherwise leave a row busy.
    self->m_isEnablingVST3Plugins = false;
    self->m_isEnablingInAbleton = false;
    self->taskEnded();
}

// The same course as enableAllInAbleton with the plug-in steps only; the control surface's result,
// error and busy flag are left untouched.
void SetupViewModel::enableVST3InAbleton() {
    m_isEnablingVST3Plugins = true;
    m_enableVST3PluginsResult.reset();
    m_enableVST3PluginsError.reset();
    m_abletonFlow = std::make_shared<AutomationFlow>(AbletonAutomationSteps::makeVST3Steps());
    Q_EMIT changed();
    taskStarted();
    runEnableVST3(QPointer<SetupViewModel>(this), m_abletonFlow);
}

QCoro::Task<void> SetupViewModel::runEnableVST3(QPointer<SetupViewModel> self, std::shared_ptr<AutomationFlow> flow) {
    auto runner = self->m_automationRunner;
    const auto target = self->m_selectedInstallation;
    AbletonAutomationRunner::OutcomeHandler onOutcome = [weak = self](const StepOutcome& outcome) {
        // Outcomes of other kinds are ignored, so this run can change nothing but the plug-in
        // settings row.
        if (!weak || outcome.kind != StepOutcome::Kind::vst3Enabled) return;
        weak->m_enableVST3PluginsResult = outcome.message;
        weak->m_isEnablingVST3Plugins = false;
        Q_EMIT weak->changed();
    };
    std::optional<std::string> failure;
    try {
        if (!target) throw InstallerError::noAbletonApplicationSelected();
        co_await runner->run(flow.get(), target, onOutcome);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    if (failure) self->m_enableVST3PluginsError = failure;
    self->m_isEnablingVST3Plugins = false;
    self->taskEnded();
}

void SetupViewModel::executeAbletonStep(const AutomationStep& step) {
    if (!m_abletonFlow) return;
    const std::string id = step.id;  // `step` may be an element of the flow it marks
    // Only a step of the shown flow can be run again.
    const auto& steps = m_abletonFlow->steps();
    if (std::none_of(steps.begin(), steps.end(), [&](const AutomationStep& s) { return s.id == id; })) return;
    // Marked before the coroutine starts, so the step shows as active at once. The rows' busy
    // flags are not raised; progress of a single step is visible in the flow only.
    m_abletonFlow->markActive(id);
    taskStarted();
    runStep(QPointer<SetupViewModel>(this), m_abletonFlow, id);
}

// Runs one step and marks it in the flow it was given, which may no longer be the one shown.
// Because the coroutine shares ownership of that flow, it can be marked even after the view model
// is gone.
QCoro::Task<void> SetupViewModel::runStep(QPointer<SetupViewModel> self, std::shared_ptr<AutomationFlow> flow,
                                          std::string id) {
    auto runner = self->m_automationRunner;
    const auto target = self->m_selectedInstallation;
    if (!target) {
        flow->markError(id, InstallerError::noAbletonApplicationSelected().what());
        self->taskEnded();
        co_return;
    }
    std::optional<StepOutcome> outcome;
    std::optional<std::string> failure;
    try {
        outcome = co_await runner->performStep(id, target);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Without a failure, performStep has returned a value, so the outcome may be dereferenced in
    // the other branch and nowhere else.
    if (failure) {
        flow->markError(id, *failure);
    } else {
        if (self && outcome->kind == StepOutcome::Kind::vst3Enabled) self->m_enableVST3PluginsResult = outcome->message;
        if (self && outcome->kind == StepOutcome::Kind::controlSurfaceEnabled)
            self->m_enableAbletonResult = outcome->message;
        flow->markCompleted(id);
    }
    if (self) self->taskEnded();
}

void SetupViewModel::refreshControlSurfaceConnection() {
    SetupHost* state = host();
    SessionViewModel* session = state ? state->sessionViewModel() : nullptr;
    // Without a session there is nothing to ask, and no task is counted.
    if (!session) return;
    taskStarted();
    runConnectionCheck(QPointer<SetupViewModel>(this), QPointer<SessionViewModel>(session));
}

QCoro::Task<void> SetupViewModel::runConnectionCheck(QPointer<SetupViewModel> self,
                                                     QPointer<SessionViewModel> session) {
    co_await session->manualRefresh();
    if (!self) co_return;
    // The session is checked again, as it may have vanished during the refresh. A live connection
    // is taken as proof that the control surface is enabled and clears an older error; a missing
    // connection proves nothing, so earlier results stay.
    if (session && session->connectionStatus() == ConnectionStatus::connected) {
        self->m_enableAbletonResult = controlSurfaceConnectedText;
        self->m_enableAbletonError.reset();
    }
    self->taskEnded();
}

}  // namespace melko
