// The root state against fake-live, with the chat's providers pointed at
// fake-provider, an in-memory keychain and the Logic surface on the in-memory MIDI
// loopback: the first run and the one launch setup, chat builds and rebuilds,
// Logic switching, the staleness observer, the Accessibility poll, the disk image
// and the opened Live Sets.

#include <memory>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>

#include "Agent/Analytics.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "App/AppState.h"
#include "App/DAWManager.h"
#include "App/AgentChat.h"
#include "Config/MelkoConfigStore.h"
#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "FakeProvider.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/LoopbackMidiPort.h"
#include "Models/Chat/ChatListState.h"
#include "Models/Install/InstallState.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Networking/AbletonClient.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/FileOpener.h"
#include "Platform/PlatformPaths.h"
#include "Platform/VolumeEjector.h"
#include "Support/Clock.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"
#include "fakes/MemoryKeychain.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

class CountingEjector : public VolumeEjector {
public:
    std::atomic<int> attempts{0};
    bool succeeds = true;
    bool unmountAndEject(const std::string&) override {
        ++attempts;
        return succeeds;
    }
};

struct AppFixture : ::testing::Test {
    fakelive::FakeLive live;
    fake::FakeProvider provider;
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<ScriptedAccessibilityPermission> accessibility =
        std::make_shared<ScriptedAccessibilityPermission>(true);
    std::shared_ptr<ScriptedFileOpener> opener = std::make_shared<ScriptedFileOpener>();
    std::shared_ptr<LoopbackMidiPort> surfaceEnd, logicEnd;
    std::string executable = "/opt/melko/Melko.app/Contents/MacOS/Melko";
    std::unique_ptr<AppState> state;

    void SetUp() override {
        ASSERT_TRUE(live.listen(0));
        ASSERT_GT(provider.start(), 0);
        KeychainStore::setBackend(keychain);
        KeychainStore::resetTokenCache();
        std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair();
    }
    void TearDown() override {
        state.reset();
        provider.stop();
        // A credential read still under way would answer the next test from this keychain.
        KeychainStore::waitingPool().waitForDone();
        KeychainStore::setBackend(nullptr);
        KeychainStore::resetTokenCache();
    }

    AppState::Services services() {
        AppState::Services s;
        s.accessibility = accessibility;
        s.fileOpener = opener;
        s.arguments = QStringList{QStringLiteral("Melko")};
        s.executablePath = executable;
        s.serviceBaseURL = QUrl(QString::fromStdString(provider.baseUrl()));
        s.isAbletonRunning = [] { return true; };
        s.analyzer = AnalyzerState::Options{.udpPort = test::freeUdpPort(), .brokerPort = test::freeTcpPort()};
        const int port = live.port();
        auto surface = surfaceEnd;
        s.makeDAWManager = [port, surface] {
            AbletonClientConfig config;
            config.ports = {port};
            config.warmBrowserCache = false;
            auto logic = std::make_shared<LogicTransport>(std::make_shared<LogicMCUClient>(surface));
            return std::make_unique<DAWManager>(
                std::make_unique<AbletonBackend>(std::make_shared<AbletonClient>(config)),
                std::make_unique<LogicBackend>(logic));
        };
        return s;
    }
    void make() { state = std::make_unique<AppState>(services()); }
    void finishWizard() {
        make();
        state->completeFirstRun();
    }
    // Advanced mode with a provider whose requests go to fake-provider.
    void useProvider(ModelProvider which, const std::string& model) {
        UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
        MelkoConfigStore::update([&](Json& config) {
            config["model_provider"] = rawValue(which);
            config["selected_model_id"] = model;
            config["lm_studio_base_url"] = provider.baseUrl();
        });
    }
    AgentChat* chat() const { return dynamic_cast<AgentChat*>(state->embeddedChat()); }
    bool settled() const { return !state->chatInitInProgress(); }
};

