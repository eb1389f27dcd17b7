/*
 * Wires the application's long-lived objects together and carries settings into the chat, the tool
 * registries and the DAW connections. The constructor builds the parts;
 * performLaunchSetupIfNeeded() starts them once the first run is over. A chat is built by
 * initializeEmbeddedChat(), which finds credentials at once or through a coroutine, then by
 * configureEmbeddedChat(), which swaps it in and passes the old one to retireChat(). Coroutines
 * hold AppState by QPointer and check it when they resume; credential reads and update checks also
 * carry a number, so a newer one overrides an older. Views learn of new state through changed().
 */
#include "App/AppState.h"

#include <utility>

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QtConcurrent>
#include <QCoroFuture>

#include "Agent/Analytics.h"
#include "Agent/InferenceLogger.h"
#include "Agent/Loop/EmbeddedChatClient.h"
#include "Agent/ServiceEndpoints.h"
#include "App/DAWManager.h"
#include "App/AgentChat.h"
#include "Config/GitVersion.h"
#include "Config/UserDefaults.h"
#include "MCP/StandaloneAnalyzerInput.h"
#include "Models/Chat/ChatHistoryStore.h"
#include "Models/Chat/ChatListState.h"
#include "Models/Install/ClaudeDesktopState.h"
#include "Models/Install/InstallState.h"
#include "Models/ModelCatalog.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Models/Update/UpdateChecker.h"
#include "Networking/AbletonClientEnvironment.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/Bundles.h"
#include "Platform/FileOpener.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/InstallerVolumeEjector.h"
#include "Platform/PlatformPaths.h"
#include "Platform/VolumeEjector.h"
#include "Support/Log.h"
#include "Support/TestHost.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

constexpr const char* wizardCompletedKey = "wizardCompleted";
constexpr const char* onboardingPhaseKey = "onboardingPhase";
constexpr const char* noOpenRouterKeyMessage = "No OpenRouter API key configured. Add one in Settings.";
constexpr const char* addKeyMessage = "Add an API key in Settings to enable chat.";

// Fills only what the caller left empty, so the optionals dereferenced later, such as `arguments`
// and `executablePath`, hold a value. The session and the update check are settled in the
// constructor instead, as the default session needs AppState as its parent.
AppState::Services withDefaults(AppState::Services services) {
    if (!services.accessibility) services.accessibility = makePlatformAccessibilityPermission();
    if (!services.volumeEjector) services.volumeEjector = std::make_shared<SystemVolumeEjector>();
    if (!services.fileOpener) services.fileOpener = makePlatformFileOpener();
    // Needs the QCoreApplication to exist already, as does the executable path below.
    if (!services.arguments) services.arguments = QCoreApplication::arguments();
    if (!services.executablePath) services.executablePath = QCoreApplication::applicationFilePath().toStdString();
    if (!services.makeDAWManager)
        services.makeDAWManager = [] { return DAWManager::makeDefault(abletonClientConfigFromEnvironment()); };
    if (!services.makeChat) services.makeChat = &AgentChat::make;
    if (!services.serviceBaseURL.isValid()) services.serviceBaseURL = MelkoAPI::baseURL();
    if (!services.analyzer) {
        const StandaloneAnalyzerInput::Ports ports = StandaloneAnalyzerInput::portsFromEnvironment();
        services.analyzer = AnalyzerState::Options{.udpPort = ports.udp, .brokerPort = ports.broker};
    }
    if (!services.isAbletonRunning) services.isAbletonRunning = SessionViewModel::defaultIsAbletonRunning();
    if (!services.updaterEnvironment) services.updaterEnvironment = AppUpdater::Environment::system();
    // The components the running program carries are the current ones.
    if (!services.installBundlePath) services.installBundlePath = Bundles::ownBundlePath();
    return services;
}

ProductAnalyticsScreen analyticsScreen(AppTab tab) {
    // There is no default case, so a compiler that checks enum switches can point out a tab added
    // later; the return below serves values outside the enum.
    switch (tab) {
    case AppTab::chat: return ProductAnalyticsScreen::chat;
    case AppTab::session: return ProductAnalyticsScreen::session;
    case AppTab::setup: return ProductAnalyticsScreen::setup;
    case AppTab::projectPrep: return ProductAnalyticsScreen::projectPrep;
    case AppTab::settings: return ProductAnalyticsScreen::settings;
    }
    return ProductAnalyticsScreen::chat;
}

