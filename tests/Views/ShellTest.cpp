// The main window's root view and sidebar, offscreen, over a real root state
// (fake-live on a loopback port, the chat stand-in): the wizard slot, tab changes
// and their panes, the placeholder panels' buttons, the disk-image alert, and the
// sidebar's rows, new chat, rename by keys, context menu and "More"/"Less".

#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "App/AppState.h"
#include "App/DAWManager.h"
#include "Config/MelkoConfigStore.h"
#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/LoopbackMidiPort.h"
#include "Models/Chat/ChatHistoryStore.h"
#include "Models/Chat/ChatListState.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Networking/AbletonClient.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/FileOpener.h"
#include "Platform/PlatformPaths.h"
#include "Views/Shell/MainView.h"
#include "Views/Shell/SidebarView.h"
#include "Views/Shell/UnavailablePanel.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

struct ShellFixture : ::testing::Test {
    fakelive::FakeLive live;
    std::shared_ptr<ScriptedFileOpener> opener = std::make_shared<ScriptedFileOpener>();
    std::string executable = "/opt/melko/Melko.app/Contents/MacOS/Melko";
    PaneTable panes;
    int sessionPanesBuilt = 0;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainView> view;

    void SetUp() override {
        ASSERT_TRUE(live.listen(0));
        panes.panes[AppTab::session] = [this](AppState&, QWidget* parent) {
            ++sessionPanesBuilt;
            auto* pane = new QWidget(parent);
            pane->setObjectName(QStringLiteral("SessionPane"));
            return pane;
        };
        panes.wizard = [](AppState&, QWidget* parent) {
            auto* wizard = new QWidget(parent);
            wizard->setObjectName(QStringLiteral("Wizard"));
            return wizard;
        };
    }
    void TearDown() override {
        view.reset();
        state.reset();
    }
    void make(bool wizardDone = true) {
        if (wizardDone) UserDefaults().setValue("wizardCompleted", true);
        AppState::Services s;
        s.accessibility = std::make_shared<ScriptedAccessibilityPermission>(true);
        s.fileOpener = opener;
        s.arguments = QStringList{QStringLiteral("Melko")};
        s.executablePath = executable;
        s.serviceBaseURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        s.isAbletonRunning = [] { return true; };
        s.analyzer = AnalyzerState::Options{.udpPort = test::freeUdpPort(), .brokerPort = test::freeTcpPort()};
        const int port = live.port();
        s.makeDAWManager = [port] {
            AbletonClientConfig config;
            config.ports = {port};
            config.warmBrowserCache = false;
            auto logic =
                std::make_shared<LogicTransport>(std::make_shared<LogicMCUClient>(LoopbackMidiPort::pair().first));
            return std::make_unique<DAWManager>(
                std::make_unique<AbletonBackend>(std::make_shared<AbletonClient>(config)),
                std::make_unique<LogicBackend>(logic));
        };
        state = std::make_unique<AppState>(s);
        view = std::make_unique<MainView>(*state, panes);
        view->resize(1000, 640);
        view->show();
        QCoreApplication::processEvents();
    }
    void storeConversations(int count, std::optional<std::string> projectPath = std::nullopt) {
        ChatHistoryStore store;
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < count; ++i) {
            SavedConversation saved(QUuid::createUuid(), "Take " + std::to_string(i), projectPath,
                                    now - std::chrono::minutes(i + 1), now - std::chrono::minutes(i + 1), {},
                                    std::vector<AnyJSON>{}, 0, 0, DAW::ableton);
            ASSERT_TRUE(store.save(saved));
        }
    }
    SidebarView& sidebar() { return *view->sidebar(); }
    std::vector<ConversationSummary> conversations() { return state->chatList().conversations(); }
};

TEST_F(ShellFixture, TheFirstRunShowsOnlyTheWizard) {
    make(false);
    EXPECT_TRUE(view->showsWizard());
    EXPECT_EQ(view->sidebar(), nullptr);
    EXPECT_FALSE(state->hasPerformedLaunchSetup());
    state->completeFirstRun();
    EXPECT_FALSE(view->showsWizard());
    ASSERT_NE(view->sidebar(), nullptr);
    EXPECT_TRUE(state->hasPerformedLaunchSetup());
    EXPECT_EQ(view->pane()->objectName(), QStringLiteral("ChatUnavailablePanel"));
}