TEST_F(AppFixture, TheFirstRunHoldsTheLaunchSetupUntilTheWizardEnds) {
    UserDefaults().setValue("onboardingPhase", 3);
    make();
    EXPECT_TRUE(state->isFirstRun());
    EXPECT_TRUE(state->visibleTabs().empty());
    EXPECT_FALSE(UserDefaults().value("onboardingPhase").isValid());
    state->performLaunchSetupIfNeeded();
    EXPECT_FALSE(state->hasPerformedLaunchSetup());

    state->setSelectedTab(AppTab::settings);
    state->completeFirstRun();
    EXPECT_FALSE(state->isFirstRun());
    EXPECT_EQ(state->selectedTab(), AppTab::chat);
    EXPECT_TRUE(state->hasPerformedLaunchSetup());
    EXPECT_TRUE(UserDefaults().boolean("wizardCompleted"));
    // The companion connects to fake-live and reads the set.
    ASSERT_TRUE(test::waitUntil([&] {
        return state->sessionViewModel() &&
               state->sessionViewModel()->connectionStatus() == ConnectionStatus::connected &&
               state->sessionViewModel()->tracks().size() == 6u;
    }));
    EXPECT_TRUE(state->dawManager().didTrackAbletonConnection());
    // Counted from here: the suite's other programs may reach this port while it is
    // new to this test (one whose own stand-in Live had it before).
    const int reached = live.totalConnections();
    SessionViewModel* companion = state->sessionViewModel();
    state->completeFirstRun();  // only selects the chat tab again
    state->performLaunchSetupIfNeeded();
    test::spin(50ms);
    EXPECT_EQ(state->sessionViewModel(), companion);
    EXPECT_EQ(live.totalConnections(), reached);

    // The next start skips the wizard; a stored value of the wrong kind does not.
    state.reset();
    make();
    EXPECT_FALSE(state->isFirstRun());
    state.reset();
    UserDefaults().setValue("wizardCompleted", QStringLiteral("banana"));
    make();
    EXPECT_TRUE(state->isFirstRun());
}

TEST_F(AppFixture, SelectingTheSessionTabBuildsTheCompanionOnceAndThenRefreshes) {
    make();
    state->attemptSessionConnectionIfSelected(AppTab::chat);
    EXPECT_EQ(state->sessionViewModel(), nullptr);
    state->setSelectedTab(AppTab::session);
    state->attemptSessionConnectionIfSelected(AppTab::session);
    ASSERT_NE(state->sessionViewModel(), nullptr);
    EXPECT_TRUE(state->sessionViewModel()->autoRefreshRunning());
    ASSERT_TRUE(test::waitUntil([&] { return state->sessionViewModel()->tracks().size() == 6u; }));
    live.clearReceived();
    state->attemptSessionConnectionIfSelected(AppTab::session);
    EXPECT_TRUE(test::waitUntil([&] { return live.receivedCount("get_session_info") == 1; }));
}

TEST_F(AppFixture, LMStudioBuildsAtOnceWithoutTheKeychain) {
    useProvider(ModelProvider::lmStudio, "qwen3-8b");
    make();
    state->modelSettings().loadServerConfig();
    // The credential check the constructor starts has read the keychain first.
    ASSERT_TRUE(test::waitUntil([&] { return keychain->copies > 0; })) << "the launch's credential check";
    const int readsBefore = keychain->copies;
    state->initializeEmbeddedChat();
    ASSERT_NE(chat(), nullptr);
    EXPECT_FALSE(state->chatInitInProgress());
    test::spin(100ms);
    EXPECT_EQ(keychain->copies, readsBefore);
    EXPECT_NE(dynamic_cast<OpenAIChatClient*>(chat()->client().get()), nullptr);
    EXPECT_EQ(state->chatList().activeConversationId(), chat()->chatLoop().conversationId());
    // Logic support is off: the chat works on Live whatever the default says.
    EXPECT_EQ(chat()->defaultDAW(), DAW::ableton);
}

// The LM Studio time-out from Settings is the one the chat's requests wait for: a
// server that takes the request and never answers is given up at 5 s and at 90 s
// (program time, 30 times faster), with the time-out's text.
TEST_F(AppFixture, TheLMStudioChatWaitsAsLongAsSettingsSay) {
    ScopedClock clock(std::make_shared<ScaledClock>(30.0));
    fake::ScriptedReply silent;
    silent.headDelayMs = 10 * 60 * 1000;
    provider.script("silent", silent);
    UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    make();
    for (const int seconds : {5, 90}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(MelkoConfigStore::update([&](Json& config) {
            config["model_provider"] = rawValue(ModelProvider::lmStudio);
            config["selected_model_id"] = "qwen3-8b";
            config["lm_studio_base_url"] = provider.baseUrl("silent");
            config["lm_studio_timeout"] = seconds;
        }));
        state->modelSettings().loadServerConfig();
        ASSERT_EQ(state->modelSettings().lmStudioTimeout(), seconds);
        state->initializeEmbeddedChat();
        ASSERT_NE(chat(), nullptr);
        AgentLoop& loop = chat()->agentLoop();
        const auto started = Clock::current().now();
        loop.sendMessage("Make the kick louder");
        ASSERT_TRUE(test::waitUntil([&] { return !loop.isProcessing(); }, 30s)) << "waited for the time-out";
        const double waited = Clock::current().secondsSince(started);
        EXPECT_GE(waited, seconds * 0.9);
        EXPECT_LT(waited, seconds + 45);
        const std::string said = loop.errorMessage().value_or("");
        EXPECT_TRUE(said.starts_with("Request to your local LLM at ")) << said;
        EXPECT_NE(said.find(" timed out. "), std::string::npos) << said;
    }
}