// Only the exact text "logic" selects Logic; an empty string or "Logic" gives Ableton.
DAW dawFromSetting(const std::string& daw) {
    return daw == "logic" ? DAW::logic : DAW::ableton;
}

}  // namespace

// The returned function keeps `session` as a bare pointer, so the session must live as long as the
// function may be called. The running build is read afresh at each call.
AppState::UpdateCheck AppState::serviceUpdateCheck(QNetworkAccessManager* session, QUrl serviceBase) {
    return [session, serviceBase] {
        UpdateChecker::RunningBuild build = UpdateChecker::RunningBuild::current();
        build.serviceBase = serviceBase;
        return UpdateChecker::checkForUpdate(session, std::move(build));
    };
}

// The order of construction matters: the session comes before the settings that send through it,
// the installer core before InstallState, the history store before ChatListState, and InstallState
// before its staleness is observed.
AppState::AppState(Services services, QObject* parent)
    : QObject(parent), m_services(withDefaults(std::move(services))), m_defaults(std::make_unique<UserDefaults>()) {
    m_accessibilityGranted = m_services.accessibility->isTrusted();
    // A session handed in is not adopted; one made here is a child and goes with this object.
    m_session = m_services.session ? m_services.session : new QNetworkAccessManager(this);
    // Under a test host there is no update check unless the caller supplied one, and
    // checkForUpdate() then does nothing.
    if (!m_services.checkForUpdate && !isTestHost())
        m_services.checkForUpdate = serviceUpdateCheck(m_session, m_services.serviceBaseURL);
    m_modelSettings = std::make_unique<ModelSettings>(m_session, m_services.serviceBaseURL);
    m_claudeDesktop = std::make_unique<ClaudeDesktopState>();
    m_appUpdater = std::make_unique<AppUpdater>(*m_services.updaterEnvironment);
    // Shows a version found while an update was running, once the updater has stopped without an
    // error. After an error the version stays in m_laterUpdate until a later change arrives
    // without one.
    connect(m_appUpdater.get(), &AppUpdater::changed, this, [this] {
        if (!m_laterUpdate || m_appUpdater->isUpdating() || m_appUpdater->error()) return;
        m_availableUpdate = *std::exchange(m_laterUpdate, std::nullopt);
        Q_EMIT changed();
    });
    m_analyzer = std::make_unique<AnalyzerState>(*m_services.analyzer);
    m_dawManager = m_services.makeDAWManager();
    m_dawManager->onFirstConnection = [this](DAW daw) {
        track(ProductAnalyticsEvent::dawConnected(daw == DAW::logic ? ProductAnalyticsDAW::logic
                                                                    : ProductAnalyticsDAW::ableton));
    };
    m_installerCore = std::make_shared<MelkoInstallerCore>();
    m_chatHistoryStore = std::make_unique<ChatHistoryStore>();
    m_inferenceLogger = std::make_unique<InferenceLogger>(7);
    m_isFirstRun = !m_defaults->boolean(wizardCompletedKey);
    m_install = std::make_unique<InstallState>(m_installerCore, m_services.installBundlePath);
    m_chatList = std::make_unique<ChatListState>(*m_chatHistoryStore);
    m_defaults->remove(onboardingPhaseKey);
    m_chatList->setAppState(this);
    observeComponentStaleness();
    m_modelSettings->refreshCredentialAvailability();
    track(ProductAnalyticsEvent::appLaunched());
    ejectInstallerVolumesIfNeeded();
}

AppState::~AppState() {
    // An update ending as its updater goes tells no state that is going too.
    if (m_appUpdater) disconnect(m_appUpdater.get(), nullptr, this, nullptr);
    // The chats' registries and loops go before the objects they use.
    m_chat.reset();
    m_retiredChats.clear();
    // The view model was built on the session registry, so it goes first.
    m_sessionViewModel.reset();
    m_sessionRegistry.reset();
}

// ----- published -----

void AppState::setSelectedTab(AppTab tab) {
    if (m_selectedTab == tab) return;
    m_selectedTab = tab;
    qCInfo(lcApp, "tab %s selected", rawValue(tab).c_str());
    Q_EMIT changed();
}

QStringList AppState::takePendingALSFiles() {
    // The list is emptied before the signal, so a slot that calls back in here finds nothing and
    // emits nothing more.
    QStringList files = std::exchange(m_pendingALSFiles, {});
    if (!files.isEmpty()) Q_EMIT changed();
    return files;
}