TEST_F(ShellFixture, EachTabChangeBuildsItsPaneAnew) {
    make();
    EXPECT_TRUE(state->hasPerformedLaunchSetup());  // the view appeared
    ASSERT_TRUE(test::waitUntil([&] { return state->sessionViewModel(); }));

    QTest::mouseClick(sidebar().railButton(AppTab::session), Qt::LeftButton);
    EXPECT_EQ(state->selectedTab(), AppTab::session);
    EXPECT_EQ(view->pane()->objectName(), QStringLiteral("SessionPane"));
    EXPECT_TRUE(state->sessionViewModel()->autoRefreshRunning());
    QTest::mouseClick(sidebar().railButton(AppTab::setup), Qt::LeftButton);
    EXPECT_EQ(view->pane()->objectName(), QStringLiteral("EmptyPane"));  // no Setup pane yet
    QTest::mouseClick(sidebar().railButton(AppTab::session), Qt::LeftButton);
    EXPECT_EQ(sessionPanesBuilt, 2);
    QTest::mouseClick(sidebar().railButton(AppTab::session), Qt::LeftButton);  // the same tab: nothing
    EXPECT_EQ(sessionPanesBuilt, 2);
    // The sidebar's session row follows the link.
    ASSERT_TRUE(
        test::waitUntil([&] { return state->sessionViewModel()->connectionStatus() == ConnectionStatus::connected; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar().model().performanceRows.at(1).badge->label, "LOCKED");
}

TEST_F(ShellFixture, NewChatWithoutAChatOnlySelectsTheChatTab) {
    storeConversations(2);
    make();
    state->setSelectedTab(AppTab::settings);
    const auto before = conversations();
    QTest::mouseClick(sidebar().newChatButton(), Qt::LeftButton);
    EXPECT_EQ(state->selectedTab(), AppTab::chat);
    EXPECT_EQ(conversations().size(), before.size());
    EXPECT_EQ(sidebar().newChatButton()->accessibleName(), QStringLiteral("New Chat"));
}

TEST_F(ShellFixture, RenameByKeysAndItsEndings) {
    storeConversations(2);
    make();
    const QUuid first = conversations().at(0).id;
    const QUuid second = conversations().at(1).id;

    std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(first));
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Rename"), QStringLiteral("Delete")}));
    menu->actions().at(0)->trigger();
    QLineEdit* field = sidebar().renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Take 0"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Chat title"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  Kick and bass  "));
    field->clearFocus();  // losing focus neither commits nor cancels
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar().editingChatId(), first);
    QTest::keyClick(sidebar().renameField(), Qt::Key_Return);
    EXPECT_FALSE(sidebar().editingChatId());
    EXPECT_EQ(ChatHistoryStore().load(first)->title, "Kick and bass");

    sidebar().beginChatRename(second);
    QTest::keyClicks(sidebar().renameField(), QStringLiteral("zzz"));
    QTest::keyClick(sidebar().renameField(), Qt::Key_Escape);
    EXPECT_FALSE(sidebar().editingChatId());
    EXPECT_EQ(ChatHistoryStore().load(second)->title, "Take 1");

    // Spaces only: editing ends, the title stays.
    sidebar().beginChatRename(second);
    sidebar().renameField()->setText(QStringLiteral("   "));
    QTest::keyClick(sidebar().renameField(), Qt::Key_Return);
    EXPECT_EQ(ChatHistoryStore().load(second)->title, "Take 1");
}

TEST_F(ShellFixture, ContextMenuOpensOnlyLiveSetsAndDeletesAtOnce) {
    const QString set = test::home() + QStringLiteral("/Song.als");
    QFile(set).open(QIODevice::WriteOnly);
    storeConversations(1, set.toStdString());
    make();
    const QUuid id = conversations().at(0).id;
    std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(id));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Open in Ableton"));
    menu->actions().at(0)->trigger();
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{set.toStdString()}));
    menu->actions().at(2)->trigger();
    EXPECT_TRUE(conversations().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar().chatRowButton(id), nullptr);
}