TEST_F(AppFixture, OpenRouterChatFollowsTheKeyAndTheModelsWireFormat) {
    useProvider(ModelProvider::openRouter, "openai/gpt-4o");
    finishWizard();
    ASSERT_TRUE(test::waitUntil([&] { return state->chatInitError().has_value(); }));
    EXPECT_EQ(*state->chatInitError(), "No OpenRouter API key configured. Add one in Settings.");
    EXPECT_EQ(state->embeddedChat(), nullptr);

    // The catalogue's check of the selected model is over before the model is chosen.
    ASSERT_TRUE(test::waitUntil(
        [&] { return state->modelSettings().remoteModelCatalog() || state->modelSettings().modelCatalogLoadError(); }));
    state->modelSettings().setSelectedModelId("openai/gpt-4o");
    state->saveOpenRouterAPIKey("sk-or-v1-0123456789abcdef0123456789");
    ASSERT_TRUE(test::waitUntil([&] { return chat() && settled(); }));
    EXPECT_NE(dynamic_cast<OpenAIChatClient*>(chat()->client().get()), nullptr);
    ToolRegistry* sessionRegistry = &state->sessionViewModel()->toolRegistry();
    EXPECT_NE(&chat()->toolRegistry(), sessionRegistry);

    struct Step {
        const char* model;
        bool rebuilds;
        bool anthropic;
    };
    const Step steps[] = {
        {"anthropic/claude-sonnet-4.5", true, true},
        {"anthropic/claude-opus-4", false, true},
        {"claude-3-haiku", false, true},
        {"meta/llama-3", true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.model);
        EmbeddedChat* before = state->embeddedChat();
        state->modelSettings().setSelectedModelId(step.model);
        state->applyModelChange();
        ASSERT_TRUE(test::waitUntil([&] { return chat() && settled(); }));
        EXPECT_EQ(state->embeddedChat() != before, step.rebuilds);
        EXPECT_EQ(chat()->model(), step.model);
        EXPECT_EQ(dynamic_cast<OpenRouterClient*>(chat()->client().get()) != nullptr, step.anthropic);
    }
    EXPECT_EQ(&state->sessionViewModel()->toolRegistry(), sessionRegistry);  // never replaced

    state->removeOpenRouterAPIKey();
    EXPECT_EQ(state->embeddedChat(), nullptr);
    EXPECT_FALSE(state->chatList().activeConversationId());
    EXPECT_EQ(*state->chatInitError(), "Add an API key in Settings to enable chat.");
}

TEST_F(AppFixture, HostedServiceNeedsTheAccountToken) {
    // The constructor's credential check reads (and caches) the token and publishes
    // what it found first: its answer must not land after the token below is stored.
    // The read is held until the spy listens, or a fast read publishes before it.
    keychain->hold();
    make();
    QSignalSpy published(&state->modelSettings(), &ModelSettings::changed);
    keychain->release();
    ASSERT_TRUE(test::waitUntil([&] { return published.count() > 0; })) << "the launch's credential check";
    bool wasInProgress = false;
    QObject::connect(state.get(), &AppState::changed, [&] { wasInProgress |= state->chatInitInProgress(); });
    state->initializeEmbeddedChat();
    ASSERT_TRUE(test::waitUntil([&] { return settled() && state->chatInitError(); }));
    EXPECT_TRUE(wasInProgress);
    EXPECT_EQ(*state->chatInitError(), AppState::missingAccountCredentialMessage);

    keychain->setToken("account-token");
    KeychainStore::resetTokenCache();
    state->initializeEmbeddedChat();
    ASSERT_TRUE(test::waitUntil([&] { return chat() && settled(); }));
    EXPECT_NE(dynamic_cast<OpenRouterClient*>(chat()->client().get()), nullptr);
    EXPECT_TRUE(state->modelSettings().proxyTokenConfigured());
    // The provider picker: choosing the provider in use changes nothing; another one
    // is saved and the chat built anew.
    EmbeddedChat* before = state->embeddedChat();
    EXPECT_EQ(state->selectProvider(state->modelSettings().modelProvider()), std::nullopt);
    EXPECT_EQ(state->embeddedChat(), before);
    EXPECT_EQ(state->selectProvider(ModelProvider::openRouter), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return chat() && settled() && state->embeddedChat() != before; }))
        << "waited for the chat built for the chosen provider";
    EXPECT_EQ(MelkoConfigStore::load().value("model_provider", std::string()), "openRouter");
}