void AppState::setShowDMGWarning(bool show) {
    if (m_showDMGWarning == show) return;
    m_showDMGWarning = show;
    Q_EMIT changed();
}

void AppState::handleALSFiles(const QStringList& paths) {
    // Adds to sets still waiting from an earlier call. The tab is assigned directly so that list
    // and tab go out in one signal, which is sent even when projectPrep was already selected.
    m_pendingALSFiles += paths;
    m_selectedTab = AppTab::projectPrep;
    qCInfo(lcApp, "%lld Live Sets waiting; tab projectPrep selected", static_cast<long long>(m_pendingALSFiles.size()));
    Q_EMIT changed();
}

// ----- construction helpers -----

void AppState::observeComponentStaleness() {
    // The signal reports only later changes; the direct call takes in the state InstallState
    // already has.
    connect(m_install.get(), &InstallState::changed, this, &AppState::applyStaleness);
    applyStaleness();
}

void AppState::applyStaleness() {
    const bool script = m_install->installedScriptNeedsUpdate();
    const bool vst3 = m_install->installedVST3NeedsUpdate();
    // Either registry may not exist yet. One built later gets the same two flags from
    // makeRegistry().
    for (ToolRegistry* registry : {m_sessionRegistry.get(), m_chat ? &m_chat->toolRegistry() : nullptr}) {
        if (!registry) continue;
        registry->context().remoteScriptOutdated = script;
        registry->context().vst3Outdated = vst3;
    }
}

void AppState::ejectInstallerVolumesIfNeeded() {
    // A test host must ask for this step explicitly, so an ordinary test run unmounts nothing.
    if (isTestHost() && !m_services.ejectUnderTests) return;
    const std::vector<std::string> volumes =
        InstallerVolumeEjector::volumesToEject(*m_services.arguments, *m_services.executablePath);
    if (volumes.empty()) return;
    auto ejector = m_services.volumeEjector;
    const double delay = m_services.ejectRetryDelaySeconds;
    ejectVolumes(QPointer<AppState>(this), volumes, ejector, delay);
}

// Everything is passed by value because the worker and this coroutine may outlive AppState; the
// worker touches none of its members.
QCoro::Task<void> AppState::ejectVolumes(QPointer<AppState> self, std::vector<std::string> volumes,
                                         std::shared_ptr<VolumeEjector> ejector, double delay) {
    // The retries sleep their thread: off the main thread.
    QFuture<std::optional<std::string>> work = QtConcurrent::run([volumes, ejector, delay] {
        // Holds the name of the last volume ejected: if "/mnt/A" goes and "/mnt/B" does not, the
        // result is "A". If none goes it stays empty, and nothing is published.
        std::optional<std::string> last;
        for (const auto& volume : volumes)
            if (InstallerVolumeEjector::ejectWithRetry(*ejector, volume, 10, delay))
                last = QFileInfo(QString::fromStdString(volume)).fileName().toStdString();
        return last;
    });
    std::optional<std::string> ejected = co_await work;
    if (!self || !ejected) co_return;
    self->m_ejectedInstallerVolumeName = std::move(ejected);
    Q_EMIT self->changed();
}

// ----- launch setup -----

void AppState::performLaunchSetupIfNeeded() {
    // During the first run this returns without setting the flag, so that completeFirstRun() can
    // call it again and have the setup done.
    if (m_hasPerformedLaunchSetup || m_isFirstRun) return;
    m_hasPerformedLaunchSetup = true;
    m_modelSettings->loadServerConfig();
    refreshModelCatalog();
    // Waits for the next turn of the event loop, so this function finishes first. With `this` as
    // context, the call is dropped if AppState is gone by then.
    QTimer::singleShot(0, this, [this] {
        initializeMCPCompanion();
        initializeEmbeddedChat();
    });
    m_install->searchForAbleton();
    checkDMGStatus();
    startAccessibilityPolling();
    checkForUpdate(UpdateCheckOrigin::launch);
    Q_EMIT changed();
}

void AppState::refreshModelCatalog() {
    m_modelSettings->refreshRemoteModelCatalog(m_services.serviceBaseURL, m_session);
}

bool AppState::logicSupportActive() const {
    return m_modelSettings->logicSupportActive();
}