TEST_F(ShellFixture, MoreAndLessAndOpeningARow) {
    storeConversations(7);
    make();
    state->setSelectedTab(AppTab::settings);
    auto shownRows = [&] {
        int rows = 0;
        for (const auto& summary : conversations()) rows += sidebar().chatRowButton(summary.id) != nullptr;
        return rows;
    };
    EXPECT_EQ(shownRows(), 5);
    ASSERT_NE(sidebar().toggleButton(), nullptr);
    EXPECT_EQ(sidebar().toggleButton()->text(), QStringLiteral("More"));
    QTest::mouseClick(sidebar().toggleButton(), Qt::LeftButton);
    EXPECT_EQ(shownRows(), 7);
    EXPECT_EQ(sidebar().toggleButton()->text(), QStringLiteral("Less"));

    // A row whose file is gone still selects the chat tab.
    const QUuid id = conversations().back().id;
    QFile::remove(state->chatHistoryStore().conversationPath(id));
    QTest::mouseClick(sidebar().chatRowButton(id), Qt::LeftButton);
    EXPECT_EQ(state->selectedTab(), AppTab::chat);
}

TEST_F(ShellFixture, PlaceholderPanelsLeadOut) {
    UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    MelkoConfigStore::update([](Json& config) { config["model_provider"] = "openRouter"; });
    make();
    ASSERT_TRUE(test::waitUntil([&] { return state->chatInitError().has_value(); }));
    QCoreApplication::processEvents();
    auto* chatPanel = qobject_cast<UnavailablePanel*>(view->pane());
    ASSERT_NE(chatPanel, nullptr);
    EXPECT_EQ(chatPanel->model().badge, "Setup Needed");
    EXPECT_EQ(chatPanel->model().subtitle, "No OpenRouter API key configured. Add one in Settings.");
    QAbstractButton* settings = chatPanel->button(QStringLiteral("Open Settings"));
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(state->selectedTab(), AppTab::settings);

    // The session placeholder, on a root state whose companion is not built yet.
    UserDefaults().setValue("wizardCompleted", false);
    AppState fresh;
    UnavailablePanel session(fresh, UnavailablePanel::Kind::session);
    QTest::mouseClick(session.button(QStringLiteral("Choose Ableton & Enable Melko")), Qt::LeftButton);
    EXPECT_EQ(fresh.selectedTab(), AppTab::setup);
    fresh.setSelectedTab(AppTab::session);
    QTest::mouseClick(session.button(QStringLiteral("Retry Session")), Qt::LeftButton);
    EXPECT_NE(fresh.sessionViewModel(), nullptr);
}

TEST_F(ShellFixture, ErrorTextsAreShownPlain) {
    make();
    state->removeOpenRouterAPIKey();  // an error in the panel's subtitle
    QCoreApplication::processEvents();
    auto* label = view->pane()->findChild<QLabel*>(QStringLiteral("subtitle"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(ShellFixture, TheDiskImageAlertAndItsButtons) {
    test::PlatformRoot root;
    executable = PlatformPaths::current().volumes + "/Melko/Melko.app/Contents/MacOS/Melko";
    make();
    ASSERT_TRUE(state->showDMGWarning());
    ASSERT_NE(view->dmgAlert(), nullptr);
    EXPECT_EQ(view->dmgAlert()->text(), QString::fromLatin1(MainView::dmgAlertMessage));
    QAbstractButton* proceed = nullptr;
    for (QAbstractButton* button : view->dmgAlert()->buttons())
        if (button->text() == QStringLiteral("Continue Anyway")) proceed = button;
    ASSERT_NE(proceed, nullptr);
    proceed->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->showDMGWarning());
    EXPECT_EQ(view->dmgAlert(), nullptr);

    bool quitting = false;
    QObject::connect(view.get(), &MainView::quitRequested, [&] { quitting = true; });
    state->setShowDMGWarning(true);
    ASSERT_NE(view->dmgAlert(), nullptr);
    for (QAbstractButton* button : view->dmgAlert()->buttons())
        if (button->text() == QStringLiteral("Quit")) button->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(quitting);
}

}  // namespace
}  // namespace melko