TEST_F(AppFixture, OnlyTheLatestChatBuildPublishes) {
    keychain->setToken("account-token");
    keychain->delayMs = 400;
    make();
    state->initializeEmbeddedChat();  // hosted: waits for the slow keychain
    useProvider(ModelProvider::lmStudio, "qwen3-8b");
    state->modelSettings().loadServerConfig();
    state->setAdvancedModeEnabled(true);  // rebuilds at once, on LM Studio
    ASSERT_NE(chat(), nullptr);
    EmbeddedChat* local = state->embeddedChat();
    test::spin(700ms);
    EXPECT_EQ(state->embeddedChat(), local);
    EXPECT_NE(dynamic_cast<OpenAIChatClient*>(chat()->client().get()), nullptr);
    EXPECT_FALSE(state->chatInitInProgress());
}

// A chat whose turn is still running when it is replaced.
class BusyChat : public AgentChat {
public:
    using AgentChat::AgentChat;
    bool running = true;
    int cancels = 0;
    bool* destroyed = nullptr;
    ~BusyChat() override {
        if (destroyed) *destroyed = true;
    }
    bool hasRunningTask() const override { return running; }
    void cancel() override { ++cancels; }
    // Its retirement stops the turn it fakes.
    void retire() override { cancel(); }
};

TEST_F(AppFixture, AReplacedChatStopsItsTurnAndLivesUntilTheTurnHasEnded) {
    useProvider(ModelProvider::lmStudio, "qwen3-8b");
    AppState::Services s = services();
    std::vector<BusyChat*> made;
    s.makeChat = [&](EmbeddedChatParts parts) {
        auto chat = std::make_unique<BusyChat>(std::move(parts));
        made.push_back(chat.get());
        return chat;
    };
    state = std::make_unique<AppState>(s);
    state->modelSettings().loadServerConfig();
    state->initializeEmbeddedChat();
    ASSERT_EQ(made.size(), 1u);
    BusyChat* first = made[0];
    bool firstGone = false;
    first->destroyed = &firstGone;
    state->initializeEmbeddedChat();  // the rebuild replaces the busy loop
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(state->embeddedChat(), made[1]);
    EXPECT_EQ(first->cancels, 1);
    test::spin(50ms);
    EXPECT_FALSE(firstGone);  // its stopped turn still runs on it
    first->running = false;
    Q_EMIT first->changed();
    // Released with deleteLater(), which the application's event loop carries out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstGone);
    made[1]->running = false;
}