// Makes a separate registry for each caller: one for the session view and one for each chat. They
// share the Ableton transport, the analyzer's stores and the platform services, but each has its
// own context, so a later change must be written to both live registries.
std::unique_ptr<ToolRegistry> AppState::makeRegistry() {
    ToolContext context;
    context.client = m_dawManager->abletonTransport();
    context.version = GitVersion::version;
    context.analyzer = {m_analyzer->spectrumBuffer(), m_analyzer->timeSeriesStore(), m_analyzer->resultCache()};
    // The registry may be asked after the analyzer has gone; the answer is then false.
    context.analyzerInputRunning = [analyzer = QPointer<AnalyzerState>(m_analyzer.get())] {
        return analyzer && analyzer->input() != AnalyzerState::Input::none;
    };
    context.remoteScriptOutdated = m_install->installedScriptNeedsUpdate();
    context.vst3Outdated = m_install->installedVST3NeedsUpdate();
    context.accessibility = m_services.accessibility;
    context.fileOpener = m_services.fileOpener;
    auto registry = std::make_unique<ToolRegistry>(std::move(context));
    registry->registerAll();
    // Without Logic support the context's Logic client is left unset. applyLogicSupportRuntime()
    // changes it later in registries already in use.
    if (logicSupportActive()) {
        registry->context().logicClient = m_dawManager->logicTransport();
        m_dawManager->ensureLogicConnected();
    }
    return registry;
}

void AppState::initializeMCPCompanion() {
    // Built once and then kept, so repeated calls do nothing.
    if (m_sessionViewModel) return;
    m_analyzer->startAnalyzer(false);
    // The view model takes a reference to this registry, so the registry has to exist before it.
    m_sessionRegistry = makeRegistry();
    m_dawManager->ensureAbletonConnected();
    DAWManager* manager = m_dawManager.get();
    QPointer<AppState> self(this);
    m_sessionViewModel = std::make_unique<SessionViewModel>(m_dawManager->abletonTransport(), *m_sessionRegistry,
                                                            m_services.isAbletonRunning, [self, manager] {
                                                                // AppState owns the manager, so the check on `self`
                                                                // covers the bare pointer too.
                                                                if (self) manager->recordAbletonConnection();
                                                            });
    m_sessionViewModel->setInstallState(m_install.get());
    connect(m_sessionViewModel.get(), &SessionViewModel::changed, this, &AppState::changed);
    // The Session tab may have been selected before there was a model to refresh.
    if (m_selectedTab == AppTab::session) m_sessionViewModel->startAutoRefresh(sessionRefreshInterval);
    Q_EMIT changed();
}

void AppState::attemptSessionConnectionIfSelected(AppTab tab) {
    if (tab != AppTab::session) return;
    const bool existed = m_sessionViewModel != nullptr;
    if (!existed) initializeMCPCompanion();
    if (!m_sessionViewModel) return;
    m_sessionViewModel->startAutoRefresh(sessionRefreshInterval);
    // Only a model that was there before gets a manual refresh, on the next turn of the event
    // loop; the QPointer covers its going away in between.
    if (existed) {
        QPointer<SessionViewModel> model(m_sessionViewModel.get());
        QTimer::singleShot(0, this, [model] {
            if (model) model->manualRefresh();
        });
    }
}

void AppState::initializeEmbeddedChat() {
    // Raising the number makes a credential read still under way stale: if build 4 is waiting,
    // this call becomes 5 and the result for 4 is dropped when it arrives.
    const std::uint64_t build = ++m_chatBuild;
    if (auto local = m_modelSettings->localChatCredentials()) {
        configureEmbeddedChat(local->baseURL, local->apiKey, build);
        return;
    }
    // The present chat, if there is one, stays in place while the credentials are read.
    publishChatState(std::nullopt, true);
    resolveChatCredentials(QPointer<AppState>(this), build);
}

