#pragma once
// The installation status the interface watches: the installations found, whether
// the remote script and the VST3 are installed or stale, the update and restart
// banners and the last error. Main thread; one changed() per update.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QCoroTask>

#include "Platform/Install/InstallerRecords.h"

namespace melko {

class MelkoInstallerCore;

class InstallState : public QObject {
    Q_OBJECT

public:
    // `bundlePath` is the application bundle whose components count as current
    // (the running program's own by default).
    explicit InstallState(std::shared_ptr<MelkoInstallerCore> installerCore, QObject* parent = nullptr);
    InstallState(std::shared_ptr<MelkoInstallerCore> installerCore, std::optional<std::string> bundlePath,
                 QObject* parent = nullptr);

    const std::vector<AbletonInstallation>& abletonInstallations() const { return m_abletonInstallations; }
    const std::vector<std::string>& existingQuorvixPaths() const { return m_existingQuorvixPaths; }
    bool isSearching() const { return m_isSearching; }
    bool installationComplete() const { return m_installationComplete; }
    bool installedScriptNeedsUpdate() const { return m_installedScriptNeedsUpdate; }
    bool showRestartAbletonBanner() const { return m_showRestartAbletonBanner; }
    bool installedVST3NeedsUpdate() const { return m_installedVST3NeedsUpdate; }
    bool showComponentUpdateBanner() const { return m_showComponentUpdateBanner; }
    const std::optional<std::string>& deployErrorMessage() const { return m_deployErrorMessage; }
    bool isDeploying() const { return m_isDeploying; }
    const std::shared_ptr<MelkoInstallerCore>& installerCore() const { return m_installerCore; }

    // Stores a scan made elsewhere (the Setup tab), its progress and what the
    // Setup tab's own status reads found. Each emits changed() when it changes something.
    void setAbletonInstallations(std::vector<AbletonInstallation> installations);
    void setExistingQuorvixPaths(std::vector<std::string> paths);
    void setSearching(bool searching);
    void setInstallationComplete(bool complete);
    void setInstalledScriptNeedsUpdate(bool needsUpdate);
    void setInstalledVST3NeedsUpdate(bool needsUpdate);
    void setShowRestartAbletonBanner(bool show);

    // Runs discovery off the main thread, then publishes and re-checks.
    void searchForAbleton();

    std::optional<AbletonInstallation> selectedAbletonInstallation() const;
    std::vector<AbletonInstallation> componentInstallationsForUpdate() const;
    std::vector<AbletonInstallation> componentInstallationsForDeployment() const;
    static std::vector<AbletonInstallation> componentInstallations(
        const std::vector<AbletonInstallation>& available,
        const std::optional<std::string>& preferredRemoteScriptsPath);
    static std::vector<AbletonInstallation> componentInstallationsForDeployment(
        const std::vector<AbletonInstallation>& available, const std::optional<std::string>& preferredRemoteScriptsPath,
        const std::optional<std::string>& selectedApplicationPath);

    void checkInstallationStatus();
    void refreshComponentUpdateBannerVisibility();
    std::optional<std::string> componentUpdateBannerSignature() const;
    static std::optional<std::string> componentUpdateBannerSignature(
        bool remoteScriptNeedsUpdate, const std::optional<std::string>& scriptBundledVersion, bool vst3NeedsUpdate,
        const std::optional<std::string>& vst3BundledVersion);
    void dismissComponentUpdateBanner();

    // Starts the update of the stale components; a call while one runs is ignored.
    void deployStaleComponents();
    QCoro::Task<void> restartAbleton();

    static constexpr const char* dismissedSignatureKey = "dismissedComponentUpdateSignature";

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runSearch();
    QCoro::Task<void> runDeploy(std::vector<AbletonInstallation> installations, bool vst3Needed, bool scriptNeeded);

    std::shared_ptr<MelkoInstallerCore> m_installerCore;
    std::optional<std::string> m_bundlePath;
    std::vector<AbletonInstallation> m_abletonInstallations;
    std::vector<std::string> m_existingQuorvixPaths;
    bool m_isSearching = false;
    bool m_installationComplete = false;
    bool m_installedScriptNeedsUpdate = false;
    bool m_showRestartAbletonBanner = false;
    bool m_installedVST3NeedsUpdate = false;
    bool m_showComponentUpdateBanner = false;
    std::optional<std::string> m_deployErrorMessage;
    bool m_isDeploying = false;
};

}  // namespace melko