// A settings change while a tool runs builds the chat anew, and the old loop's
// stopped tool still runs on in Live. The conversation opened in the new chat shows
// the call running, a message sent there waits for it, and Live's real answer then
// lands beside its call, in the chat and in the file, and goes to the model with the
// message; the call the reply did not make is answered as cut short by the restart.
// The old chat is let go once its tool has ended. Whether the new chat comes at once
// (a key saved) or after a while without one (the hosted service chosen, which has no
// account here, then LM Studio again).
TEST_F(AppFixture, ASettingsChangeWhileAToolRunsKeepsTheToolsResultWithItsConversation) {
    using Role = ChatMessage::Role;
    using Status = ChatMessage::ToolCallStatus;
    const struct {
        const char* name;
        std::function<void(AppFixture&)> change;
    } cases[] = {
        {"an OpenRouter key saved",
         [](AppFixture& f) { f.state->saveOpenRouterAPIKey("sk-or-v1-0123456789abcdef0123456789"); }},
        {"the hosted service chosen, then LM Studio again",
         [](AppFixture& f) {
             ASSERT_EQ(f.state->selectProvider(ModelProvider::dezeda), std::nullopt);
             ASSERT_TRUE(test::waitUntil([&] { return f.settled() && f.state->chatInitError(); }))
                 << "waited for the hosted chat's check";
             EXPECT_EQ(f.state->embeddedChat(), nullptr);
             ASSERT_EQ(f.state->selectProvider(ModelProvider::lmStudio), std::nullopt);
         }},
    };
    Json info = Json::object();
    info["tool_use"] = {{"id", "t1"}, {"name", "get_track_info"}, {"input", {{"track_index", 1}}}};
    Json session = Json::object();
    session["tool_use"] = {{"id", "t2"}, {"name", "get_session_info"}, {"input", Json::object()}};
    Json calls = Json::object();
    calls["reply"] = {{"blocks", Json::array({info, session})}, {"stop_reason", "tool_use"}};
    Json answer = Json::object();
    answer["match"] = {{"text", "go on"}};
    answer["reply"] = {{"blocks", Json::array({Json{{"text", "Drums checked."}}})}, {"stop_reason", "end_turn"}};
    const auto statusOf = [](const ChatMessages& messages) {
        for (const ChatMessage& m : messages)
            if (m.role == Role::toolUse && m.toolCallID == "t1") return m.toolCallStatus;
        return std::optional<Status>();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useProvider(ModelProvider::lmStudio, "qwen3-8b");
        provider.converse("default", Json::array({calls, answer}).dump());
        const std::size_t requestsBefore = provider.requests().size();
        live.clearReceived();
        live.setFault("get_track_info", fakelive::Fault{.untilReleased = true, .times = 1});
        make();
        state->modelSettings().loadServerConfig();
        state->initializeEmbeddedChat();
        ASSERT_NE(chat(), nullptr);
        AgentLoop& first = chat()->agentLoop();
        const QUuid id = first.conversationId();
        first.sendMessage("Check the drums");
        ASSERT_TRUE(test::waitUntil([&] { return live.receivedCount("get_track_info") == 1; }))
            << "waited for the tool to reach Live";
        QPointer<EmbeddedChat> retired(state->embeddedChat());

        c.change(*this);
        ASSERT_TRUE(chat());
        EXPECT_NE(chat()->chatLoop().conversationId(), id);
        ASSERT_TRUE(retired) << "its tool still runs";

        state->chatList().switchConversation(id);
        state->chatList().flush();
        AgentLoop& rebuilt = chat()->agentLoop();
        ASSERT_EQ(rebuilt.conversationId(), id);
        EXPECT_EQ(statusOf(rebuilt.chatMessages()), Status::running) << "the call is still out";
        rebuilt.sendMessage("go on");
        EXPECT_EQ(rebuilt.waitingForTool(), std::optional<std::string>("get_track_info"));
        EXPECT_EQ(provider.requests().size(), requestsBefore + 1) << "nothing goes to the model while the call is out";

        EXPECT_EQ(live.releaseHeld(), 1);
        ASSERT_TRUE(test::waitUntil([&] {
            return !rebuilt.chatMessages().empty() && rebuilt.chatMessages().back().content == "Drums checked.";
        })) << "waited for the answer";
        // The call the restart kept from being made shows what the model is told of it.
        std::vector<Role> roles;
        for (const ChatMessage& m : rebuilt.chatMessages()) roles.push_back(m.role);
        EXPECT_EQ(roles, (std::vector<Role>{Role::user, Role::toolUse, Role::toolResult, Role::toolUse,
                                            Role::toolResult, Role::user, Role::assistant}));
        EXPECT_EQ(statusOf(rebuilt.chatMessages()), Status::succeeded);
        ASSERT_EQ(rebuilt.chatMessages().size(), 7u);
        EXPECT_EQ(rebuilt.chatMessages()[3].toolCallID, std::optional<std::string>("t2"));
        EXPECT_EQ(rebuilt.chatMessages()[4].content,
                  "Not run: the chat restarted for new settings before this tool was called.");

        std::vector<Json> requests;
        const auto received = provider.requests();
        for (std::size_t i = requestsBefore; i < received.size(); ++i)
            if (received[i].path.ends_with("chat/completions")) requests.push_back(Json::parse(received[i].body));
        ASSERT_EQ(requests.size(), 2u);
        const Json& messages = requests[1].at("messages");
        // system, user, assistant (both calls), a result for each, user
        ASSERT_EQ(messages.size(), 6u) << messages.dump();
        EXPECT_EQ(messages[3].at("tool_call_id"), "t1");
        const std::string result = messages[3].at("content");
        EXPECT_NE(result.find("Drums"), std::string::npos) << result;
        EXPECT_EQ(result.rfind("ERROR", 0), std::string::npos) << result;
        EXPECT_EQ(messages[4].at("tool_call_id"), "t2");
        EXPECT_EQ(messages[4].at("content"),
                  "ERROR: Not run: the chat restarted for new settings before this tool was called.");
        EXPECT_EQ(messages[5].at("content"), "go on");

        // The file holds the result beside its call, and the answer.
        state->chatList().flush();
        const auto stored = state->chatHistoryStore().load(id);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->chatMessages.size(), 7u);
        EXPECT_EQ(stored->chatMessages[2].role, Role::toolResult);
        EXPECT_EQ(stored->chatMessages[2].toolCallID, std::optional<std::string>("t1"));
        ASSERT_EQ(stored->apiMessages.size(), 4u);
        const APIMessage answered = APIMessage::fromJson(stored->apiMessages[2]);
        ASSERT_EQ(answered.content.size(), 3u);
        const auto* kept = answered.content[0].as<ContentBlock::ToolResult>();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->content, result);
        EXPECT_EQ(answered.content[2], ContentBlock::text("go on"));

        // The old chat goes once its tool has ended.
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return retired.isNull();
        })) << "waited for the old chat to be let go";
        state.reset();
    }
}