// `self` is used unchecked up to the await, since the caller passes a live object. After it,
// `self` must be tested before the build number, which is read through it.
QCoro::Task<void> AppState::resolveChatCredentials(QPointer<AppState> self, std::uint64_t build) {
    // The token read runs off the main thread; the key is read before it.
    ModelSettings::CredentialSnapshot snapshot = co_await self->m_modelSettings->loadCurrentCredentialSnapshot();
    // A newer build, or the key's removal, has taken over meanwhile.
    if (!self || build != self->m_chatBuild) co_return;
    self->m_modelSettings->applyCredentialSnapshot(snapshot);
    if (auto credentials = self->m_modelSettings->chatCredentials(snapshot)) {
        self->configureEmbeddedChat(credentials->baseURL, credentials->apiKey, build);
        co_return;
    }
    // Only advanced mode with OpenRouter asks for a key in Settings; other cases without
    // credentials get the account message.
    const bool openRouter = self->m_modelSettings->advancedModeActive() &&
                            self->m_modelSettings->modelProvider() == ModelProvider::openRouter;
    self->chatUnavailable(openRouter ? noOpenRouterKeyMessage : missingAccountCredentialMessage);
}

void AppState::chatUnavailable(const std::string& error) {
    // The move empties m_chat before retireChat() runs, so agentLoop() already returns null. The
    // active conversation is cleared before the error is published, so listeners see all three
    // changes together.
    retireChat(std::move(m_chat));
    m_chatList->setActiveConversationId(std::nullopt);
    publishChatState(error, false);
}

// Completes the new chat before touching m_chat, so the old one stays usable until the exchange
// near the end.
void AppState::configureEmbeddedChat(const QUrl& baseURL, const std::string& apiKey, std::uint64_t build) {
    (void)build;
    publishChatState(std::nullopt, true);
    m_analyzer->startAnalyzer(true);
    auto registry = makeRegistry();
    m_dawManager->ensureAbletonConnected();

    const bool advanced = m_modelSettings->advancedModeActive();
    const ModelProvider provider = m_modelSettings->modelProvider();
    // Built as agent-harness builds it: LM Studio's client on a session of its own,
    // waiting for the server as long as the user has set when each request starts.
    EmbeddedChatClientOptions options;
    options.baseURL = baseURL;
    options.apiKey = apiKey;
    options.advancedModeEnabled = advanced;
    options.provider = provider;
    options.modelId = m_modelSettings->selectedModelId();
    // The client can be asked after the settings have gone; the default timeout then answers.
    options.lmStudioTimeoutSeconds = [settings = QPointer<ModelSettings>(m_modelSettings.get())] {
        return settings ? settings->lmStudioTimeout() : ModelSettings::defaultLMStudioTimeout;
    };
    std::shared_ptr<ChatAPIClient> client = makeEmbeddedChatClient(options, m_session);

    // Client and registry are handed over, but the logger is only lent, which is one reason the
    // destructor drops the chats before the members they use.
    EmbeddedChatParts parts{std::move(client), std::move(registry), m_modelSettings->selectedModelId(),
                            m_inferenceLogger.get(), m_chatList->toolCallLedger()};
    std::unique_ptr<EmbeddedChat> chat = m_services.makeChat(std::move(parts));
    chat->setModelProvider(provider);
    chat->setAdvancedMode(advanced);
    // A saved "logic" is ignored while Logic support is off, and the chat starts on Ableton.
    const DAW daw = logicSupportActive() ? dawFromSetting(m_modelSettings->defaultDAW()) : DAW::ableton;
    chat->setDefaultDAW(daw);
    chat->setChatDAW(daw);
    QPointer<AppState> self(this);
    QPointer<EmbeddedChat> weakChat(chat.get());
    // This is a stored callback, not a signal, so the disconnect in retireChat() leaves it in
    // place and a retired chat can still save its conversation. The chat is held weakly because
    // the callback is kept inside it.
    chat->setOnConversationUpdated([self, weakChat] {
        if (self && weakChat) self->m_chatList->saveConversation(weakChat->chatLoop());
    });
    chat->setOnTokenExpired([self] {
        if (self) self->initializeEmbeddedChat();
    });
    connect(chat.get(), &EmbeddedChat::changed, this, &AppState::changed);

    // Calls of the chats replaced before, still out, show running where this chat
    // opens their conversation (the ledger is shared); a message sent there waits for them.
    retireChat(std::exchange(m_chat, std::move(chat)));
    // makeRegistry() read the staleness flags before this chat was stored in m_chat. Applying them
    // again covers a change in between, which could not have reached the new registry.
    applyStaleness();
    m_chatList->setActiveConversationId(m_chat->chatLoop().conversationId());
    publishChatState(std::nullopt, false);
    m_chatList->reloadConversations();
}

