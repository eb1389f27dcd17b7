#pragma once
// The root of the windowed application's state. Creates, in a fixed order, and
// owns the long-lived objects (model settings, the assistant application's MCP
// state, the analyzer, the DAW manager with both backends, the installer core and
// installation state, the conversation store and list, the inference log); ejects
// the installer's disk once it runs from elsewhere; once the first-run wizard is
// done, runs the launch setup (configuration, catalogue, the Session view's
// companion, the embedded chat, the Ableton search, the disk-image check, the
// Accessibility poll, the update check); and carries out what the screens ask of
// the running system. Main thread only; every change of a published field emits
// changed().

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QCoroTask>

#include "Analyzer/AnalyzerState.h"
#include "App/EmbeddedChat.h"
#include "Models/Chat/ChatLoop.h"
#include "Models/Setup/SetupHost.h"
#include "Models/Update/AppUpdater.h"
#include "Models/Update/LatestVersionInfo.h"
#include "Models/Update/UpdateCheckState.h"
#include "Models/Shell/AppTab.h"
#include "Platform/DAW.h"

class QNetworkAccessManager;
class QTimer;

namespace melko {

class AccessibilityPermission;
class ChatHistoryStore;
class ChatListState;
class ClaudeDesktopState;
class DAWManager;
class FileOpener;
class InferenceLogger;
class InstallState;
class ProductAnalyticsEvent;
class MelkoInstallerCore;
class ModelSettings;
enum class SettingsWriteSite;
class SessionViewModel;
class ToolRegistry;
class UserDefaults;
class VolumeEjector;

// What the root state takes from the platform; each has the system's default.
struct AppStateServices {
    using UpdateCheck = std::function<QCoro::Task<std::optional<LatestVersionInfo>>()>;

    std::shared_ptr<AccessibilityPermission> accessibility;
    std::shared_ptr<VolumeEjector> volumeEjector;
    std::shared_ptr<FileOpener> fileOpener;
    // The process's arguments and executable, when not the running program's.
    std::optional<QStringList> arguments;
    std::optional<std::string> executablePath;
    std::function<std::unique_ptr<DAWManager>()> makeDAWManager;
    EmbeddedChatFactory makeChat;
    // The product service's check (UpdateChecker) when none; a test run checks nothing unless given one.
    UpdateCheck checkForUpdate;
    // The self-updater's platform; the system's when none.
    std::optional<AppUpdater::Environment> updaterEnvironment;
    // The shared network session; one of the root state's own when null.
    QNetworkAccessManager* session = nullptr;
    QUrl serviceBaseURL;
    // The analyzer's ports; MELKO_ANALYZER_PORTS, else the standard ones, when none.
    std::optional<AnalyzerState::Options> analyzer;
    // Whether Live runs, for the Session view's backup poll.
    std::function<bool()> isAbletonRunning;
    // The bundle whose components count as current (the program's own when none).
    std::optional<std::string> installBundlePath;
    double ejectRetryDelaySeconds = 1.0;
    // Ejects installer volumes although the process is a test executable.
    bool ejectUnderTests = false;
};

class AppState : public QObject, public ChatListHost, public SetupHost {
    Q_OBJECT

public:
    using UpdateCheck = AppStateServices::UpdateCheck;

    using Services = AppStateServices;

    static constexpr std::chrono::seconds accessibilityPollInterval{2};
    // The product service's update check, at `serviceBase` (the services' own URL).
    static UpdateCheck serviceUpdateCheck(QNetworkAccessManager* session, QUrl serviceBase);
    static constexpr double sessionRefreshInterval = 300;

    explicit AppState(Services services = {}, QObject* parent = nullptr);
    ~AppState() override;