TEST_F(AppFixture, LogicSupportReachesBothRegistriesAndTheConnection) {
    useProvider(ModelProvider::lmStudio, "qwen3-8b");
    finishWizard();
    ASSERT_TRUE(test::waitUntil([&] { return chat() && state->sessionViewModel(); }));
    state->setLogicSupportEnabled(true);
    EXPECT_EQ(chat()->defaultDAW(), DAW::ableton);  // the default is still Live
    state->setDefaultDAW(DAW::logic);
    EXPECT_TRUE(state->dawManager().didStartLogicConnect());
    EXPECT_EQ(chat()->toolRegistry().context().logicClient, state->dawManager().logicTransport());
    EXPECT_EQ(state->sessionViewModel()->toolRegistry().context().logicClient, state->dawManager().logicTransport());
    EXPECT_EQ(chat()->defaultDAW(), DAW::logic);
    // A rebuilt chat starts on the default DAW while Logic support is active.
    state->initializeEmbeddedChat();
    EXPECT_EQ(chat()->defaultDAW(), DAW::logic);
    EXPECT_EQ(chat()->toolRegistry().context().logicClient, state->dawManager().logicTransport());

    state->setLogicSupportEnabled(false);
    EXPECT_FALSE(state->dawManager().didStartLogicConnect());
    EXPECT_EQ(chat()->toolRegistry().context().logicClient, nullptr);
    EXPECT_EQ(state->sessionViewModel()->toolRegistry().context().logicClient, nullptr);
    EXPECT_EQ(chat()->defaultDAW(), DAW::ableton);
    EXPECT_EQ(MelkoConfigStore::load().value("default_daw", std::string("ableton")), "ableton");
}

// config.json's writes as the kernel reports them: the file's name made anew in its
// folder (a whole-file save puts a finished copy in place).
class ConfigWrites {
public:
    ConfigWrites() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        const QString folder = QFileInfo(MelkoConfigStore::path()).absolutePath();
        QDir().mkpath(folder);
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~ConfigWrites() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ConfigWrites(const ConfigWrites&) = delete;
    ConfigWrites& operator=(const ConfigWrites&) = delete;
    bool ok() const { return m_fd >= 0; }
    // The writes since the last call.
    int take() {
        int writes = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name) == "config.json") ++writes;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return writes;
    }

private:
    int m_fd;
};

// Each choice the Settings screen passes on is saved once: no operation writes
// config.json a second time after the change it was given was saved.
TEST_F(AppFixture, EachSettingsChoiceWritesTheConfigurationOnce) {
    useProvider(ModelProvider::lmStudio, "qwen3-8b");
    finishWizard();
    ASSERT_TRUE(test::waitUntil([&] { return chat() != nullptr; }));
    // The service's catalogue in place first: one that lands later picks no other model.
    test::run(state->modelSettings().loadRemoteModelCatalog(QUrl(QString::fromStdString(provider.baseUrl())),
                                                            state->modelSettings().session()));
    ASSERT_TRUE(state->modelSettings().remoteModelCatalog().has_value());
    ConfigWrites writes;
    ASSERT_TRUE(writes.ok());
    const struct {
        const char* what;
        std::function<std::optional<std::string>(AppState&)> choose;
    } cases[] = {
        {"Logic support on", [](AppState& s) { return s.setLogicSupportEnabled(true); }},
        {"Logic as default DAW", [](AppState& s) { return s.setDefaultDAW(DAW::logic); }},
        {"a model from the picker",
         [](AppState& s) { return s.selectModel("mistral-7b", SettingsWriteSite::lmStudio); }},
        {"OpenRouter as provider", [](AppState& s) { return s.selectProvider(ModelProvider::openRouter); }},
        {"Logic support off", [](AppState& s) { return s.setLogicSupportEnabled(false); }},
    };
    writes.take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.choose(*state), std::nullopt);
        EXPECT_EQ(writes.take(), 1);
    }
    const Json config = MelkoConfigStore::load();
    EXPECT_EQ(config.value("model_provider", std::string()), "openRouter");
    EXPECT_FALSE(config.contains("logic_support_enabled"));
    EXPECT_FALSE(config.contains("default_daw"));
    // The provider's choice kept the model among OpenRouter's offer, in the same write
    // (the default model is saved as no entry).
    EXPECT_EQ(config.value("selected_model_id", std::string(ModelSettings::defaultModelId)),
              state->modelSettings().selectedModelId());
    EXPECT_NE(state->modelSettings().selectedModelId(), "mistral-7b");
}

TEST_F(AppFixture, TheAccessibilityPollRunsUntilGranted) {
    ScopedClock fast(std::make_shared<ScaledClock>(40));  // 2 s pass in 50 ms
    accessibility->setTrusted(false);
    make();
    EXPECT_FALSE(state->accessibilityGranted());
    state->startAccessibilityPolling();
    state->startAccessibilityPolling();
    EXPECT_TRUE(state->accessibilityPolling());
    const int before = accessibility->checks();
    EXPECT_TRUE(test::waitUntil([&] { return accessibility->checks() - before >= 2; })) << "two more checks";
    accessibility->setTrusted(true);
    ASSERT_TRUE(test::waitUntil([&] { return state->accessibilityGranted(); }));
    EXPECT_FALSE(state->accessibilityPolling());
    const int after = accessibility->checks();
    test::spin(200ms);
    EXPECT_EQ(accessibility->checks(), after);
    state->startAccessibilityPolling();
    EXPECT_FALSE(state->accessibilityPolling());
}