// Takes ownership and ends it in one of two ways: an idle chat is deleted from the event loop, a
// busy one is parked in m_retiredChats until its task has ended. Null is accepted, for when there
// was no chat to replace.
void AppState::retireChat(std::unique_ptr<EmbeddedChat> chat) {
    if (!chat) return;
    // From here the old chat's changes no longer reach the views through changed().
    disconnect(chat.get(), nullptr, this, nullptr);
    // The turn under way is stopped and the conversation kept before the loop goes;
    // a result still to come goes to the conversation wherever it is by then.
    chat->retire();
    if (!chat->hasRunningTask()) {
        // Deletion waits for the event loop, so a chat whose own callback led here is not
        // destroyed beneath that call.
        chat.release()->deleteLater();
        return;
    }
    // A stopped turn still finishing keeps its loop alive until it has ended.
    EmbeddedChat* raw = chat.get();
    // Moving the pointer into the list does not move the chat, so `raw` stays valid for the
    // connection below.
    m_retiredChats.push_back(std::move(chat));
    connect(raw, &EmbeddedChat::changed, this, [this, raw] {
        if (raw->hasRunningTask()) return;
        auto it = std::find_if(m_retiredChats.begin(), m_retiredChats.end(),
                               [raw](const auto& retired) { return retired.get() == raw; });
        // A further change can arrive after the chat has left the list but before it is deleted;
        // it finds no entry and is ignored.
        if (it == m_retiredChats.end()) return;
        it->release()->deleteLater();
        m_retiredChats.erase(it);
    });
}

// Sets both values before the single signal, so no listener sees a new error beside an old
// progress flag.
void AppState::publishChatState(std::optional<std::string> error, bool inProgress) {
    m_chatInitError = std::move(error);
    m_chatInitInProgress = inProgress;
    Q_EMIT changed();
}

ChatLoop* AppState::agentLoop() {
    // Null while there is no chat. The pointer should not be kept, since a rebuild replaces the
    // chat behind it.
    return m_chat ? &m_chat->chatLoop() : nullptr;
}

// ----- update, disk image, Accessibility -----

void AppState::checkForUpdate(UpdateCheckOrigin origin) {
    if (!m_services.checkForUpdate) return;
    // Each check takes a new number, which makes those still running outdated.
    const std::uint64_t serial = ++m_updateChecks;
    // Only a check the user asked for shows as running; one at launch leaves the displayed phase
    // alone until it ends.
    if (origin == UpdateCheckOrigin::user) {
        m_updateCheck = {UpdateCheckState::Phase::checking, {}};
        Q_EMIT changed();
    }
    runUpdateCheck(QPointer<AppState>(this), m_services.checkForUpdate, origin, serial);
}

// `check` is copied into the coroutine, so its captures stay alive across the await whatever
// happens to the services.
QCoro::Task<void> AppState::runUpdateCheck(QPointer<AppState> self, UpdateCheck check, UpdateCheckOrigin origin,
                                           std::uint64_t serial) {
    std::optional<LatestVersionInfo> found;
    std::optional<std::string> failure;
    try {
        found = co_await check();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the check failed";
    }
    // Only the newest check may report: with 1 and 2 both out, the result of 1 is dropped
    // whichever ends first.
    if (!self || serial != self->m_updateChecks) co_return;
    // The update running shows its progress and Cancel to its end, whatever this says.
    if (self->m_appUpdater->isUpdating()) {
        self->m_laterUpdate = std::move(found);
    } else {
        self->m_availableUpdate = std::move(found);
        self->m_laterUpdate.reset();
    }
    // Only a check that answered says "up to date"; a failed one the user asked for
    // says why, one at launch leaves nothing claimed.
    if (!failure) self->m_updateCheck = {UpdateCheckState::Phase::answered, {}};
    else if (origin == UpdateCheckOrigin::user) self->m_updateCheck = {UpdateCheckState::Phase::failed, *failure};
    else self->m_updateCheck = {};
    if (failure) qCInfo(lcApp, "update check failed: %s", failure->c_str());
    Q_EMIT self->changed();
}

bool AppState::isRunningFromDMG() const {
    // The added slash makes the folder name match whole: with "/Volumes", "/Volumes/Melko/app"
    // counts and "/VolumesOld/app" does not.
    return m_services.executablePath->starts_with(PlatformPaths::current().volumes + "/");
}

void AppState::checkDMGStatus() {
    if (isRunningFromDMG()) setShowDMGWarning(true);
}