    // ----- published -----
    AppTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(AppTab tab);
    const QStringList& pendingALSFiles() const { return m_pendingALSFiles; }
    // The Project Prep tab takes them over.
    QStringList takePendingALSFiles();
    bool showDMGWarning() const { return m_showDMGWarning; }
    // The disk-image alert writes false back when dismissed.
    void setShowDMGWarning(bool show);
    bool accessibilityGranted() const override { return m_accessibilityGranted; }
    const std::optional<std::string>& ejectedInstallerVolumeName() const { return m_ejectedInstallerVolumeName; }
    bool isFirstRun() const { return m_isFirstRun; }
    SessionViewModel* sessionViewModel() const override { return m_sessionViewModel.get(); }
    // The embedded chat, or null while none is built.
    EmbeddedChat* embeddedChat() const { return m_chat.get(); }
    const std::optional<std::string>& chatInitError() const { return m_chatInitError; }
    bool chatInitInProgress() const { return m_chatInitInProgress; }
    const std::optional<LatestVersionInfo>& availableUpdate() const { return m_availableUpdate; }
    const UpdateCheckState& updateCheck() const { return m_updateCheck; }

    // ----- owned objects -----
    UserDefaults& defaults() const { return *m_defaults; }
    ModelSettings& modelSettings() const { return *m_modelSettings; }
    ClaudeDesktopState& claudeDesktop() const { return *m_claudeDesktop; }
    // The one self-updater, for the update banner and the About window.
    AppUpdater& appUpdater() const { return *m_appUpdater; }
    AnalyzerState& analyzer() const { return *m_analyzer; }
    DAWManager& dawManager() const { return *m_dawManager; }
    MelkoInstallerCore& installerCore() const { return *m_installerCore; }
    InstallState& install() const override { return *m_install; }
    ChatHistoryStore& chatHistoryStore() const { return *m_chatHistoryStore; }
    ChatListState& chatList() const { return *m_chatList; }
    InferenceLogger& inferenceLogger() const { return *m_inferenceLogger; }
    QNetworkAccessManager* session() const { return m_session; }

    void handleALSFiles(const QStringList& paths);

    // ----- launch setup, companion and chat -----
    void performLaunchSetupIfNeeded();
    bool hasPerformedLaunchSetup() const { return m_hasPerformedLaunchSetup; }
    void refreshModelCatalog();
    void initializeMCPCompanion();
    void attemptSessionConnectionIfSelected(AppTab tab);
    void initializeEmbeddedChat() override;
    // A failed check clears availableUpdate; one the user asked for also says why
    // (updateCheck()), one at launch says nothing. While an update downloads or
    // installs, its record stays offered and a check's answer waits for its end
    // (taken once it ends without an error, or by the next check).
    void checkForUpdate(UpdateCheckOrigin origin = UpdateCheckOrigin::user);
    void checkDMGStatus();
    bool isRunningFromDMG() const;
    bool refreshAccessibilityPermission();
    // A caller that has just learnt from the system that the process is trusted.
    void markAccessibilityGranted();
    // The platform's permission check, for the screens that ask with the system's prompt.
    AccessibilityPermission& accessibility() const { return *m_services.accessibility; }
    void startAccessibilityPolling();
    bool accessibilityPolling() const { return m_accessibilityTimer != nullptr; }

    // ----- operations of the screens -----
    void completeFirstRun();
    // Saves the settings (a refusal kept for the chat's model picker) and hands the
    // selected model to the chat.
    void applyModelChange();
    // Makes `id` the chat model: saved first, then applied; a refused save changes
    // nothing and is returned (and kept for `site`).
    std::optional<std::string> selectModel(const std::string& id, SettingsWriteSite site);
    // The provider picker: the provider and the model kept among its offer saved in one
    // write, then the chat built anew; a refused save changes nothing and is returned.
    std::optional<std::string> selectProvider(ModelProvider provider);
    // Applied to the running chat and the DAWs once saved; a refused save changes
    // nothing and is returned.
    std::optional<std::string> setAdvancedModeEnabled(bool enabled);
    void saveOpenRouterAPIKey(const std::string& key);
    void removeOpenRouterAPIKey();
    // Saved first (one write), then applied to the DAWs and the chat; a refused save
    // changes nothing and is returned (and kept for the DAW section).
    std::optional<std::string> setLogicSupportEnabled(bool enabled);
    std::optional<std::string> setDefaultDAW(DAW daw);
    void applyLogicSupportRuntime();
    void trackVisibleScreenIfReady();
    std::vector<AppTab> visibleTabs() const;
    // Opens an existing Live Set in the application the system associates with it;
    // false for anything else (no file, not ".als", not a regular file).
    bool openAbletonProject(const std::string& path);