TEST_F(AppFixture, TheStalenessObserverUpdatesBothRegistries) {
    test::PlatformRoot root;
    const PlatformPaths paths = PlatformPaths::current();
    const std::string bundle = paths.home + "/build/Melko.app";
    test::writeFile(bundle + "/Contents/Resources/__init__.py", test::script("2.0"));
    test::makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
    test::makeLiveBundle(paths.applications, "Ableton Live 12 Suite.app");
    test::makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", "1.0");
    useProvider(ModelProvider::lmStudio, "qwen3-8b");
    AppState::Services s = services();
    s.installBundlePath = bundle;
    state = std::make_unique<AppState>(s);
    state->completeFirstRun();  // searches for Live, builds both registries
    ASSERT_TRUE(test::waitUntil(
        [&] { return chat() && state->sessionViewModel() && state->install().installedVST3NeedsUpdate(); }, 30s));
    EXPECT_TRUE(state->sessionViewModel()->toolRegistry().context().vst3Outdated);
    EXPECT_TRUE(chat()->toolRegistry().context().vst3Outdated);
    EXPECT_FALSE(chat()->toolRegistry().context().remoteScriptOutdated);
}

TEST_F(AppFixture, OpenedLiveSetsWaitForProjectPrepAndOnlyLiveSetsOpen) {
    make();
    state->handleALSFiles({QStringLiteral("/a.als")});
    state->setSelectedTab(AppTab::chat);
    state->handleALSFiles({QStringLiteral("/b.als"), QStringLiteral("/c.als")});
    EXPECT_EQ(state->pendingALSFiles(),
              (QStringList{QStringLiteral("/a.als"), QStringLiteral("/b.als"), QStringLiteral("/c.als")}));
    EXPECT_EQ(state->selectedTab(), AppTab::projectPrep);

    const QString set = test::home() + QStringLiteral("/Song.ALS");
    QFile(set).open(QIODevice::WriteOnly);
    const QString tool = test::home() + QStringLiteral("/tool.sh");
    QFile(tool).open(QIODevice::WriteOnly);
    EXPECT_TRUE(state->openAbletonProject(set.toStdString()));
    EXPECT_FALSE(state->openAbletonProject(tool.toStdString()));
    EXPECT_FALSE(state->openAbletonProject((test::home() + QStringLiteral("/Missing.als")).toStdString()));
    EXPECT_FALSE(state->openAbletonProject(test::home().toStdString() + "/dir.als"));
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{set.toStdString()}));
}

TEST_F(AppFixture, TheInstallerVolumeIsEjectedOffTheMainThread) {
    test::PlatformRoot root;
    const std::string volumes = PlatformPaths::current().volumes;
    QDir().mkpath(QString::fromStdString(volumes + "/Melko Installer/Install Melko.app"));
    QDir().mkpath(QString::fromStdString(volumes + "/Backup"));
    auto ejector = std::make_shared<CountingEjector>();
    AppState::Services s = services();
    s.volumeEjector = ejector;
    s.ejectUnderTests = true;
    s.ejectRetryDelaySeconds = 0.01;
    s.arguments = QStringList{QStringLiteral("Melko"), QStringLiteral("--eject-installer-volume"),
                              QString::fromStdString(volumes + "/Backup/../Backup")};
    state = std::make_unique<AppState>(s);
    ASSERT_TRUE(test::waitUntil([&] { return state->ejectedInstallerVolumeName().has_value(); }));
    EXPECT_EQ(*state->ejectedInstallerVolumeName(), "Melko Installer");
    EXPECT_EQ(ejector->attempts, 1);  // the backup disk is no installer volume

    // Started from a volume: nothing is ejected; the disk-image warning comes with the launch setup.
    state.reset();
    auto second = std::make_shared<CountingEjector>();
    s.volumeEjector = second;
    s.executablePath = volumes + "/Melko Installer/Melko.app/Contents/MacOS/Melko";
    state = std::make_unique<AppState>(s);
    test::spin(100ms);
    EXPECT_EQ(second->attempts, 0);
    EXPECT_FALSE(state->showDMGWarning());
    state->checkDMGStatus();
    EXPECT_TRUE(state->showDMGWarning());
}