// Serves both direct callers and the polling timer. It emits only when the answer differs from the
// stored one, and a granted permission ends the polling.
bool AppState::refreshAccessibilityPermission() {
    const bool trusted = m_services.accessibility->isTrusted();
    if (trusted != m_accessibilityGranted) {
        m_accessibilityGranted = trusted;
        Q_EMIT changed();
    }
    if (!trusted) return false;
    stopAccessibilityPolling();
    return true;
}

void AppState::markAccessibilityGranted() {
    if (m_accessibilityGranted) return;
    m_accessibilityGranted = true;
    Q_EMIT changed();
}

void AppState::startAccessibilityPolling() {
    // The refresh comes first, so a permission already granted starts no timer; a timer already
    // running is kept rather than doubled.
    if (refreshAccessibilityPermission() || m_accessibilityTimer) return;
    m_accessibilityTimer = new QTimer(this);
    m_accessibilityTimer->setInterval(Clock::current().realInterval(accessibilityPollInterval));
    connect(m_accessibilityTimer, &QTimer::timeout, this, [this] { refreshAccessibilityPermission(); });
    m_accessibilityTimer->start();
}

void AppState::stopAccessibilityPolling() {
    if (!m_accessibilityTimer) return;
    m_accessibilityTimer->stop();
    // This can run inside the timer's own timeout, through refreshAccessibilityPermission(), so
    // the timer must not be deleted on the spot. Clearing the pointer lets polling start again
    // later.
    m_accessibilityTimer->deleteLater();
    m_accessibilityTimer = nullptr;
}

// ----- operations -----

void AppState::completeFirstRun() {
    m_defaults->setValue(wizardCompletedKey, true);
    // Must be cleared before performLaunchSetupIfNeeded() below, which returns at once while it is
    // set.
    m_isFirstRun = false;
    m_selectedTab = AppTab::chat;
    qCInfo(lcApp, "first run complete; tab %s selected", rawValue(m_selectedTab).c_str());
    Q_EMIT changed();
    performLaunchSetupIfNeeded();
}

// For a caller that has already put the new model into the settings; selectModel() sets and saves
// it by itself.
void AppState::applyModelChange() {
    m_modelSettings->saveAt(SettingsWriteSite::chatModelPicker);
    useSelectedModel();
}

void AppState::useSelectedModel() {
    track(ProductAnalyticsEvent::modelSelected(m_modelSettings->modelProvider() == ModelProvider::lmStudio
                                                   ? ProductAnalyticsModelClass::localCustom
                                                   : ProductAnalyticsModelClass::catalog));
    // Does the least that serves the new model: without a chat it builds one, where the client no
    // longer fits it rebuilds, and otherwise only the model id changes and the running chat stays.
    if (!m_chat) {
        initializeEmbeddedChat();
        return;
    }
    const std::string next = m_modelSettings->selectedModelId();
    if (ModelCatalog::modelChangeRequiresClientRebuild(m_modelSettings->advancedModeActive(),
                                                       m_modelSettings->modelProvider(), m_chat->model(), next)) {
        initializeEmbeddedChat();
        return;
    }
    m_chat->setModel(next);
    Q_EMIT changed();
}

// Text returned is the reason the settings refused the change; nothing returned means it was
// applied or was already in effect.
std::optional<std::string> AppState::selectModel(const std::string& id, SettingsWriteSite site) {
    if (id == m_modelSettings->selectedModelId()) return std::nullopt;
    if (auto refused = m_modelSettings->changeAndSave(site, [&] { m_modelSettings->setSelectedModelId(id); }))
        return refused;
    // Saved just now: no second write.
    useSelectedModel();
    return std::nullopt;
}

std::optional<std::string> AppState::selectProvider(ModelProvider provider) {
    if (provider == m_modelSettings->modelProvider()) return std::nullopt;
    // A refusal returns before the event and the rebuild, so the present chat carries on. Once
    // accepted, a rebuild is needed because the client is made for one provider.
    if (auto refused = m_modelSettings->changeProvider(provider)) return refused;
    track(ProductAnalyticsEvent::providerSelected(analyticsProvider(provider)));
    initializeEmbeddedChat();
    return std::nullopt;
}

std::optional<std::string> AppState::setAdvancedModeEnabled(bool enabled) {
    if (auto refused = m_modelSettings->setAdvancedModeEnabled(enabled)) return refused;
    // Reports the mode read back from the settings, not the value requested.
    track(ProductAnalyticsEvent::advancedModeToggled(m_modelSettings->advancedModeActive()));
    // Updates the registries and chat already in use; the chat built next reads the same settings
    // for itself.
    applyLogicSupportRuntime();
    initializeEmbeddedChat();
    return std::nullopt;
}