    // ----- the conversation list's view of the root state -----
    ChatLoop* agentLoop() override;
    void selectChatTab() override { setSelectedTab(AppTab::chat); }

    // The message for a missing account credential of the hosted service.
    static constexpr const char* missingAccountCredentialMessage =
        "Melko could not find your account credential. Sign in again to enable chat.";

Q_SIGNALS:
    void changed();

private:
    // The selected model, already saved, handed to the chat (rebuilt when it must be).
    void useSelectedModel();
    void observeComponentStaleness();
    void applyStaleness();
    void ejectInstallerVolumesIfNeeded();
    static QCoro::Task<void> ejectVolumes(QPointer<AppState> self, std::vector<std::string> volumes,
                                          std::shared_ptr<VolumeEjector> ejector, double delay);
    std::unique_ptr<ToolRegistry> makeRegistry();
    void configureEmbeddedChat(const QUrl& baseURL, const std::string& apiKey, std::uint64_t build);
    static QCoro::Task<void> resolveChatCredentials(QPointer<AppState> self, std::uint64_t build);
    static QCoro::Task<void> runUpdateCheck(QPointer<AppState> self, UpdateCheck check, UpdateCheckOrigin origin,
                                            std::uint64_t serial);
    void chatUnavailable(const std::string& error);
    // The loop being replaced stops its turn and keeps its conversation first.
    void retireChat(std::unique_ptr<EmbeddedChat> chat);
    void publishChatState(std::optional<std::string> error, bool inProgress);
    void stopAccessibilityPolling();
    bool logicSupportActive() const;
    void track(const ProductAnalyticsEvent& event);

    Services m_services;
    std::unique_ptr<UserDefaults> m_defaults;
    AppTab m_selectedTab = AppTab::chat;
    QStringList m_pendingALSFiles;
    bool m_showDMGWarning = false;
    bool m_accessibilityGranted = false;
    std::optional<std::string> m_ejectedInstallerVolumeName;
    bool m_isFirstRun = true;
    std::unique_ptr<ToolRegistry> m_sessionRegistry;
    std::unique_ptr<SessionViewModel> m_sessionViewModel;
    std::unique_ptr<EmbeddedChat> m_chat;
    std::vector<std::unique_ptr<EmbeddedChat>> m_retiredChats;
    std::optional<std::string> m_chatInitError;
    bool m_chatInitInProgress = false;
    // Grows with every initializeEmbeddedChat(): only the newest build publishes.
    std::uint64_t m_chatBuild = 0;
    QNetworkAccessManager* m_session = nullptr;
    std::unique_ptr<ModelSettings> m_modelSettings;
    std::unique_ptr<ClaudeDesktopState> m_claudeDesktop;
    std::unique_ptr<AppUpdater> m_appUpdater;
    std::optional<LatestVersionInfo> m_availableUpdate;
    // A check's answer that came while an update ran.
    std::optional<std::optional<LatestVersionInfo>> m_laterUpdate;
    UpdateCheckState m_updateCheck;
    // Grows with every check: only the newest one's end is published.
    std::uint64_t m_updateChecks = 0;
    std::unique_ptr<AnalyzerState> m_analyzer;
    std::unique_ptr<DAWManager> m_dawManager;
    std::shared_ptr<MelkoInstallerCore> m_installerCore;
    std::unique_ptr<ChatHistoryStore> m_chatHistoryStore;
    std::unique_ptr<InferenceLogger> m_inferenceLogger;
    std::unique_ptr<InstallState> m_install;
    std::unique_ptr<ChatListState> m_chatList;
    QTimer* m_accessibilityTimer = nullptr;
    bool m_hasPerformedLaunchSetup = false;
    std::optional<AppTab> m_lastTrackedScreen;
};

}  // namespace melko