TEST_F(AppFixture, UsageEventsAndTheUpdateCheck) {
    std::vector<std::string> events;
    Analytics::shared().setObserver([&](const ProductAnalyticsEvent& event) {
        std::string text(event.wireName());
        if (auto* screen = std::get_if<ProductAnalyticsScreen>(&event.payload()))
            text += ":" + std::string(rawValue(*screen));
        if (auto* model = std::get_if<ProductAnalyticsModelClass>(&event.payload()))
            text += ":" + std::string(rawValue(*model));
        if (auto* on = std::get_if<bool>(&event.payload())) text += *on ? ":on" : ":off";
        events.push_back(text);
    });
    struct ResetObserver {
        ~ResetObserver() { Analytics::shared().setObserver({}); }
    } resetObserver;

    // The check's answers in turn: an offer, a failure, nothing newer.
    int checks = 0;
    AppState::Services s = services();
    s.checkForUpdate = [&checks]() -> QCoro::Task<std::optional<LatestVersionInfo>> {
        const int n = ++checks;
        if (n == 2) throw std::runtime_error("offline");
        std::optional<LatestVersionInfo> found;
        if (n == 1)
            found = LatestVersionInfo{"abc1234", "v2.0.0", "https://example.invalid/u.tar", std::string(64, 'a')};
        co_return found;
    };
    UserDefaults().setValue("wizardCompleted", true);
    state = std::make_unique<AppState>(s);
    EXPECT_EQ(events, std::vector<std::string>{"app_launched"});
    EXPECT_FALSE(state->appUpdater().isUpdating());

    state->performLaunchSetupIfNeeded();
    ASSERT_TRUE(test::waitUntil([&] { return state->availableUpdate().has_value(); }));
    EXPECT_EQ(state->availableUpdate()->version, "v2.0.0");
    EXPECT_EQ(state->updateCheck().phase, UpdateCheckState::Phase::answered);
    // A failed check and one that finds nothing both clear a stale offer; only the
    // one that answered counts as up to date, the failed one (asked for) says why.
    state->checkForUpdate();
    ASSERT_TRUE(test::waitUntil([&] { return checks == 2 && !state->availableUpdate(); }));
    EXPECT_EQ(state->updateCheck(), (UpdateCheckState{UpdateCheckState::Phase::failed, "offline"}));
    state->checkForUpdate();
    ASSERT_TRUE(test::waitUntil([&] { return checks == 3; }));
    EXPECT_FALSE(state->availableUpdate());
    ASSERT_TRUE(test::waitUntil([&] { return state->updateCheck().phase == UpdateCheckState::Phase::answered; }))
        << "waited for the third check's end";

    events.clear();
    state->trackVisibleScreenIfReady();
    state->setSelectedTab(AppTab::settings);
    state->trackVisibleScreenIfReady();
    state->trackVisibleScreenIfReady();
    state->setAdvancedModeEnabled(true);
    useProvider(ModelProvider::lmStudio, "local-model");
    state->modelSettings().loadServerConfig();
    state->applyModelChange();
    EXPECT_EQ(events, (std::vector<std::string>{"screen_viewed:chat", "screen_viewed:settings",
                                                "advanced_mode_toggled:on", "model_selected:local_custom"}));
}

// The update check asks the service the root state was given, whatever service the
// environment names: a run pointed at services of its own (a benchmark, a test)
// asks no other, the product's least of all.
TEST_F(AppFixture, TheUpdateCheckAsksTheServicesGiven) {
    const QByteArray named = qgetenv("MELKO_API_BASE_URL");
    struct Restore {
        QByteArray value;
        ~Restore() {
            if (value.isEmpty()) qunsetenv("MELKO_API_BASE_URL");
            else qputenv("MELKO_API_BASE_URL", value);
        }
    } restore{named};
    // The environment's service: a port that was free a moment ago, which refuses.
    qputenv("MELKO_API_BASE_URL", "http://127.0.0.1:" + QByteArray::number(test::freeTcpPort()) + "/");
    fake::ScriptedReply record;
    record.contentType = "application/json";
    record.chunks = {R"({"sha":"04db2e6fe953","version":"v0.0.1","download_url":")" + provider.baseUrl() +
                     R"(download/installer","dmg_sha256":")" + std::string(64, 'a') + R"("})"};
    provider.serve("/v1/version/latest", record);
    QNetworkAccessManager network;
    const AppState::UpdateCheck check =
        AppState::serviceUpdateCheck(&network, QUrl(QString::fromStdString(provider.baseUrl())));
    EXPECT_NO_THROW(test::run(check())) << "the check reached a service that answered";
    const auto requests = provider.requests();
    ASSERT_FALSE(requests.empty()) << "the services given were not asked";
    EXPECT_EQ(requests.back().path, "/v1/version/latest");
}

}  // namespace
}  // namespace melko