void AppState::saveOpenRouterAPIKey(const std::string& key) {
    m_modelSettings->storeOpenRouterAPIKey(key);
    initializeEmbeddedChat();
}

void AppState::removeOpenRouterAPIKey() {
    m_modelSettings->clearOpenRouterAPIKey();
    // A build still waiting for credentials must not bring the chat back.
    ++m_chatBuild;
    retireChat(std::move(m_chat));
    m_chatList->setActiveConversationId(std::nullopt);
    publishChatState(m_modelSettings->advancedModeActive() ? addKeyMessage : missingAccountCredentialMessage, false);
}

std::optional<std::string> AppState::setLogicSupportEnabled(bool enabled) {
    if (auto refused = m_modelSettings->changeAndSave(SettingsWriteSite::daw, [&] {
            m_modelSettings->setLogicSupportEnabled(enabled);
            // Done in the same save, so switching support off does not leave "logic" stored as the
            // default DAW.
            if (!enabled) m_modelSettings->setDefaultDAW("ableton");
        }))
        return refused;
    applyLogicSupportRuntime();
    return std::nullopt;
}

std::optional<std::string> AppState::setDefaultDAW(DAW daw) {
    if (auto refused = m_modelSettings->changeAndSave(SettingsWriteSite::daw,
                                                      [&] { m_modelSettings->setDefaultDAW(dawRawValue(daw)); }))
        return refused;
    // A running chat takes the new DAW at once, for its default and its current conversation,
    // without a rebuild.
    if (m_chat) {
        m_chat->setDefaultDAW(daw);
        m_chat->setChatDAW(daw);
    }
    return std::nullopt;
}

void AppState::applyLogicSupportRuntime() {
    const bool active = logicSupportActive();
    for (ToolRegistry* registry : {m_sessionRegistry.get(), m_chat ? &m_chat->toolRegistry() : nullptr}) {
        // With support off, the registries lose their Logic client before disconnectLogic() runs
        // below, so no tool context still points to the transport then.
        if (registry) registry->context().logicClient = active ? m_dawManager->logicTransport() : nullptr;
    }
    if (active) {
        m_dawManager->ensureLogicConnected();
        // Switching support on changes only the default and leaves the DAW of the open chat alone;
        // switching it off resets both to Ableton.
        if (m_chat) m_chat->setDefaultDAW(dawFromSetting(m_modelSettings->defaultDAW()));
        return;
    }
    m_dawManager->disconnectLogic();
    if (m_chat) {
        m_chat->setDefaultDAW(DAW::ableton);
        m_chat->setChatDAW(DAW::ableton);
    }
}

void AppState::trackVisibleScreenIfReady() {
    if (m_isFirstRun) return;
    // Counts a screen once until another one is shown: chat, chat, setup, chat gives three events.
    if (m_lastTrackedScreen == m_selectedTab) return;
    m_lastTrackedScreen = m_selectedTab;
    track(ProductAnalyticsEvent::screenViewed(analyticsScreen(m_selectedTab)));
}

std::vector<AppTab> AppState::visibleTabs() const {
    // No tabs are offered until the first run is complete.
    if (m_isFirstRun) return {};
    return {SidebarLayout::flatOrder.begin(), SidebarLayout::flatOrder.end()};
}

bool AppState::openAbletonProject(const std::string& path) {
    // The stored path comes from outside: only an existing Live Set is handed on,
    // never an executable the default handler would run.
    const QFileInfo info(QString::fromStdString(path));
    // The suffix is what follows the last dot, so "Song.ALS" passes and "Song.als.exe" is refused;
    // a folder named "Song.als" fails isFile().
    if (path.empty() || info.suffix().toLower() != QLatin1String("als") || !info.isFile()) return false;
    std::string error;
    return m_services.fileOpener->open(info.absoluteFilePath().toStdString(), &error);
}

void AppState::track(const ProductAnalyticsEvent& event) {
    // The std::string gives %s a terminated copy that lasts until the log call has finished.
    qCDebug(lcApp, "usage event %s", std::string(event.wireName()).c_str());
    Analytics::shared().track(event);
}

}  // namespace melko
