// The main window's root view and sidebar, offscreen, over a real root state
// (fake-live on a loopback port, the chat stand-in): the wizard slot, tab changes
// and their panes, the placeholder panels' buttons, the disk-image alert, and the
// sidebar's rows, new chat, rename by keys, context menu and "More"/"Less".

#include <atomic>
#include <thread>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <QAbstractButton>
#include <QCheckBox>
#include <QSlider>
#include <QAccessible>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QCoroTask>

#include "Agent/KeychainStore.h"
#include "MacOSWords.h"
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
#include "Models/Chat/ChatPromptDeckModel.h"
#include "Models/Chat/ChatTypography.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Models/Update/AppUpdater.h"
#include "Models/Update/UpdateBannerModel.h"
#include "Networking/AbletonClient.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/FileOpener.h"
#include "Platform/LaunchRegistration.h"
#include "Platform/PlatformPaths.h"
#include "Support/Files.h"
#include "Support/UuidText.h"
#include "Views/Components/FocusKeeper.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoLink.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoInfoStrip.h"
#include "Views/Components/MelkoPaneHeader.h"
#include "Views/Components/MelkoReliableMenuButton.h"
#include "Views/Components/MelkoSegmentedPicker.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/MelkoActivityLabel.h"
#include "Views/Components/MelkoValueScreen.h"
#include "Views/Components/PaneLayout.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfacePainter.h"
#include "Views/Shell/MainView.h"
#include "Views/Shell/MelkoApplication.h"
#include "Views/Shell/MelkoWindowConfigurator.h"
#include "Views/Shell/SidebarHintsView.h"
#include "Views/Shell/SidebarView.h"
#include "Views/Shell/UnavailablePanel.h"
#include "Views/Chat/ChatInputBar.h"
#include "Views/Chat/ChatMessageList.h"
#include "Views/Chat/ChatTab.h"
#include "Views/Session/SessionTab.h"
#include "Views/Settings/SettingsTab.h"
#include "Views/Session/TrackList.h"
#include "Views/Session/TrackRow.h"
#include "Views/Session/TransportBar.h"
#include "Views/Update/UpdateBannerView.h"
#include "Models/Setup/SetupViewModel.h"
#include "Views/Setup/SetupItemRow.h"
#include "Views/Setup/SetupTab.h"
#include "Views/Components/InstallationRow.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/ReadingOrder.h"
#include "Views/Wizard/AbletonInstallationPicker.h"
#include "Views/Wizard/AutomationProgressView.h"
#include "Views/Wizard/WizardView.h"
#include "Models/Wizard/WizardViewModel.h"
#include "fakes/WizardFakes.h"
#include "Views/screens/TextFit.h"
#include "common/LogCapture.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"
#include "fakes/MemoryKeychain.h"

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
        state = std::make_unique<AppState>(services());
        view = std::make_unique<MainView>(*state, panes);
        view->resize(1000, 640);
        view->show();
        QCoreApplication::processEvents();
    }
    AppState::Services services() {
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
        if (adjustServices) adjustServices(s);
        return s;
    }
    // What a test changes of the services above.
    std::function<void(AppState::Services&)> adjustServices;
    void storeConversations(int count, std::optional<std::string> projectPath = std::nullopt) {
        ChatHistoryStore store;
        const auto now = wallClockTime(std::chrono::system_clock::now());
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
    QPointer<QLineEdit> field = sidebar().renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Take 0"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Chat title"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  Kick and bass  "));
    field->clearFocus();  // losing focus neither commits nor cancels
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar().editingChatId(), first);
    sidebar().renameField()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(sidebar().renameField(), Qt::Key_Return);
    EXPECT_FALSE(sidebar().editingChatId());
    // The field gone, the keys stay with its row, not with whatever row comes next.
    EXPECT_EQ(view->window()->focusWidget(), sidebar().chatRowButton(first));
    EXPECT_EQ(conversations().at(0).title, "Kick and bass") << "shown at once";
    state->chatList().flush();  // the file is renamed on the list's worker
    EXPECT_EQ(ChatHistoryStore().load(first)->title, "Kick and bass");

    sidebar().beginChatRename(second);
    QTest::keyClicks(sidebar().renameField(), QStringLiteral("zzz"));
    QTest::keyClick(sidebar().renameField(), Qt::Key_Escape);
    EXPECT_FALSE(sidebar().editingChatId());
    EXPECT_EQ(view->window()->focusWidget(), sidebar().chatRowButton(second));
    state->chatList().flush();
    EXPECT_EQ(ChatHistoryStore().load(second)->title, "Take 1");

    // Spaces only: editing ends, the title stays.
    sidebar().beginChatRename(second);
    sidebar().renameField()->setText(QStringLiteral("   "));
    QTest::keyClick(sidebar().renameField(), Qt::Key_Return);
    state->chatList().flush();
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

// A delete whose file cannot be removed (its folder may not be written): the row
// goes at once, comes back saying why, and the file stays; the other take is left
// alone. Folder modes do not bind root: there the case runs again as nobody.
TEST_F(ShellFixture, ADeleteThatCannotRemoveTheFileSaysSoAndKeepsTheTake) {
    if (::geteuid() == 0) {
        const test::Probe probe =
            test::runProbe(QStringLiteral("ShellFixture.ADeleteThatCannotRemoveTheFileSaysSoAndKeepsTheTake"),
                           "MELKO_SHELL_DELETE_PROBE", QStringLiteral("1"), true, 120s);
        if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
        ASSERT_TRUE(probe.ended) << "waited 120 s for the probe\n" << probe.output;
        EXPECT_TRUE(probe.passed()) << probe.output;
        return;
    }
    storeConversations(2);
    make();
    const QUuid take = conversations().at(0).id, other = conversations().at(1).id;
    const QString folder = state->chatHistoryStore().baseDirectory();
    const auto before = readWholeFile(state->chatHistoryStore().conversationPath(take));
    ASSERT_TRUE(before);
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const auto writable =
        qScopeGuard([&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(take));
    ASSERT_EQ(menu->actions().last()->text(), QStringLiteral("Delete"));
    menu->actions().last()->trigger();
    EXPECT_EQ(conversations().size(), 1u) << "the row goes at once";
    ASSERT_TRUE(test::waitUntil([&] {
        state->chatList().flush();
        return !sidebar().chatRowNote(take).isEmpty();
    })) << "waited for the row to come back and say why";
    EXPECT_EQ(sidebar().chatRowNote(take),
              QStringLiteral("Not deleted: Melko may not write in ~/.config/melko/chats. The conversation is kept as "
                             "it was."));
    EXPECT_TRUE(sidebar().chatRowNote(other).isEmpty());
    EXPECT_EQ(conversations().size(), 2u);
    EXPECT_EQ(readWholeFile(state->chatHistoryStore().conversationPath(take)), before);

    // Opened: the note goes, and the conversation is there to open.
    QTest::mouseClick(sidebar().chatRowButton(take), Qt::LeftButton);
    state->chatList().flush();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidebar().chatRowNote(take).isEmpty());
}

// "Open in Ableton" that cannot open says why in the take's own row; opening a take
// clears it.
TEST_F(ShellFixture, OpenInAbletonThatCannotOpenSaysWhyInItsRow) {
    opener = std::make_shared<ScriptedFileOpener>("no application takes it");
    const QString home = test::home();
    QFile(home + QStringLiteral("/Notes.txt")).open(QIODevice::WriteOnly);
    QFile(home + QStringLiteral("/Song.als")).open(QIODevice::WriteOnly);
    const struct {
        QString path;
        QString said;
    } cases[] = {
        {home + QStringLiteral("/Gone.als"), QStringLiteral("Not opened: Gone.als is not on this computer.")},
        {home + QStringLiteral("/Notes.txt"), QStringLiteral("Not opened: Notes.txt is not a Live Set.")},
        {home + QStringLiteral("/Song.als"),
         QStringLiteral("Not opened: Song.als could not be handed to Ableton Live.")},
    };
    ChatHistoryStore store;
    const auto now = wallClockTime(std::chrono::system_clock::now());
    std::vector<QUuid> ids;
    for (const auto& c : cases) {
        ids.push_back(QUuid::createUuid());
        ASSERT_TRUE(store.save(SavedConversation(ids.back(), "Take", c.path.toStdString(), now, now, {},
                                                 std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    }
    make();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path.toStdString());
        std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(ids[i]));
        ASSERT_EQ(menu->actions().at(0)->text(), QStringLiteral("Open in Ableton"));
        menu->actions().at(0)->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(sidebar().chatRowNote(ids[i]), cases[i].said);
        for (const QUuid& other : ids) {
            if (other != ids[i]) {
                EXPECT_TRUE(sidebar().chatRowNote(other).isEmpty()) << "said in its own row only";
            }
        }
    }
    // Opening a take: the note goes.
    QTest::mouseClick(sidebar().chatRowButton(ids[2]), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidebar().chatRowNote(ids[2]).isEmpty());
}

// On a full disk a rename of a conversation not open keeps its file as it was; its
// row shows the new title and says it was not saved and why; once there is room
// the next change saves it and the note goes.
TEST_F(ShellFixture, AChangeNotSavedSaysSoInItsRow) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    ChatHistoryStore store;
    const auto now = wallClockTime(std::chrono::system_clock::now());
    const QUuid take = QUuid::createUuid(), other = QUuid::createUuid();
    for (const QUuid& id : {take, other})
        ASSERT_TRUE(store.save(SavedConversation(id, "Take", std::nullopt, now, now,
                                                 ChatMessages{ChatMessage(ChatMessage::Role::user, "Hi")},
                                                 std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    const auto before = readWholeFile(store.conversationPath(take));
    make();
    ASSERT_NE(sidebar().chatRowButton(take), nullptr);
    disk.fill();
    state->chatList().renameConversation(take, "Drums");
    ASSERT_TRUE(test::waitUntil([&] {
        state->chatList().flush();
        return !sidebar().chatRowNote(take).isEmpty();
    })) << "waited for the row to say it was not saved";
    const QString said = sidebar().chatRowNote(take);
    EXPECT_TRUE(said.startsWith(QStringLiteral("Not saved: "))) << said.toStdString();
    if (disk.isFilesystem()) {
        EXPECT_EQ(said, QString::fromStdString(ChatListState::saveFailureText(disk.reason())));
    }
    EXPECT_TRUE(sidebar().chatRowNote(other).isEmpty());
    EXPECT_EQ(readWholeFile(store.conversationPath(take)), before);
    disk.free();
    state->chatList().renameConversation(other, "Bass");
    ASSERT_TRUE(test::waitUntil([&] {
        state->chatList().flush();
        return sidebar().chatRowNote(take).isEmpty();
    })) << "waited for the note to go";
    EXPECT_EQ(store.load(take)->title, "Drums");
    EXPECT_EQ(store.load(other)->title, "Bass");
}

// A take whose conversation's file does not open says why in the row clicked, with
// what the user can do; the file stays as it was; the next choice clears it.
TEST_F(ShellFixture, ATakeWhoseConversationDoesNotOpenSaysWhyInItsRow) {
    ChatHistoryStore store;
    const auto now = wallClockTime(std::chrono::system_clock::now());
    const QUuid huge = QUuid::createUuid(), damaged = QUuid::createUuid(), whole = QUuid::createUuid();
    for (const QUuid& id : {huge, damaged, whole})
        ASSERT_TRUE(store.save(
            SavedConversation(id, "Take", std::nullopt, now, now, {}, std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    {
        QFile file(store.conversationPath(huge));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(202 * 1000 * 1000));  // sparse: over the read limit, cheaply
    }
    ASSERT_TRUE(writeFileAtomically(store.conversationPath(damaged), "{\"id\":"));
    const auto hugeBefore = store.fileStamp(huge), damagedBefore = store.fileStamp(damaged);
    make();
    const auto file = [](const QUuid& id) {
        return QStringLiteral("~/.config/melko/chats/") + QString::fromStdString(uuidText(id)) +
               QStringLiteral(".json");
    };
    const struct {
        QUuid id;
        QString said;
    } cases[] = {
        {huge,
         QStringLiteral("Not opened: its file is 202 MB, more than the 134 MB Melko opens. The file is kept as it "
                        "is: ") +
             file(huge)},
        {damaged, QStringLiteral("Not opened: its file is damaged and does not read as a conversation. The file is "
                                 "kept as it is: ") +
                      file(damaged)},
    };
    const auto active = state->chatList().activeConversationId();
    for (const auto& c : cases) {
        ASSERT_NE(sidebar().chatRowButton(c.id), nullptr);
        QTest::mouseClick(sidebar().chatRowButton(c.id), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] {
            state->chatList().flush();
            return !sidebar().chatRowNote(c.id).isEmpty();
        })) << "waited for the row to say why";
        EXPECT_EQ(sidebar().chatRowNote(c.id), c.said);
        EXPECT_EQ(state->chatList().activeConversationId(), active) << "the chat keeps what it showed";
        for (const auto& other : cases) {
            if (other.id != c.id) {
                EXPECT_TRUE(sidebar().chatRowNote(other.id).isEmpty()) << "said in its own row only";
            }
        }
    }
    EXPECT_EQ(store.fileStamp(huge), hugeBefore);
    EXPECT_EQ(store.fileStamp(damaged), damagedBefore);
    // Another take opened: the note goes.
    QTest::mouseClick(sidebar().chatRowButton(whole), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidebar().chatRowNote(damaged).isEmpty());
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

// 2,000 stored conversations: "More" shows them in order, their rows made as the
// list's view comes near them (a screen each way, counted from where the list
// stands under the sections above it; never all at once), every one met once on
// the way down and none moved by the rows made or let go above it (a row with a
// note among them); "Less" shows the first five again.
TEST_F(ShellFixture, MoreOverThousandsOfTakesShowsThemInOrderAsTheViewNearsThem) {
    {
        ChatHistoryStore store;
        const auto now = wallClockTime(std::chrono::system_clock::now());
        Json index = Json::array();
        for (int i = 0; i < 2000; ++i) {
            const ConversationSummary entry{QUuid::createUuid(),
                                            "Take " + std::to_string(i),
                                            std::nullopt,
                                            now - std::chrono::minutes(i + 1),
                                            now - std::chrono::minutes(i + 1),
                                            2};
            index.push_back(entry.toJson());
        }
        ASSERT_TRUE(writeFileAtomically(store.indexPath(), QByteArray::fromStdString(jsonPrettyWireText(index))));
    }
    make();
    const std::vector<ConversationSummary> listed = conversations();
    ASSERT_EQ(listed.size(), 2000u);
    ASSERT_NE(sidebar().toggleButton(), nullptr);
    QTest::mouseClick(sidebar().toggleButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar().toggleButton()->text(), QStringLiteral("Less"));

    auto* scroll = sidebar().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QPointer<QScrollBar> bar = scroll->verticalScrollBar();
    QWidget* viewport = scroll->viewport();
    // The second take does not open, and its row says why in a note of two lines:
    // while that row is not made, the space kept for it is as high as the row was,
    // so every row below stays where it stood.
    ASSERT_TRUE(writeFileAtomically(ChatHistoryStore().conversationPath(listed[1].id), "{\"id\":"));
    state->chatList().switchConversation(listed[1].id);
    ASSERT_TRUE(test::waitUntil([&] {
        state->chatList().flush();
        return !sidebar().chatRowNote(listed[1].id).isEmpty();
    })) << "waited for the row to say why";
    QCoreApplication::processEvents();
    const auto rowTop = [&](std::size_t i) {
        return sidebar().chatRowButton(listed[i].id)->mapTo(scroll->widget(), QPoint()).y();
    };
    int pitch = 0, thirdTop = 0;  // measured once the note is laid out, at the list's top
    // The rows made now, in the list's order: each lies below the one before, and,
    // the whole list shown, they reach past the view by half its height on either
    // side (a screen is made each way) unless the list ends first; those the view
    // shows are returned by their place in the list.
    bool wholeList = true;
    const auto check = [&](std::size_t& made) -> std::vector<std::size_t> {
        std::vector<std::size_t> shown;
        made = 0;
        int bottom = std::numeric_limits<int>::min();
        std::optional<std::size_t> previous, first;
        std::optional<int> firstTop;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            QAbstractButton* row = sidebar().chatRowButton(listed[i].id);
            if (!row || !row->isVisibleTo(&sidebar())) continue;
            ++made;
            EXPECT_TRUE(!previous || *previous + 1 == i) << "the rows made are one run of the list, at " << i;
            previous = i;
            const QRect drawn(row->mapTo(viewport, QPoint()), row->size());
            if (!first) first = i, firstTop = drawn.top();
            EXPECT_GE(drawn.top(), bottom) << "row " << i << " is drawn over the one before";
            bottom = drawn.bottom();
            EXPECT_EQ(row->text(), QString::fromStdString(listed[i].title));
            if (wholeList && i >= 2) {
                EXPECT_EQ(rowTop(i), thirdTop + int(i - 2) * pitch) << "row " << i << " moved, bar at " << bar->value();
            }
            if (drawn.bottom() >= 0 && drawn.top() < viewport->height()) shown.push_back(i);
        }
        if (wholeList && first && *first > 0) {
            EXPECT_LE(*firstTop, -viewport->height() / 2) << "the rows made start too near the view's top";
        }
        if (wholeList && previous && *previous + 1 < listed.size()) {
            EXPECT_GE(bottom, viewport->height() * 3 / 2) << "the rows made end too near the view's bottom";
        }
        return shown;
    };
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    ASSERT_EQ(bar->value(), 0);
    pitch = rowTop(3) - rowTop(2);
    thirdTop = rowTop(2);
    ASSERT_GT(rowTop(2) - rowTop(1), pitch) << "the note makes its row higher";
    std::vector<std::size_t> seen;
    std::size_t mostMade = 0;
    for (int stop = 0;; ++stop) {
        ASSERT_LT(stop, 10000) << "never reached the end of the list";
        QCoreApplication::processEvents();
        std::size_t made = 0;
        for (const std::size_t i : check(made))
            if (seen.empty() || i > seen.back()) seen.push_back(i);
        mostMade = std::max(mostMade, made);
        if (bar->value() == bar->maximum()) break;
        bar->setValue(bar->value() + bar->pageStep());
    }
    ASSERT_EQ(seen.size(), listed.size()) << "every take was shown on the way down";
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    EXPECT_LT(mostMade, 200u) << "the rows far from the view are not made";

    QTest::mouseClick(sidebar().toggleButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar().toggleButton()->text(), QStringLiteral("More"));
    std::size_t made = 0;
    wholeList = false;
    check(made);
    EXPECT_EQ(made, 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NE(sidebar().chatRowButton(listed[i].id), nullptr) << i;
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
    auto* panel = qobject_cast<UnavailablePanel*>(view->pane());
    ASSERT_NE(panel, nullptr);
    // The panel says what the root state says, word for word.
    MelkoText* subtitle = panel->header()->subtitleText();
    EXPECT_EQ(subtitle->displayedText(), QString::fromLatin1(AppState::missingAccountCredentialMessage));

    // Markup in a text is drawn as it stands, never read: the tags take their room.
    const QString markup = QStringLiteral("<b>sk-or</b> &amp; <i>key</i>");
    MelkoText drawn(markup, subtitle->font(), QColor(Qt::black));
    drawn.resize(drawn.sizeHint() + QSize(20, 0));
    QImage image(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    drawn.render(&image);
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    const QFontMetricsF metrics(subtitle->font());
    ASSERT_GE(right, left) << "nothing drawn";
    EXPECT_GT(right - left + 1, 0.9 * metrics.horizontalAdvance(markup))
        << "drawn " << right - left + 1 << " px; the text as markup would take "
        << metrics.horizontalAdvance(QStringLiteral("sk-or & key"));
}

// What a placeholder panel shows, read back from its widgets.
struct ShownStrip {
    QString icon, title, detail;
    QColor tint;
    bool operator==(const ShownStrip&) const = default;
};
struct ShownButton {
    QString title, symbol, style;
    bool enabled = true;
    bool operator==(const ShownButton&) const = default;
};
struct ShownPanel {
    QString eyebrow, title, subtitle, badge;
    QColor badgeColor;
    std::vector<ShownStrip> strips;
    std::vector<ShownButton> buttons;
};

ShownPanel shown(const UnavailablePanel& panel) {
    ShownPanel out;
    const MelkoPaneHeader& header = *panel.header();
    out.eyebrow = header.eyebrowText()->text();
    out.title = header.titleText()->text();
    out.subtitle = header.subtitleText()->text();
    if (header.badge()) {
        out.badge = header.badge()->text();
        out.badgeColor = header.badge()->color();
    }
    EXPECT_EQ(header.lights().size(), 3);
    if (header.lights().size() == 3) {
        EXPECT_EQ(header.lights()[0]->color(), MelkoTheme::error());
        EXPECT_EQ(header.lights()[1]->color(), MelkoTheme::warning());
        EXPECT_EQ(header.lights()[2]->color(), out.badgeColor);
    }
    for (const MelkoInfoStrip* strip : panel.strips())
        out.strips.push_back({strip->icon(), strip->titleText()->text(), strip->detailText()->text(), strip->tint()});
    for (const QPushButton* button : panel.buttons())
        out.buttons.push_back({button->text(), button->property(kMelkoButtonSymbolProperty).toString(),
                               button->property(kMelkoButtonStyleProperty).toString(), button->isEnabled()});
    return out;
}

void expectPanel(const ShownPanel& got, const ShownPanel& want) {
    EXPECT_EQ(got.eyebrow, want.eyebrow);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.subtitle, want.subtitle);
    EXPECT_EQ(got.badge, want.badge);
    EXPECT_EQ(got.badgeColor, want.badgeColor);
    EXPECT_EQ(got.strips, want.strips);
    EXPECT_EQ(got.buttons, want.buttons);
}

TEST_F(ShellFixture, ThePlaceholderPanelsShowTheirStatesFromTheSharedComponents) {
    // Every credential read waits until the case releases it: "in progress" holds, and
    // the keychain's own time limit must not end it first on a slow machine.
    auto keychain = std::make_shared<test::MemoryKeychain>();
    KeychainStore::setBackend(keychain);
    KeychainStore::resetTokenCache();
    const auto callLimit = KeychainStore::callTimeLimit();
    KeychainStore::setCallTimeLimit(std::chrono::minutes(2));
    struct Release {
        std::shared_ptr<test::MemoryKeychain> keychain;
        std::chrono::milliseconds callLimit;
        ~Release() {
            keychain->release();
            KeychainStore::setBackend(nullptr);
            KeychainStore::resetTokenCache();
            KeychainStore::setCallTimeLimit(callLimit);
        }
    } release{keychain, callLimit};

    const QString openRouterKey = QStringLiteral("sk-or-v1-0123456789abcdef0123456789");
    const ShownStrip runtimeWaiting{QStringLiteral("waveform.path.ecg"), QStringLiteral("Agent Runtime"),
                                    QStringLiteral("Waiting for initialization"), MelkoTheme::textSecondary()};
    const ShownStrip runtimeRearming{QStringLiteral("waveform.path.ecg"), QStringLiteral("Agent Runtime"),
                                     QStringLiteral("Re-arming chat engine"), MelkoTheme::info()};
    const ShownStrip noKey{QStringLiteral("cable.connector"), QStringLiteral("OpenRouter"),
                           QStringLiteral("No API key stored"), MelkoTheme::warning()};
    const ShownStrip keyStored{QStringLiteral("cable.connector"), QStringLiteral("OpenRouter"),
                               QStringLiteral("Signal path detected"), MelkoTheme::success()};
    const ShownButton openSettingsPrimary{QStringLiteral("Open Settings"), QStringLiteral("gearshape.fill"),
                                          QStringLiteral("primary"), true};
    const ShownButton openSettingsSecondary{QStringLiteral("Open Settings"), QStringLiteral("gearshape.fill"),
                                            QStringLiteral("secondary"), true};
    const QString embedded = QStringLiteral("Embedded Agent");
    const QString unpowered = QString::fromLatin1(UnavailablePanelModel::noCredentialsTitle);
    const QString offline = QStringLiteral("Patch Bay Offline");
    const QString notReady = QStringLiteral("Chat is not ready yet.");

    struct Case {
        const char* name;
        bool advanced;
        const char* provider;  // null: the hosted service
        bool storeKey;
        bool inProgress;  // the credential read held; otherwise it has ended
        ShownPanel want;
    };
    const std::vector<Case> cases = {
        {"hosted, no account credential",
         false,
         nullptr,
         false,
         false,
         {embedded,
          unpowered,
          QString::fromLatin1(AppState::missingAccountCredentialMessage),
          QStringLiteral("Setup Needed"),
          MelkoTheme::error(),
          {runtimeWaiting},
          {}}},
        {"hosted, reading the credential",
         false,
         nullptr,
         false,
         true,
         {embedded, unpowered, notReady, QStringLiteral("Setup Needed"), MelkoTheme::error(), {runtimeRearming}, {}}},
        {"advanced OpenRouter without a key",
         true,
         "openRouter",
         false,
         false,
         {embedded,
          unpowered,
          QStringLiteral("No OpenRouter API key configured. Add one in Settings."),
          QStringLiteral("Setup Needed"),
          MelkoTheme::error(),
          {noKey, runtimeWaiting},
          {openSettingsPrimary}}},
        {"advanced OpenRouter with a key, retrying",
         true,
         "openRouter",
         true,
         true,
         {embedded,
          offline,
          notReady,
          QStringLiteral("Needs Retry"),
          MelkoTheme::warning(),
          {keyStored, runtimeRearming},
          {{QStringLiteral("Retrying..."), QStringLiteral("dial.medium.fill"), QStringLiteral("primary"), false},
           openSettingsSecondary}}},
        {"advanced LM Studio (reports the OpenRouter key)",
         true,
         "lmStudio",
         false,
         false,
         {embedded,
          offline,
          notReady,
          QStringLiteral("Needs Retry"),
          MelkoTheme::warning(),
          {noKey, runtimeWaiting},
          {{QStringLiteral("Reboot Chat Engine"), QStringLiteral("arrow.clockwise"), QStringLiteral("primary"), true},
           openSettingsSecondary}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        state.reset();
        UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, c.advanced);
        MelkoConfigStore::update([&](Json& config) {
            if (c.provider) config["model_provider"] = c.provider;
            else config.erase("model_provider");
        });
        // The last case's reads end before the hold: on two cores the pool may still have
        // them queued, and a hold would catch them and stall this case behind them.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000))
            << "waited for the last case's credential reads to leave the pool";
        // The last case's reads end first, so the hold catches only this case's.
        ASSERT_TRUE(KeychainStore::waitingPool().waitForDone(30000))
            << "waited for the last case's credential reads to end";
        // Held before the cache is emptied: no read of the last case can fill it again.
        keychain->hold();
        ASSERT_TRUE(test::waitUntil([&] { return keychain->answering == 0; }))
            << "waited for the last case's credential reads to end";
        KeychainStore::resetTokenCache();
        make();
        if (c.storeKey) {
            state->modelSettings().storeOpenRouterAPIKey(openRouterKey.toStdString());
            state->initializeEmbeddedChat();  // reads the credentials again, with the key
        }
        if (!c.inProgress) {
            keychain->release();
            ASSERT_TRUE(test::waitUntil([&] { return !state->chatInitInProgress(); }))
                << "waited for the chat's set-up to end";
        }
        UnavailablePanel panel(*state, UnavailablePanel::Kind::chat);
        expectPanel(shown(panel), c.want);
        keychain->release();
        ASSERT_TRUE(test::waitUntil([&] { return !state->chatInitInProgress(); }))
            << "waited for the held set-up to end";
    }

    // The session placeholder never changes.
    UnavailablePanel session(*state, UnavailablePanel::Kind::session);
    expectPanel(shown(session),
                {QStringLiteral("Session Feed"),
                 QStringLiteral("Session View Not Ready"),
                 QStringLiteral("Melko has not attached to an Ableton session yet."),
                 QStringLiteral("Retry Needed"),
                 MelkoTheme::warning(),
                 {{QStringLiteral("slider.horizontal.3"), QStringLiteral("Quick Fix"),
                   QStringLiteral("Choose which Ableton Live version Melko should launch and configure, then enable "
                                  "the control surface from Setup."),
                   MelkoTheme::accentBright()}},
                 {{QStringLiteral("Choose Ableton & Enable Melko"), QStringLiteral("slider.horizontal.3"),
                   QStringLiteral("primary"), true},
                  {QStringLiteral("Retry Session"), QString(), QStringLiteral("secondary"), true}}});
}

TEST_F(ShellFixture, TheSidebarDrawsEachTabsIconItsBadgeSymbolAndScrollingCueNotes) {
    const QString set = test::home() + QStringLiteral("/Night Drive.als");
    storeConversations(1, set.toStdString());
    make();
    struct Row {
        AppTab tab;
        const char* icon;
    };
    const Row rows[] = {{AppTab::chat, "bubble.left.and.bubble.right.fill"},
                        {AppTab::session, "music.note.list"},
                        {AppTab::setup, "music.note.house"},
                        {AppTab::projectPrep, "doc.badge.gearshape"},
                        {AppTab::settings, "gearshape.fill"}};
    std::set<char32_t> glyphs;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.icon);
        EXPECT_EQ(sidebar().railIcon(row.tab), QString::fromLatin1(row.icon));
        ASSERT_TRUE(MelkoIcons::glyph(QString::fromLatin1(row.icon)).has_value());
        glyphs.insert(*MelkoIcons::glyph(QString::fromLatin1(row.icon)));
    }
    EXPECT_EQ(glyphs.size(), std::size(rows));  // one distinct icon per tab
    // A badge is drawn with its symbol: the session row's link state.
    const auto& sessionRow = sidebar().model().performanceRows.at(1);
    ASSERT_TRUE(sessionRow.badge.has_value());
    EXPECT_EQ(sidebar().railBadgeIcon(AppTab::session), QString::fromStdString(badgeIcon(*sessionRow.badge)));
    EXPECT_TRUE(MelkoIcons::has(sidebar().railBadgeIcon(AppTab::session)));
    EXPECT_EQ(sidebar().railBadgeIcon(AppTab::settings), QString());

    // The rename row keeps the metadata line.
    const QUuid id = conversations().at(0).id;
    const QStringList metadata = sidebar().chatRowMetadata(id);
    ASSERT_EQ(metadata.size(), 2);
    EXPECT_EQ(metadata.at(0), QStringLiteral("NIGHT DRIVE"));
    sidebar().beginChatRename(id);
    ASSERT_NE(sidebar().renameField(), nullptr);
    EXPECT_EQ(sidebar().chatRowMetadata(id), metadata);

    // Project Prep's four lines outgrow the panel, which scrolls to its last one.
    state->setSelectedTab(AppTab::projectPrep);
    QCoreApplication::processEvents();
    QPointer<SidebarHintsView> hints = sidebar().hintsView();
    ASSERT_EQ(hints->lineTexts().size(), 4);
    EXPECT_LE(hints->height(), 110);
    QPointer<QScrollBar> bar = hints->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 0; })) << "waited for the hint lines to lay out";
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    MelkoText* last = hints->lineTexts().back();
    const QRect lastInViewport(last->mapTo(hints->scrollArea()->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(hints->scrollArea()->viewport()->rect().contains(lastInViewport));
}

// A click where a user's pointer would be: through the window, so whatever lies
// under the point takes it.
void clickInWindow(QWidget* widget, QPoint at) {
    QWidget* top = widget->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}

TEST_F(ShellFixture, NavigationRowsTakeClicksFromEndToEnd) {
    make();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QWidget* chatRow = sidebar().railButton(AppTab::chat)->parentWidget();
    QWidget* setupRow = sidebar().railButton(AppTab::setup)->parentWidget();
    struct Click {
        const char* name;
        QWidget* row;
        double fraction;  // of the row's width, at its middle height
        QAbstractButton* button;
    };
    const std::vector<Click> clicks = {
        {"chat row, leading end", chatRow, 0.0, sidebar().railButton(AppTab::chat)},
        {"chat row, middle", chatRow, 0.5, sidebar().railButton(AppTab::chat)},
        {"chat row, trailing end (new chat)", chatRow, 1.0, sidebar().newChatButton()},
        {"setup row, leading end", setupRow, 0.0, sidebar().railButton(AppTab::setup)},
        {"setup row, middle", setupRow, 0.5, sidebar().railButton(AppTab::setup)},
        {"setup row, trailing end", setupRow, 1.0, sidebar().railButton(AppTab::setup)},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.name);
        QSignalSpy fired(click.button, &QAbstractButton::clicked);
        const QPoint at(std::clamp(int(click.row->width() * click.fraction), 4, click.row->width() - 5),
                        click.row->height() / 2);
        clickInWindow(click.row, at);
        EXPECT_EQ(fired.count(), 1);
    }
    EXPECT_EQ(state->selectedTab(), AppTab::setup);
}

TEST_F(ShellFixture, TheWindowTakesItsMinimumSizeFromTheChrome) {
    make();
    ASSERT_NE(view->windowConfigurator(), nullptr);
    EXPECT_EQ(view->window()->minimumSize(), QSize(900, 480));
    view->resize(800, 400);
    view->windowConfigurator()->update();
    EXPECT_EQ(view->size(), QSize(900, 480));
}

// The program's own window (menu bar, main view, standard panes), offscreen.
struct RealWindow : ShellFixture {
    std::unique_ptr<MelkoApplication> app;

    void TearDown() override {
        app.reset();
        ShellFixture::TearDown();
    }
    void open() {
        UserDefaults().setValue("wizardCompleted", true);
        MelkoApplication::Options options;
        options.services = services();
        options.registration = std::make_shared<ScriptedLaunchRegistration>();
        app = std::make_unique<MelkoApplication>(std::move(options));
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    QMainWindow& window() { return app->window(); }
    SidebarView& sidebar() { return *app->mainView().sidebar(); }
    // The sidebar's scrolling list (the panel below it scrolls its own lines).
    QScrollArea* sidebarList() {
        return sidebar().findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    }
    // `widget`'s rectangle in `ancestor`'s coordinates.
    static QRect within(const QWidget* widget, const QWidget* ancestor) {
        return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
    }
};

// The launch registration (the desktop entry and icon files written under the data
// folder) runs beside the window, not before it: a slow data folder holds no first
// paint back.
TEST_F(RealWindow, TheLaunchRegistrationRunsBesideTheWindow) {
    struct SlowRegistration : LaunchRegistration {
        std::atomic<bool> release{false};
        std::atomic<bool> done{false};
        std::atomic<bool> onTheMainThread{false};
        void registerRunningApplication() override {
            onTheMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Bounded: run where the window is made, it would only hold the window back.
            for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            done = true;
        }
    };
    const auto registration = std::make_shared<SlowRegistration>();
    UserDefaults().setValue("wizardCompleted", true);
    MelkoApplication::Options options;
    options.services = services();
    options.registration = registration;
    app = std::make_unique<MelkoApplication>(std::move(options));
    app->show();
    EXPECT_FALSE(registration->done) << "the window waited for the registration";
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    registration->release = true;
    ASSERT_TRUE(test::waitUntil([&] { return registration->done.load(); })) << "waited for the registration's end";
    EXPECT_FALSE(registration->onTheMainThread);
}

// A placeholder's button pressed from the keyboard leads to another pane: the focus
// goes on to that pane's first control, not back to the sidebar's first row.
TEST_F(RealWindow, APlaceholdersButtonPressedByTheKeyboardHandsTheFocusToThePaneItOpens) {
    UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    ASSERT_TRUE(MelkoConfigStore::update([](Json& config) { config["model_provider"] = "openRouter"; }));
    open();
    ASSERT_TRUE(test::waitUntil([&] { return app->appState().chatInitError().has_value(); }));
    settle();
    auto* panel = qobject_cast<UnavailablePanel*>(app->mainView().pane());
    ASSERT_NE(panel, nullptr);
    QPointer<QAbstractButton> settings = panel->button(QStringLiteral("Open Settings"));
    ASSERT_TRUE(settings);
    settings->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings, Qt::Key_Space);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    ASSERT_EQ(app->appState().selectedTab(), AppTab::settings);
    QWidget* focus = window().focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(app->mainView().pane()->isAncestorOf(focus)) << "the focus went to the sidebar";
    EXPECT_EQ(focus, tabStopsInReadingOrder(app->mainView().pane()).front());
}

// Closing the window while a change cannot be saved (a full disk): Melko asks first,
// naming why, whether to try again or to quit without it, and the window stays
// until the user answers. Trying again with the disk still full asks again; once
// there is room it saves and closes. Quitting without it closes, keeps the file as
// it was, and logs what was not written.
TEST_F(RealWindow, ClosingWhileAChangeIsNotSavedAsksToTryAgainOrQuitWithoutIt) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    storeConversations(1);
    const auto press = [&](const QString& title) {
        QMessageBox* question = app->notSavedQuestion();
        ASSERT_NE(question, nullptr) << "a question is asked";
        QAbstractButton* button = nullptr;
        for (QAbstractButton* each : question->buttons())
            if (each->text() == title) button = each;
        ASSERT_NE(button, nullptr) << title.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    };
    for (const bool tryAgain : {true, false}) {
        SCOPED_TRACE(tryAgain ? "try again" : "quit without it");
        open();
        const QUuid id = app->appState().chatList().conversations().at(0).id;
        const auto before = readWholeFile(app->appState().chatHistoryStore().conversationPath(id));
        const std::string title = tryAgain ? "Drums" : "Bass";
        disk.fill();
        app->appState().chatList().renameConversation(id, title);
        app->appState().chatList().flush();
        test::LogCapture log;
        window().close();
        settle();
        EXPECT_TRUE(window().isVisible()) << "the window stays until the user answers";
        ASSERT_NE(app->notSavedQuestion(), nullptr);
        EXPECT_EQ(app->notSavedQuestion()->text(), QStringLiteral("Conversation Not Saved"));
        const QString said = app->notSavedQuestion()->informativeText();
        EXPECT_TRUE(said.startsWith(QStringLiteral("\u201c") + QString::fromStdString(title) +
                                    QStringLiteral("\u201d is not saved: ")))
            << said.toStdString();
        if (disk.isFilesystem()) {
            EXPECT_TRUE(said.contains(QStringLiteral(" is not saved: ") + disk.reason() + QStringLiteral(". ")))
                << said.toStdString();
        }
        if (tryAgain) {
            press(QStringLiteral("Try Again"));
            EXPECT_TRUE(window().isVisible()) << "still full: asked again";
            disk.free();
            press(QStringLiteral("Try Again"));
            ASSERT_TRUE(test::waitUntil([&] { return !window().isVisible(); })) << "waited for the window to close";
            EXPECT_EQ(app->appState().chatHistoryStore().load(id)->title, title);
        } else {
            press(QStringLiteral("Quit Without Saving"));
            ASSERT_TRUE(test::waitUntil([&] { return !window().isVisible(); })) << "waited for the window to close";
            disk.free();
            EXPECT_EQ(readWholeFile(app->appState().chatHistoryStore().conversationPath(id)), before);
            EXPECT_TRUE(log.contains("quit without saving")) << "the log says so";
        }
        app.reset();
    }
}

// A delete on a full disk whose file goes but whose index cannot be written without
// it (the index is larger than the room the file gave back): its row stays and says
// so, and closing the window asks first, naming the delete. Once there is room Try
// Again writes it and the window closes; the next start lists it no more.
TEST_F(RealWindow, ADeleteTheIndexCouldNotTakeIsSaidUntilItIsWritten) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    storeConversations(80);
    open();
    const ConversationSummary doomed = app->appState().chatList().conversations().at(3);
    disk.fill();
    std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(doomed.id));
    ASSERT_EQ(menu->actions().last()->text(), QStringLiteral("Delete"));
    menu->actions().last()->trigger();
    menu.reset();
    app->appState().chatList().flush();
    settle();
    const QString note = sidebar().chatRowNote(doomed.id);
    EXPECT_NE(sidebar().chatRowButton(doomed.id), nullptr) << "its row stays while the index lists it";
    EXPECT_TRUE(note.startsWith(QStringLiteral("Deleted, but the list still holds it: "))) << note.toStdString();

    window().close();
    settle();
    EXPECT_TRUE(window().isVisible()) << "the window stays until the user answers";
    QPointer<QMessageBox> question = app->notSavedQuestion();
    ASSERT_TRUE(question) << "a question is asked";
    const QString said = question->informativeText();
    EXPECT_TRUE(said.startsWith(QStringLiteral("The delete of \u201c") + QString::fromStdString(doomed.title) +
                                QStringLiteral("\u201d is not saved: ")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral("or quit and find it listed again at the next start.")))
        << said.toStdString();

    disk.free();
    QAbstractButton* tryAgain = nullptr;
    for (QAbstractButton* each : question->buttons())
        if (each->text() == QStringLiteral("Try Again")) tryAgain = each;
    ASSERT_NE(tryAgain, nullptr);
    QTest::mouseClick(tryAgain, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !window().isVisible(); })) << "waited for the window to close";
    const auto listed = app->appState().chatHistoryStore().listAll();
    EXPECT_EQ(listed.size(), 79u);
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(),
                             [&](const ConversationSummary& entry) { return entry.id == doomed.id; }));

    app.reset();
    open();
    const auto shown = app->appState().chatList().conversations();
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [&](const ConversationSummary& entry) {
        return entry.id == doomed.id;
    })) << "the next start does not list it";
}

// The session manager ends the session (its quit, a Quit event sent to the
// application) while the question is open: the question goes unanswered and the
// quit sequence's log names each conversation not written, the delete among them.
TEST_F(RealWindow, ASessionManagersQuitClosesTheQuestionAndLogsWhatWasNotWritten) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    storeConversations(80);
    open();
    const ConversationSummary doomed = app->appState().chatList().conversations().at(3);
    const QUuid renamed = app->appState().chatList().conversations().at(0).id;
    disk.fill();
    std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(doomed.id));
    menu->actions().last()->trigger();
    app->appState().chatList().renameConversation(renamed, "Drums");
    app->appState().chatList().flush();
    window().close();
    settle();
    QPointer<QMessageBox> question = app->notSavedQuestion();
    ASSERT_TRUE(question) << "a question is asked";
    EXPECT_EQ(question->text(), QStringLiteral("Conversations Not Saved"));

    test::LogCapture log;
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!question || !question->isVisible()) << "the question is closed";
    EXPECT_EQ(app->notSavedQuestion(), nullptr);
    app->quitSequence();
    const std::vector<std::string> lines = log.lines("was not written");
    ASSERT_EQ(lines.size(), 2u);
    const auto names = [&](const QUuid& id, const std::string& title) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(id.toString(QUuid::WithoutBraces).toStdString() + " \"" + title + "\"") !=
                   std::string::npos;
        });
    };
    EXPECT_TRUE(names(doomed.id, doomed.title));
    EXPECT_TRUE(names(renamed, "Drums"));
    EXPECT_TRUE(log.contains("the delete of conversation " + doomed.id.toString(QUuid::WithoutBraces).toStdString()));
    EXPECT_TRUE(log.contains("quit sequence finished"));
}

// Recent Takes are read in the order they are shown, after a take is added at the
// top (a row made after the others) and after a rename: the accessibility tree
// takes a container's parts in the order they were made.
TEST_F(RealWindow, RecentTakesAreReadInTheOrderShown) {
    storeConversations(4);
    open();
    ChatListState& list = app->appState().chatList();
    const auto readOrder = [&] {
        std::map<QObject*, std::string> titles;
        for (const ConversationSummary& entry : list.conversations())
            if (QAbstractButton* button = sidebar().chatRowButton(entry.id)) titles[button] = entry.title;
        std::vector<std::string> read;
        std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(&sidebar())};
        while (!open.empty()) {
            QAccessibleInterface* node = open.back();
            open.pop_back();
            if (const auto found = titles.find(node->object()); found != titles.end()) read.push_back(found->second);
            for (int i = node->childCount(); i-- > 0;)
                if (QAccessibleInterface* child = node->child(i)) open.push_back(child);
        }
        return read;
    };
    const auto shownOrder = [&] {
        std::vector<std::pair<int, std::string>> rows;
        for (const ConversationSummary& entry : list.conversations())
            if (QAbstractButton* button = sidebar().chatRowButton(entry.id); button && button->isVisible())
                rows.emplace_back(button->mapTo(&sidebar(), QPoint(0, 0)).y(), entry.title);
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> titles;
        for (const auto& [top, title] : rows) titles.push_back(title);
        return titles;
    };
    const auto now = wallClockTime(std::chrono::system_clock::now());
    ASSERT_TRUE(app->appState().chatHistoryStore().save(SavedConversation(
        QUuid::createUuid(), "Newest", std::nullopt, now, now, {}, std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    list.reloadConversations();
    settle();
    ASSERT_EQ(shownOrder().front(), "Newest");
    EXPECT_EQ(readOrder(), shownOrder()) << "after a take was added";
    list.renameConversation(list.conversations().at(2).id, "Renamed");
    list.flush();
    settle();
    EXPECT_EQ(readOrder(), shownOrder()) << "after a rename";
}

// The session ends (SIGTERM) while a change cannot be saved: the quit sequence asks
// nothing, and its log names each conversation not written and why.
TEST_F(RealWindow, ASessionEndThatCannotSaveLogsWhatWasNotWritten) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    storeConversations(1);
    open();
    const QUuid id = app->appState().chatList().conversations().at(0).id;
    disk.fill();
    app->appState().chatList().renameConversation(id, "Drums");
    app->appState().chatList().flush();
    test::LogCapture log;
    app->quitSequence();
    EXPECT_EQ(app->notSavedQuestion(), nullptr) << "nothing is asked";
    const std::vector<std::string> said = log.lines("was not written");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(id.toString(QUuid::WithoutBraces).toStdString() + " \"Drums\""), std::string::npos)
        << said[0];
    if (disk.isFilesystem()) {
        EXPECT_NE(said[0].find(disk.reason().toStdString()), std::string::npos) << said[0];
    }
    EXPECT_TRUE(log.contains("quit sequence finished"));
}

// At the default size every tab's Cue Notes are as high as their lines (72 to 110
// points), and the Rig rows show above them, whole, each taking its click.
TEST_F(RealWindow, CueNotesTakeTheirHeightAndTheRigRowsShowAboveThem) {
    open();
    ASSERT_EQ(window().size(), QSize(1180, 760));
    QPointer<SidebarHintsView> hints = sidebar().hintsView();
    // The panel's height for what it holds, and whether its lines all show.
    const auto expectFitted = [&](const char* what) {
        SCOPED_TRACE(what);
        QWidget* body = hints->scrollArea()->widget();
        const int content = body->heightForWidth(hints->scrollArea()->viewport()->width());
        const int range = hints->scrollArea()->verticalScrollBar()->maximum();
        if (content <= 110) {
            EXPECT_EQ(hints->height(), std::max(content, 72)) << "content " << content;
            EXPECT_EQ(range, 0) << "every line in sight";
        } else {
            EXPECT_GE(hints->height(), 72);
            EXPECT_LE(hints->height(), 110);
            EXPECT_GT(range, 0) << "the rest of the lines scroll";
            // The panel ends between two lines, none cut through, and the first of
            // the hidden ones would not have fitted.
            QWidget* view = hints->scrollArea()->viewport();
            bool hiddenFound = false;
            for (MelkoText* line : hints->lineTexts()) {
                const int top = line->mapTo(view, QPoint(0, 0)).y();
                for (int bottom : line->lineBottoms(line->width())) {
                    const int lineTop = top + bottom - QFontMetrics(line->font()).height();
                    EXPECT_FALSE(lineTop < view->height() && top + bottom > view->height())
                        << line->text().toStdString() << ": a line cut through at the panel's foot";
                    if (!hiddenFound && top + bottom > view->height()) {
                        hiddenFound = true;
                        EXPECT_GT(top + bottom + (hints->height() - view->height()), 110 - 2)
                            << "a line left out that had room";
                    }
                }
            }
        }
        // The panel stands below the list, inside the sidebar.
        EXPECT_GE(hints->y(), sidebarList()->geometry().bottom());
        EXPECT_LE(hints->geometry().bottom(), sidebar().height());
        return content;
    };
    for (AppTab tab : {AppTab::chat, AppTab::session, AppTab::setup, AppTab::projectPrep, AppTab::settings}) {
        app->appState().setSelectedTab(tab);
        settle();
        expectFitted(rawValue(tab).c_str());
    }
    // Project Prep's four lines outgrow the panel.
    EXPECT_GT(hints->scrollArea()->verticalScrollBar()->maximum(), 0);
    // Short notes: the least height; a few: just their height.
    const struct {
        const char* what;
        std::vector<std::string> lines;
        bool atMinimum;
    } shortNotes[] = {
        {"one short line", {"Pick a row."}, true},
        {"two lines", {"Pick a row to open its pane.", "Melko listens while Live plays."}, false},
    };
    for (const auto& notes : shortNotes) {
        hints->setModel({"Cue Notes", notes.lines});
        settle();
        const int content = expectFitted(notes.what);
        EXPECT_EQ(content < 72, notes.atMinimum) << notes.what << ": content " << content;
        EXPECT_LE(content, 110) << notes.what;
    }

    app->appState().setSelectedTab(AppTab::chat);
    settle();
    const QRect list = within(sidebarList()->viewport(), &sidebar());
    for (AppTab tab : {AppTab::setup, AppTab::projectPrep, AppTab::settings}) {
        SCOPED_TRACE(rawValue(tab));
        QWidget* row = sidebar().railButton(tab)->parentWidget();
        const QRect shown = within(row, &sidebar());
        EXPECT_TRUE(list.contains(shown))
            << "row " << shown.y() << "-" << shown.bottom() << " in list " << list.y() << "-" << list.bottom();
        EXPECT_LT(shown.bottom(), within(hints, &sidebar()).top());
        clickInWindow(row, row->rect().center());
        settle();
        EXPECT_EQ(app->appState().selectedTab(), tab);
    }
}

// Asked for less than the minimum, the window keeps 900 x 480 for the console
// below its menu bar: the console's frame, its foot and the Cue Notes stay whole.
TEST_F(RealWindow, AtTheSmallestSizeTheConsoleKeepsItsBottomEdge) {
    open();
    QPointer<QMenuBar> bar = window().menuBar();
    ASSERT_FALSE(bar->isNativeMenuBar());
    window().resize(800, 400);
    app->mainView().windowConfigurator()->update();
    settle();
    MainView& view = app->mainView();
    EXPECT_EQ(view.size(), QSize(900, 480));
    EXPECT_EQ(window().height(), 480 + bar->height());
    EXPECT_GE(window().minimumHeight(), 480 + bar->height());
    // The main view lies whole inside the window, under the menu bar.
    const QRect viewInWindow = within(&view, &window());
    EXPECT_TRUE(window().rect().contains(viewInWindow));
    EXPECT_GE(viewInWindow.top(), bar->geometry().bottom());
    // The console: 4 points outside its frame and 4 inside it at the foot.
    const QRect side = within(&sidebar(), &view);
    EXPECT_EQ(side.bottom(), view.height() - 1 - 8);
    const QRect notes = within(sidebar().hintsView(), &view);
    EXPECT_GE(notes.height(), 72);
    EXPECT_LE(notes.bottom(), side.bottom() - 10);
    // A click on the notes' foot reaches them: nothing covers it.
    QWidget* hints = sidebar().hintsView();
    const QPoint foot(hints->width() / 2, hints->height() - 3);
    QWidget* under = window().childAt(hints->mapTo(&window(), foot));
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(under == hints || hints->isAncestorOf(under));
}

// A take's title of any length leaves the sidebar as it is: as narrow at the least
// as with short titles, every row and the new-chat button inside the list, the title
// shortened with an ellipsis on its row and whole in its tooltip and rename field.
TEST_F(RealWindow, ALongTakeTitleLeavesTheSidebarWhole) {
    storeConversations(3);
    open();
    QPointer<QScrollArea> list = sidebarList();
    const int least = list->widget()->minimumSizeHint().width();
    ASSERT_LE(least, list->viewport()->width());
    const QUuid id = app->appState().chatList().conversations().front().id;
    const std::string titles[] = {
        "Check the resonance around three kilohertz please",
        "Tighten the kick and bass so the low end stops fighting with the sub in the drop",
        std::string(90, 'W'),  // one word: nowhere to break it
    };
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        app->appState().chatList().renameConversation(id, title);
        settle();
        for (bool smallest : {false, true}) {
            SCOPED_TRACE(smallest ? "least size" : "default size");
            window().resize(smallest ? QSize(800, 400) : QSize(1180, 760));
            app->mainView().windowConfigurator()->update();
            settle();
            EXPECT_EQ(sidebar().QWidget::width(), SidebarView::width);
            EXPECT_EQ(list->widget()->minimumSizeHint().width(), least);
            EXPECT_LE(list->widget()->width(), list->viewport()->width());
            const QRect view = list->viewport()->rect();
            for (QWidget* part :
                 {static_cast<QWidget*>(sidebar().chatRowButton(id)), static_cast<QWidget*>(sidebar().newChatButton()),
                  sidebar().railButton(AppTab::settings)->parentWidget()}) {
                const QRect shown = within(part, list->viewport());
                EXPECT_GE(shown.left(), view.left()) << part->metaObject()->className();
                EXPECT_LE(shown.right(), view.right()) << part->metaObject()->className();
            }
            const auto cut = test::cutParts(&sidebar());
            EXPECT_TRUE(cut.empty()) << test::describe(cut).toStdString();
        }
        QAbstractButton* row = sidebar().chatRowButton(id);
        auto* shownTitle = row->findChild<MelkoText*>();
        ASSERT_NE(shownTitle, nullptr);
        EXPECT_EQ(shownTitle->text().toStdString(), title);
        EXPECT_TRUE(test::textfit::cutInItsBox(shownTitle, true).startsWith(QStringLiteral("shortened")))
            << "shown with an ellipsis";
        EXPECT_EQ(row->toolTip().toStdString(), title);
        sidebar().beginChatRename(id);
        settle();
        ASSERT_NE(sidebar().renameField(), nullptr);
        EXPECT_EQ(sidebar().renameField()->text().toStdString(), title);
        EXPECT_LE(within(sidebar().renameField(), list->viewport()).right(), list->viewport()->rect().right());
        sidebar().cancelChatRename();
        settle();
    }
}

// The window with advanced mode and Logic support on, chatting on LM Studio (where
// nothing answers): the most crowded chat header and settings.
struct CrowdedWindow : RealWindow {
    QSize defaultSize;

    void openCrowded() {
        // Drawn as the program draws it: its style sets the controls' widths; no motion
        // under way when a picture is read.
        MelkoStyle::install(*qApp);
        MelkoMotion::setSettled(true);
        UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
        ASSERT_TRUE(MelkoConfigStore::update([](Json& c) {
            c["model_provider"] = "lmStudio";
            c["lm_studio_base_url"] = "http://127.0.0.1:9";
            c["selected_model_id"] = "qwen/qwen3-8b";
            c["logic_support_enabled"] = true;
        }));
        open();
        defaultSize = window().size();
        ASSERT_NE(app->appState().embeddedChat(), nullptr) << "the chat on LM Studio";
    }
    // The window asked for less than its minimum (it keeps 900 x 480 for the console),
    // or back at its default size.
    void useSize(bool smallest) {
        window().resize(smallest ? QSize(800, 400) : defaultSize);
        app->mainView().windowConfigurator()->update();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        if (smallest) {
            ASSERT_EQ(app->mainView().size(), QSize(900, 480));
        }
    }
    void show(AppTab tab) {
        app->appState().setSelectedTab(tab);
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    QWidget* pane() { return app->mainView().pane(); }
    // `name`'s widget as it is shown now (a rebuilt header leaves its old one behind a moment).
    QWidget* shown(const QString& name) {
        for (QWidget* w : pane()->findChildren<QWidget*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Every text of `root` whole: none cut, clipped or shortened.
    static void expectWhole(const QWidget* root, const char* what) {
        const auto cut = test::cutParts(root, true);
        EXPECT_TRUE(cut.empty()) << what << ":\n" << test::describe(cut).toStdString();
    }
};

const char* sizeName(bool smallest) {
    return smallest ? "900 x 480" : "default size";
}

// The chat header keeps its title, badge and every control's text whole; once the
// chat has its first message the DAW switch is still drawn, at half its ink.
TEST_F(CrowdedWindow, TheChatHeaderKeepsItsTextsAndDrawsTheLockedDAWSwitch) {
    openCrowded();
    show(AppTab::chat);
    for (bool smallest : {true, false}) {
        SCOPED_TRACE(sizeName(smallest));
        useSize(smallest);
        QPointer<QWidget> header = shown(QStringLiteral("ChatHeader"));
        ASSERT_NE(header, nullptr);
        expectWhole(header, "chat header");
        // Within the pane, whole.
        EXPECT_TRUE(QRect(QPoint(0, 0), pane()->size()).contains(within(header, pane())));
        // The page asks only for its parts' least heights: the transcript gives way and
        // the input bar shows without scrolling the page.
        QScrollArea* page = pane()->findChild<PaneLayout*>()->scrollArea();
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << "the chat page fits its view";
        auto* bar = pane()->findChild<ChatInputBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(QRect(QPoint(0, 0), pane()->size()).contains(within(bar, pane()))) << "the input bar in view";
    }

    // The first message, typed and sent as a user does.
    useSize(true);
    auto* chat = qobject_cast<ChatTab*>(pane());
    if (!chat) chat = pane()->findChild<ChatTab*>();
    ASSERT_NE(chat, nullptr);
    ChatInputEditor* editor = chat->inputBar()->editor();
    clickInWindow(editor, editor->rect().center());
    QTest::keyClicks(editor, QStringLiteral("How does my low end look?"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown(QStringLiteral("DAWLockHint")) != nullptr;
    })) << "waited for the first message to lock the switch";
    // The turn ends at once (nothing answers on LM Studio's port): the header rebuilt for
    // the idle chat stays as it is while its picture is read.
    ASSERT_TRUE(test::waitUntil([&] { return chat->statusBadgeText() == QStringLiteral("READY"); }))
        << "waited for the failed turn to end";
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    ASSERT_NE(shown(QStringLiteral("DAWLockHint")), nullptr) << "still locked once the turn ended";
    expectWhole(shown(QStringLiteral("ChatHeader")), "locked chat header");

    // The segments' labels in the window's picture: ink above their plate, at half strength.
    const QImage picture = window().grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto brightest = [&](const QString& name, int* background) {
        QWidget* segment = shown(name);
        EXPECT_NE(segment, nullptr) << name.toStdString();
        if (!segment) return 0;
        const QRect r = within(segment, &window());
        std::vector<int> levels;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = picture.pixel(x, y);
                levels.push_back(std::max({qRed(p), qGreen(p), qBlue(p)}));
            }
        std::sort(levels.begin(), levels.end());
        *background = levels[levels.size() / 2];
        return levels.back();
    };
    int plate = 0;
    const int logic = brightest(QStringLiteral("DAWSegment:Logic"), &plate);
    EXPECT_GT(logic, plate + 16) << "the unselected segment's label is drawn";
    EXPECT_LT(logic, qRed(MelkoTheme::textTertiary().rgb()) - 10) << "and dimmed";
    const int ableton = brightest(QStringLiteral("DAWSegment:Ableton"), &plate);
    EXPECT_GT(ableton, plate + 40) << "the selected segment's label is drawn";
    EXPECT_LT(ableton, 200) << "and dimmed";
}

// The Session transport: titles, readouts and value screens whole, and the play
// button its whole circle, at the least size and the default one.
TEST_F(CrowdedWindow, TheSessionTransportKeepsItsTextsAndItsButtonsWhole) {
    openCrowded();
    show(AppTab::session);
    QPointer<TransportBar> transport;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        transport = pane() ? pane()->findChild<TransportBar*>() : nullptr;
        return transport && transport->isVisible();
    })) << "waited for the transport of the connected set";
    for (bool smallest : {true, false}) {
        SCOPED_TRACE(sizeName(smallest));
        useSize(smallest);
        transport = pane()->findChild<TransportBar*>();
        ASSERT_NE(transport, nullptr);
        expectWhole(transport, "transport");
        for (int i = 0; i < 4; ++i) {
            SkinnedTransportButton* button = transport->button(i);
            EXPECT_EQ(button->size(), button->sizeHint()) << "button " << i;
            EXPECT_EQ(test::textfit::clippedBy(button), nullptr) << "button " << i;
        }
        EXPECT_GE(transport->button(2)->width(), 44);
    }
}

// Settings in each provider: no sideways scrolling, every text whole.
TEST_F(CrowdedWindow, SettingsFitTheWindowInEachProvider) {
    openCrowded();
    show(AppTab::settings);
    for (ModelProvider provider : {ModelProvider::dezeda, ModelProvider::openRouter, ModelProvider::lmStudio}) {
        app->appState().modelSettings().setModelProvider(provider);
        settle();
        for (bool smallest : {true, false}) {
            SCOPED_TRACE(rawValue(provider) + ", " + sizeName(smallest));
            useSize(smallest);
            auto* scroll = pane()->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
            expectWhole(pane(), "settings");
        }
    }
}

// Setup: the pane header's long title whole (on two lines if it must), and every
// step title whole on its line, never below 10 points.
TEST_F(CrowdedWindow, SetupKeepsThePaneTitleAndTheStepTitlesWhole) {
    openCrowded();
    show(AppTab::setup);
    auto* tab = qobject_cast<SetupTab*>(pane());
    ASSERT_NE(tab, nullptr);
    QPointer<SetupItemRow> row = tab->row(SetupItem::pluginSettings);
    clickInWindow(row, row->rect().center());
    settle();
    ASSERT_EQ(tab->viewModel().selectedItem(), SetupItem::pluginSettings);
    for (bool smallest : {true, false}) {
        SCOPED_TRACE(sizeName(smallest));
        useSize(smallest);
        ASSERT_NE(tab->header(), nullptr);
        EXPECT_EQ(tab->header()->titleText()->text(), QStringLiteral("Enable VST3 in Ableton"));
        expectWhole(tab->header(), "pane header");
        for (SetupItem item :
             {SetupItem::abletonDetection, SetupItem::abletonSetup, SetupItem::vst3Plugin, SetupItem::pluginSettings}) {
            MelkoText* title = tab->row(item)->titleText();
            SCOPED_TRACE(title->text().toStdString());
            expectWhole(tab->row(item), "step row");
            EXPECT_GE(title->drawnPointSize(), 10 - 1e-9);
        }
    }
}

// The message field's hint at the chat's largest zoom in the least window: whole, on
// as many lines as it needs (it was cut after "...or modify the"); the field grows for
// it, and shrinks back to one line once something is typed.
TEST_F(CrowdedWindow, TheMessageHintIsWholeAtTheLargestZoomInTheLeastWindow) {
    openCrowded();
    show(AppTab::chat);
    useSize(true);
    auto* chat = qobject_cast<ChatTab*>(pane());
    ASSERT_NE(chat, nullptr);
    QPointer<ChatInputEditor> editor = chat->inputBar()->editor();
    const int oneLine = editor->height();
    for (int i = 0; i < 12; ++i) chat->applyZoom(TextZoomShortcut::increase);
    settle();
    ASSERT_TRUE(editor->showsPlaceholder());
    EXPECT_TRUE(editor->placeholderFits());
    expectWhole(chat->inputBar(), "input bar");
    EXPECT_GT(editor->height(), oneLine) << "the field grew for the hint's lines";
    chat->inputBar()->setText(QStringLiteral("Hi"));
    settle();
    EXPECT_LT(editor->height(), ChatInputEditor::maximumHeight);
    EXPECT_EQ(editor->height() - 2, editor->fontMetrics().lineSpacing() + 16) << "one line of text";
}

// The chat says what is so: with LM Studio chosen and no model of it selected, the
// header names no model (it named the hosted default, which LM Studio does not
// serve), its picker read out as "Model" with that value. With Live gone the words of
// the header, the deck's screens and a reply being written no longer say ready,
// armed or live; the Session's transport light is no longer green from the last
// reading of a set that played.
TEST_F(CrowdedWindow, TheChatsWordsSayWhichModelAndWhetherLiveIsThere) {
    live.set().playing = true;
    openCrowded();
    show(AppTab::chat);
    auto* chat = qobject_cast<ChatTab*>(pane());
    ASSERT_NE(chat, nullptr);
    const auto picker = [&] { return QAccessible::queryAccessibleInterface(chat->modelPicker()); };
    EXPECT_EQ(chat->modelLabelText(), QStringLiteral("qwen3-8b"));
    EXPECT_EQ(picker()->text(QAccessible::Name), QStringLiteral("Model"));
    EXPECT_EQ(picker()->text(QAccessible::Value), QStringLiteral("qwen3-8b"));
    app->appState().modelSettings().setSelectedModelId(ModelSettings::defaultModelId);
    settle();
    EXPECT_EQ(chat->modelLabelText(), QStringLiteral("Choose Model"));
    EXPECT_EQ(picker()->text(QAccessible::Value), QStringLiteral("Choose Model"));

    // The words shown while Live answers, then without it.
    const auto words = [&] {
        QStringList shown;
        for (MelkoText* text : this->shown(QStringLiteral("ChatHeader"))->findChildren<MelkoText*>())
            if (text->isVisible()) shown << text->text();
        for (MelkoValueScreen* screen : chat->deckValueScreens()) shown << screen->valueText()->text();
        for (MelkoActivityLabel* label : chat->messageList()->findChildren<MelkoActivityLabel*>())
            shown << label->titleText()->text();
        return shown;
    };
    const QRegularExpression linked(QStringLiteral("\\b(READY|ARMED|LIVE)\\b"));
    ASSERT_TRUE(test::waitUntil([&] { return chat->statusBadgeText() == QStringLiteral("READY"); }));
    EXPECT_TRUE(words().join(QLatin1Char(' ')).contains(linked)) << words().join(QLatin1Char('|')).toStdString();
    show(AppTab::session);
    QPointer<TransportBar> transport;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        transport = pane() ? pane()->findChild<TransportBar*>() : nullptr;
        return transport && transport->isVisible() && transport->lightColor() == MelkoTheme::success();
    })) << "waited for the set that plays";

    live.close();
    live.dropConnections();
    ASSERT_TRUE(test::waitUntil([&] {
        return app->appState().sessionViewModel()->connectionStatus() == ConnectionStatus::disconnected;
    })) << "waited for the link to go";
    settle();
    transport = pane()->findChild<TransportBar*>();
    ASSERT_NE(transport, nullptr);
    EXPECT_NE(transport->lightColor(), MelkoTheme::success()) << "green from the last reading";
    show(AppTab::chat);
    chat = qobject_cast<ChatTab*>(pane());
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->linkGone());
    for (const QString& word : words()) EXPECT_FALSE(word.contains(linked)) << word.toStdString();
    EXPECT_EQ(chat->statusBadgeText(), QStringLiteral("NO LINK"));
}

// ----- the keyboard -----

// What assistive technologies call `widget`.
QString spokenName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

QString describeStop(QWidget* widget) {
    const QString name = spokenName(widget);
    return QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" \"") +
           (name.isEmpty() ? widget->objectName() : name) + QLatin1Char('"');
}

// What keeps part of `widget` from being seen, or empty: a view around it that does
// not show all of it, or a widget drawn over it (made after it, or raised above it).
QString hiddenPartOf(const QWidget* widget) {
    QRect box = widget->rect();
    const QWidget* inner = widget;
    for (const QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        box.translate(inner->pos());
        bool above = false;
        for (QObject* child : outer->children()) {
            if (child == inner) above = true;
            auto* sibling = qobject_cast<QWidget*>(child);
            if (!above || !sibling || sibling == inner || sibling->isHidden() || sibling->isWindow() ||
                qobject_cast<FocusRing*>(sibling) || standInTarget(sibling))
                continue;
            if (sibling->geometry().intersects(box))
                return QStringLiteral("covered by ") + QString::fromLatin1(sibling->metaObject()->className());
        }
        const auto* area = qobject_cast<const QAbstractScrollArea*>(outer->parentWidget());
        if (((area && area->viewport() == outer) || outer->isWindow()) && !outer->rect().contains(box))
            return QStringLiteral("not whole in the view of ") +
                   test::textfit::nameOf(outer->parentWidget() ? outer->parentWidget() : outer);
        if (outer->isWindow()) return {};
        inner = outer;
    }
    return {};
}

// The WCAG 2.x contrast ratio of two colours (1 to 21).
double contrastRatio(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The non-text contrast a ring holds to: 3:1 against what it borders.
constexpr double kRingContrast = 3.0;
// The share of a ring's outermost pixels that are its bright line for it to be whole
// (a few at a knob's track or a corner blend with what they border).
constexpr double kWholeRing = 0.85;

// The keyboard's ring of `widget`, read from its window's picture with the focus
// and without it: how many pixels change, over what box, and how many of them are
// the ink of the control's own texts (a ring through its letters). And how far it
// stands apart from what it borders: of the pixels just outside it (the surface
// around the control) and just inside it (the control's own fill, or the surface
// between the control and a ring that stands off it), the share that have a pixel
// of the ring within its width at least 3:1 from them.
struct RingLook {
    int changed = 0;
    QRect spread;  // in the widget's coordinates
    // Pixels of the ring on or beside the ink of the control's texts.
    int onText = 0;
    // The ring runs all round: what it bounds cannot be reached from outside it (a
    // ring cut off by its control's box is open where the box cuts it).
    bool closed = false;
    // Of its outermost pixels, the share that are its bright line: a ring cut off by its
    // control's box shows its dark inner line where the box cuts it.
    double brightOutside = 0;
    double apartFromSurface = 0;
    double apartFromFill = 0;
};

// The share of `edge` (pixels of `plain`) with a pixel of `ring` (as `focused`
// draws it) within `reach` at least 3:1 from it.
double shareApart(const std::vector<QPoint>& edge, const std::vector<std::vector<char>>& ring, const QImage& focused,
                  const QImage& plain, int reach) {
    if (edge.empty()) return 0;
    int apart = 0;
    for (const QPoint& p : edge) {
        bool found = false;
        for (int dy = -reach; dy <= reach && !found; ++dy)
            for (int dx = -reach; dx <= reach && !found; ++dx) {
                const int x = p.x() + dx, y = p.y() + dy;
                if (y < 0 || x < 0 || y >= int(ring.size()) || x >= int(ring[0].size()) || !ring[y][x]) continue;
                found = contrastRatio(focused.pixel(x, y), plain.pixel(p)) >= kRingContrast;
            }
        apart += found ? 1 : 0;
    }
    return double(apart) / double(edge.size());
}

RingLook ringOf(QWidget* widget) {
    QPointer<QWidget> window = widget->window();
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    // A ring may stand a few points outside its control.
    const QRect place = QRect(origin, widget->size()).adjusted(-6, -6, 6, 6) & window->rect();
    const QImage focused = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
    widget->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
    widget->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // The pictures are in the screen's pixels: the places measured in points scale by its ratio.
    const double ratio = focused.devicePixelRatio();
    const auto pixels = [ratio](const QRect& r) {
        return QRect(QPoint(qRound(r.left() * ratio), qRound(r.top() * ratio)),
                     QSize(qRound(r.width() * ratio), qRound(r.height() * ratio)));
    };
    // The ink of the control's texts in the plain picture: pixels of the text's own
    // colour, in the text's box (its descenders and side bearings a little beyond).
    std::vector<std::pair<QRect, QColor>> texts;
    const auto addText = [&](const QWidget* text, const QColor& colour) {
        const QRect box(text->mapTo(window, QPoint(0, 0)) - place.topLeft(), text->size());
        texts.emplace_back(pixels(box.adjusted(-3, -3, 3, 3)), colour);
    };
    for (MelkoText* text : widget->findChildren<MelkoText*>())
        if (text->isVisible() && !text->text().isEmpty()) addText(text, text->color());
    // A link or a label draws its own text.
    if (auto* link = qobject_cast<MelkoLink*>(widget)) addText(link, link->color());
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
        addText(label, label->palette().color(QPalette::WindowText));
    const auto near = [](QRgb pixel, const QColor& colour) {
        return std::abs(qRed(pixel) - colour.red()) < 24 && std::abs(qGreen(pixel) - colour.green()) < 24 &&
               std::abs(qBlue(pixel) - colour.blue()) < 24;
    };
    RingLook look;
    const int width = std::min(focused.width(), plain.width()), height = std::min(focused.height(), plain.height());
    // A ring pixel on the ink, or right beside it: a ring that touches the letters runs through them.
    const auto onInk = [&](int x, int y, const QRect& box, const QColor& colour) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < width && py < height && box.contains(px, py) &&
                    near(plain.pixel(px, py), colour))
                    return true;
            }
        return false;
    };
    // What the focus changes, and of that what stands out more than a control's own
    // glow or tint as it takes the focus: the ring's course, which parts it outside
    // from inside (its dark line over a dark fill changes little, yet it is drawn).
    std::vector<std::vector<char>> ring(std::size_t(height), std::vector<char>(std::size_t(width), 0));
    std::vector<std::vector<char>> course = ring;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb f = focused.pixel(x, y), p = plain.pixel(x, y);
            if (f == p) continue;
            ring[y][x] = 1;
            course[y][x] = std::max({std::abs(qRed(f) - qRed(p)), std::abs(qGreen(f) - qGreen(p)),
                                     std::abs(qBlue(f) - qBlue(p))}) > 24;
            ++look.changed;
            look.spread |= QRect(QPoint(x, y), QSize(1, 1));
            if (!course[y][x]) continue;
            for (const auto& [box, colour] : texts)
                if (onInk(x, y, box, colour)) {
                    ++look.onText;
                    break;
                }
        }
    // In points, in the widget's coordinates.
    const QRect spreadPixels = look.spread;
    if (!look.spread.isNull())
        look.spread =
            QRect(QPoint(int(std::floor(look.spread.left() / ratio)), int(std::floor(look.spread.top() / ratio))),
                  QPoint(int(std::ceil((look.spread.right() + 1) / ratio)) - 1,
                         int(std::ceil((look.spread.bottom() + 1) / ratio)) - 1))
                .translated(place.topLeft() - origin);
    // Outside the ring: what the picture's edge reaches without crossing it.
    std::vector<std::vector<char>> outside(std::size_t(height), std::vector<char>(std::size_t(width), 0));
    std::vector<QPoint> open;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x == 0 || y == 0 || x == width - 1 || y == height - 1) && !course[y][x]) {
                outside[y][x] = 1;
                open.emplace_back(x, y);
            }
    while (!open.empty()) {
        const QPoint p = open.back();
        open.pop_back();
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint n = p + d;
            if (n.x() < 0 || n.y() < 0 || n.x() >= width || n.y() >= height || course[n.y()][n.x()] ||
                outside[n.y()][n.x()])
                continue;
            outside[n.y()][n.x()] = 1;
            open.push_back(n);
        }
    }
    // Closed: the middle of what it spans is not outside it (nor on it, for a ring that is
    // a thick line across a small control).
    if (!spreadPixels.isNull()) {
        const QPoint middle = spreadPixels.center();
        look.closed = !outside[middle.y()][middle.x()];
    }
    {
        int outermost = 0, bright = 0;
        const QRgb shade = MelkoTheme::focusRingShade().rgb();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!course[y][x]) continue;
                bool facesOutside = false;
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint n = QPoint(x, y) + d;
                    if (n.x() >= 0 && n.y() >= 0 && n.x() < width && n.y() < height && outside[n.y()][n.x()])
                        facesOutside = true;
                }
                if (!facesOutside) continue;
                ++outermost;
                if (contrastRatio(focused.pixel(x, y), shade) >= 1.5) ++bright;
            }
        look.brightOutside = outermost ? double(bright) / outermost : 1.0;
    }
    std::vector<QPoint> outerEdge, innerEdge;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            if (course[y][x] || !(course[y - 1][x] || course[y + 1][x] || course[y][x - 1] || course[y][x + 1]))
                continue;
            (outside[y][x] ? outerEdge : innerEdge).emplace_back(x, y);
        }
    const int reach = int(std::ceil(SurfacePainter::focusRingWidth * ratio));
    look.apartFromSurface = shareApart(outerEdge, ring, focused, plain, reach);
    look.apartFromFill = shareApart(innerEdge, ring, focused, plain, reach);
    return look;
}

// Where `widget` draws itself, in global coordinates: the box of what it paints (its
// children and its ring included) at least half opaque.
QRect drawnArea(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128) box |= QRect(x, y, 1, 1);
    return box.translated(widget->mapToGlobal(QPoint(0, 0)));
}

// The window of the crowded tests, three takes in its sidebar, walked by Tab.
struct KeyboardWindow : CrowdedWindow {
    void openWithTakes() {
        storeConversations(3);
        openCrowded();
    }
    // The stop named `name` under `root` (the first one shown).
    QWidget* named(const QWidget* root, const QString& name) {
        for (QWidget* w : root->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && spokenName(w) == name) return w;
        ADD_FAILURE() << "no stop named " << name.toStdString();
        return nullptr;
    }
    // The stops of the sidebar, top to bottom.
    std::vector<QWidget*> sidebarStops() {
        std::vector<QWidget*> stops = {sidebar().railButton(AppTab::chat), sidebar().newChatButton(),
                                       sidebar().railButton(AppTab::session)};
        for (const ConversationSummary& take : app->appState().chatList().conversations())
            stops.push_back(sidebar().chatRowButton(take.id));
        for (AppTab tab : {AppTab::setup, AppTab::projectPrep, AppTab::settings})
            stops.push_back(sidebar().railButton(tab));
        // Cue Notes, when the sidebar has room for them.
        if (sidebar().hintsView()->isVisible()) stops.push_back(sidebar().hintsView()->scrollArea());
        return stops;
    }
    static QWidget* scrollAround(QWidget* widget) {
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
        return nullptr;
    }
    // The controls of the shown pane that must be stops, in reading order (after the
    // walk: the track list builds its rows as Tab reaches them).
    std::vector<QWidget*> paneStops(AppTab tab) {
        QWidget* p = pane();
        std::vector<QWidget*> stops;
        switch (tab) {
        case AppTab::chat: {
            auto* chat = qobject_cast<ChatTab*>(p);
            stops = {chat->transcriptMenu()};
            if (chat->showsPromptDeck()) {
                // A new chat: its DAW can still change; the deck's pads.
                stops.push_back(shown(QStringLiteral("DAWSegment:Ableton")));
                stops.push_back(shown(QStringLiteral("DAWSegment:Logic")));
                stops.push_back(chat->modelPicker());
                // The deck, which the keys scroll to its cards below the pads.
                stops.push_back(chat->promptDeckView());
                for (const SuggestedPrompt& prompt : ChatPromptDeckModel::standard().renderPlan(false).prompts)
                    stops.push_back(
                        chat->promptDeck()->findChild<QWidget*>(QString::fromStdString("PromptPad:" + prompt.title)));
            } else {
                // A conversation: the transcript, which the keys scroll, and in it each
                // table or code block that runs past the bubble's side.
                stops.push_back(chat->modelPicker());
                auto* transcript = chat->messageList()->findChild<QScrollArea*>();
                stops.push_back(transcript);
                for (QScrollArea* block : transcript->widget()->findChildren<QScrollArea*>())
                    if (block->isVisible() && block->widget()->width() > block->viewport()->width())
                        stops.push_back(block);
            }
            stops.push_back(chat->inputBar()->editor());
            // Send, once there is something to send.
            if (chat->inputBar()->button()->isEnabled()) stops.push_back(chat->inputBar()->button());
            break;
        }
        case AppTab::session: {
            auto* session = qobject_cast<SessionTab*>(p);
            for (int i = 0; i < 4; ++i) stops.push_back(session->transportBar()->button(i));
            TrackList* tracks = session->trackList();
            stops.push_back(tracks);
            for (int row = 0; row < tracks->trackCount(); ++row)
                stops.push_back(tracks->builtRow(row) ? tracks->builtRow(row)->chainArea() : nullptr);
            stops.push_back(session->refreshButton());
            break;
        }
        case AppTab::setup: {
            auto* setup = qobject_cast<SetupTab*>(p);
            for (SetupItem item : {SetupItem::abletonDetection, SetupItem::abletonSetup, SetupItem::vst3Plugin,
                                   SetupItem::pluginSettings})
                stops.push_back(setup->row(item));
            stops.push_back(scrollAround(setup->header()));
            break;
        }
        case AppTab::projectPrep:
            stops = {scrollAround(named(p, QStringLiteral("Advanced Strip Pass"))),
                     named(p, QStringLiteral("Browse for .als files")),
                     named(p, QStringLiteral("Browse for .als Files")), named(p, QStringLiteral("Advanced Strip Pass")),
                     named(p, QStringLiteral("Plugin Browser"))};
            break;
        case AppTab::settings: {
            auto* settings = qobject_cast<SettingsTab*>(p);
            stops = {scrollAround(settings->cacheSlider()), settings->cacheSlider(), settings->analyticsSwitch(),
                     settings->advancedSwitch(), settings->providerPicker()};
            for (const char* name : {"Open LM Studio", "Download LM Studio", "Get Tested Model", "Server Docs"})
                stops.push_back(named(p, QString::fromLatin1(name)));
            stops.push_back(settings->findChild<QLineEdit*>());
            stops.push_back(named(p, QStringLiteral("Refresh Models")));
            stops.push_back(settings->logicSwitch());
            stops.push_back(settings->dawPicker());
            stops.push_back(named(p, QStringLiteral("Open Source Licenses")));
            break;
        }
        }
        return stops;
    }
    // The focused control whole where it can be seen, its ring around it.
    void expectSeenWithRing(QWidget* focus) {
        SCOPED_TRACE(describeStop(focus).toStdString());
        const QString hidden = hiddenPartOf(focus);
        EXPECT_TRUE(hidden.isEmpty()) << hidden.toStdString();
        const RingLook ring = ringOf(focus);
        // Around it: over its whole box, or around the round control it draws inside
        // it (a disc in the middle of its glow); a slider's around its knob.
        const bool slider = qobject_cast<QAbstractSlider*>(focus) != nullptr;
        const QSize box = slider ? QSize(focus->height(), focus->height())
                                 : QSize(focus->width(), std::min(focus->width(), focus->height()));
        const QSize around = focus->width() == focus->height() ? box * 0.6 : box - QSize(4, 4);
        EXPECT_GE(ring.changed, around.width() + around.height()) << "a ring drawn";
        EXPECT_GE(ring.spread.width(), around.width()) << "a ring around it, side to side";
        EXPECT_GE(ring.spread.height(), around.height()) << "a ring around it, top to bottom";
        if (!slider) {
            EXPECT_TRUE(ring.spread.contains(focus->rect().center())) << "a ring around its middle";
        }
        // (A view's content passes under its edges as it scrolls.)
        if (!qobject_cast<QAbstractScrollArea*>(focus)) {
            EXPECT_EQ(ring.onText, 0) << "the ring runs through its text";
        }
        EXPECT_TRUE(ring.closed) << "a ring open where something cuts it";
        EXPECT_GE(ring.brightOutside, kWholeRing) << "a ring cut off by its control's box";
        EXPECT_EQ(window().focusWidget(), focus);
        // A target the pointer can hit.
        EXPECT_GE(std::min(focus->width(), focus->height()), MelkoTapButton::leastTargetSize)
            << "a small target: " << focus->width() << " x " << focus->height();
        // Read out as what it is, by name.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(accessible, nullptr);
        const QAccessible::Role role = accessible->role();
        // (Qt reads every view that scrolls so.)
        if (!qobject_cast<QAbstractScrollArea*>(focus)) {
            EXPECT_NE(role, QAccessible::Client) << "read as a generic element";
        }
        EXPECT_FALSE(spokenName(focus).trimmed().isEmpty()) << "read out without a name";
        // Where it is said to be: its own box (where it takes the pointer and shows its
        // ring), holding all it draws.
        const QRect reported = accessible->rect();
        const QRect own(focus->mapToGlobal(QPoint(0, 0)), focus->size());
        const QRect drawn = drawnArea(focus);
        const auto describe = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
        };
        EXPECT_TRUE(std::abs(reported.left() - own.left()) <= 2 && std::abs(reported.top() - own.top()) <= 2 &&
                    std::abs(reported.right() - own.right()) <= 2 && std::abs(reported.bottom() - own.bottom()) <= 2)
            << "reported at " << describe(reported) << ", its box " << describe(own);
        EXPECT_TRUE(reported.adjusted(-2, -2, 2, 2).contains(drawn))
            << "reported at " << describe(reported) << ", drawn over " << describe(drawn);
        // Its ring stands apart from the surface around it and from its own fill.
        EXPECT_GE(ring.apartFromSurface, 0.95) << "a ring lost in the surface around it";
        EXPECT_GE(ring.apartFromFill, 0.95) << "a ring lost in the control's own colours";
    }
    // What the walk reads the texts of: the pane, or what stands in its place.
    virtual QWidget* textsRoot() { return pane(); }
    // The texts of the pane seen whole so far.
    std::set<const QWidget*> seenTexts;
    void noteSeenTexts() {
        for (const QWidget* w : textsRoot()->findChildren<QWidget*>())
            if ((qobject_cast<const MelkoText*>(w) || qobject_cast<const QLabel*>(w)) &&
                !test::textfit::partOf(w).isEmpty() && w->isVisible() && hiddenPartOf(w).isEmpty())
                seenTexts.insert(w);
    }
    // Every text of the pane that no stop of `stops` brought whole into view, and
    // that lies in no view the keys scroll (a stop among them).
    std::vector<QString> textsOutOfReach(const std::vector<QWidget*>& stops) {
        std::vector<QString> out;
        for (const QWidget* w : textsRoot()->findChildren<QWidget*>()) {
            if (!(qobject_cast<const MelkoText*>(w) || qobject_cast<const QLabel*>(w)) ||
                test::textfit::partOf(w).isEmpty() || !w->isVisible() || seenTexts.count(w))
                continue;
            bool scrolledByKeys = false;
            for (QWidget* stop : stops)
                if (auto* area = qobject_cast<QAbstractScrollArea*>(stop); area && area->isAncestorOf(w))
                    scrolledByKeys = true;
            if (!scrolledByKeys) out.push_back(test::textfit::partOf(w));
        }
        return out;
    }
    // Presses `key` from the focused control until the focus comes back to `start`,
    // checking each stop on the way: seen whole, its ring around it. The stops in order.
    std::vector<QWidget*> walk(QWidget* start, Qt::KeyboardModifiers modifiers) {
        std::vector<QWidget*> stops;
        seenTexts.clear();
        noteSeenTexts();
        for (int i = 0; i < 300; ++i) {
            QTest::keyClick(window().focusWidget(), Qt::Key_Tab, modifiers);
            settle();
            QWidget* focus = window().focusWidget();
            EXPECT_NE(focus, nullptr);
            if (!focus) return stops;
            if (std::find(stops.begin(), stops.end(), focus) != stops.end()) {
                ADD_FAILURE() << describeStop(focus).toStdString() << " came round again before "
                              << describeStop(start).toStdString();
                return stops;
            }
            expectSeenWithRing(focus);
            noteSeenTexts();
            if (focus == start) return stops;  // round again: seen as well
            stops.push_back(focus);
        }
        ADD_FAILURE() << "Tab never came back to " << describeStop(start).toStdString();
        return stops;
    }
};

// Each page at the least size and the default one, walked by Tab from the sidebar's
// first row round to it again: every control a user operates is a stop, in reading
// order (the sidebar top to bottom, then the pane); each stop shows whole where its
// views let it be seen and draws its ring around it. Shift+Tab walks the same way back.
TEST_F(KeyboardWindow, TabReachesEveryControlInReadingOrderOnEveryPage) {
    // A conversation of a few turns among the takes.
    using Role = ChatMessage::Role;
    const auto now = wallClockTime(std::chrono::system_clock::now());
    const QUuid conversation = QUuid::createUuid();
    ASSERT_TRUE(ChatHistoryStore().save(SavedConversation(
        conversation, "Low end check", std::nullopt, now, now,
        {ChatMessage(Role::user, "How does my low end look?"),
         ChatMessage(Role::assistant, "The kick and the bass overlap around 80 Hz. Cut the bass there by 3 dB.")},
        std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    // And one whose reply holds a table and a code block, both wider than the bubble.
    const QUuid markdown = QUuid::createUuid();
    ASSERT_TRUE(ChatHistoryStore().save(SavedConversation(
        markdown, "Band cuts", std::nullopt, now, now,
        {ChatMessage(Role::user, "Which bands clash?"),
         ChatMessage(
             Role::assistant,
             "Here is what clashes:\n\n"
             "| Track | Band | Cut | Why it clashes with the kick | Fix |\n"
             "|---|---|---|---|---|\n"
             "| Bass DI | 60-90 Hz | -3 dB | The fundamental sits under the kick's body | Sidechain the bass |\n"
             "| Pad Stack | 200-400 Hz | -2 dB | Low mids mask the snare's weight | Narrow bell cut |\n\n"
             "```python\nset_eq_band(track='Bass DI', band=2, frequency_hz=75, gain_db=-3.0, q=1.2)  "
             "# under the kick\n```")},
        std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
    openWithTakes();
    // The chat three times: new, with the conversation open, with the reply of Markdown.
    const AppTab pages[] = {AppTab::chat,  AppTab::chat,        AppTab::chat,    AppTab::session,
                            AppTab::setup, AppTab::projectPrep, AppTab::settings};
    for (std::size_t page = 0; page < std::size(pages); ++page) {
        const AppTab tab = pages[page];
        if (page == 1 || page == 2) {
            app->appState().chatList().switchConversation(page == 1 ? conversation : markdown);
            ASSERT_TRUE(test::waitUntil([&] {
                settle();
                auto* chat = qobject_cast<ChatTab*>(pane());
                return chat && !chat->showsPromptDeck();
            })) << "waited for the conversation to show";
            // A reply half written: Send is on.
            qobject_cast<ChatTab*>(pane())->inputBar()->setText(QStringLiteral("Sidechain it instead."));
        }
        show(tab);
        if (tab == AppTab::session) {
            ASSERT_TRUE(test::waitUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                auto* session = qobject_cast<SessionTab*>(pane());
                return session && session->trackList()->trackCount() >= 4 && session->showsTransportBar();
            })) << "waited for the tracks of the connected set";
        }
        for (bool smallest : {true, false}) {
            SCOPED_TRACE(rawValue(tab) + ", " + sizeName(smallest));
            useSize(smallest);
            QWidget* start = sidebar().railButton(AppTab::chat);
            start->setFocus(Qt::OtherFocusReason);
            const std::vector<QWidget*> forward = walk(start, Qt::NoModifier);

            std::vector<QWidget*> wanted = sidebarStops();
            for (QWidget* stop : paneStops(tab)) wanted.push_back(stop);
            if (page == 2) {
                // The reply's table and its code block, named by what they hold.
                QStringList blocks;
                for (QWidget* stop : forward)
                    if (qobject_cast<QScrollArea*>(stop) &&
                        qobject_cast<ChatTab*>(pane())->messageList()->isAncestorOf(stop) &&
                        stop != qobject_cast<ChatTab*>(pane())->messageList()->findChild<QScrollArea*>())
                        blocks << spokenName(stop);
                EXPECT_EQ(blocks,
                          (QStringList{QStringLiteral("Table: Track, Band, Cut, Why it clashes with the kick, Fix"),
                                       QStringLiteral("PYTHON code")}));
            }
            wanted.erase(wanted.begin());  // the start
            std::size_t at = 0;
            for (QWidget* stop : wanted) {
                ASSERT_NE(stop, nullptr);
                const auto found = std::find(forward.begin(), forward.end(), stop);
                EXPECT_NE(found, forward.end())
                    << describeStop(stop).toStdString() << " is no stop" << (stop->isVisible() ? "" : " (hidden)")
                    << (stop->isEnabled() ? "" : " (disabled)");
                if (found == forward.end()) continue;
                EXPECT_GE(std::size_t(found - forward.begin()), at)
                    << describeStop(stop).toStdString() << " comes before the stop above it";
                at = std::size_t(found - forward.begin());
            }

            // Nothing on the page out of the keyboard's reach: each text came into view
            // with a stop, or lies in a view that the keys scroll.
            for (const QString& text : textsOutOfReach(forward))
                ADD_FAILURE() << "\"" << text.left(60).toStdString() << "\" never comes into view from the keyboard";

            // Back: the same stops the other way round, each seen with its ring.
            start->setFocus(Qt::OtherFocusReason);
            const std::vector<QWidget*> back = walk(start, Qt::ShiftModifier);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), forward.rbegin(), forward.rend()))
                << "Shift+Tab went through " << back.size() << " stops, Tab through " << forward.size();
        }
    }
}

// A button that disables itself while it works keeps the keyboard's focus in its
// place: Space on Refresh session, then Space again, and one refresh runs, nothing
// else is pressed (it went to the sidebar's Chat); once the refresh ends the button
// has the focus back. Settings' Reset alike: a second Space leaves Usage Analytics
// as it was (it switched it on), and Tab goes on to it from where Reset stands.
TEST_F(KeyboardWindow, AButtonThatDisablesItselfKeepsTheFocus) {
    openWithTakes();
    const auto tabTo = [&](QWidget* control) {
        sidebar().railButton(AppTab::chat)->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 80 && window().focusWidget() != control; ++i) {
            QTest::keyClick(window().focusWidget(), Qt::Key_Tab);
            settle();
        }
        ASSERT_EQ(window().focusWidget(), control) << "Tab stops at " << describeStop(control).toStdString();
    };
    // The focus waits over the control, read out as it, unavailable, ringed.
    const auto expectKeptFor = [&](QWidget* control) {
        QPointer<QWidget> focus = window().focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(standInTarget(focus), control) << describeStop(focus).toStdString();
        EXPECT_EQ(within(focus, &window()), within(control, &window()));
        EXPECT_TRUE(hiddenPartOf(control).isEmpty());
        EXPECT_EQ(spokenName(focus), spokenName(control));
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(focus)->state().disabled);
        const FocusRing* ring = FocusRing::existing(focus);
        EXPECT_TRUE(ring && ring->isShown()) << "its ring where the control is";
    };

    show(AppTab::session);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* session = qobject_cast<SessionTab*>(pane());
        return session && session->trackList()->trackCount() >= 4 &&
               !app->appState().sessionViewModel()->isRefreshing() && session->refreshButton()->isEnabled();
    })) << "waited for the tracks of the connected set";
    auto* session = qobject_cast<SessionTab*>(pane());
    QPointer<QWidget> refresh = session->refreshButton();
    EXPECT_GE(refresh->width(), MelkoTapButton::leastTargetSize);
    EXPECT_GE(refresh->height(), MelkoTapButton::leastTargetSize);
    tabTo(refresh);
    fakelive::Fault busy;
    busy.untilReleased = true;
    live.setFault("get_session_info", busy);
    const int reads = live.receivedCount("get_session_info");
    QTest::keyClick(window().focusWidget(), Qt::Key_Space);
    settle();
    ASSERT_FALSE(refresh->isEnabled()) << "refreshing";
    expectKeptFor(refresh);
    QTest::keyClick(window().focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(app->appState().selectedTab(), AppTab::session) << "the sidebar's Chat was pressed";
    ASSERT_TRUE(test::waitUntil([&] { return live.receivedCount("get_session_info") > reads; }))
        << "waited for the refresh's read";
    live.clearFaults();
    live.releaseHeld();
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return refresh->isEnabled();
    })) << "waited for the refresh to end";
    EXPECT_EQ(live.receivedCount("get_session_info"), reads + 1) << "one refresh";
    EXPECT_EQ(window().focusWidget(), refresh) << "the focus back on the button";

    show(AppTab::settings);
    auto* settings = qobject_cast<SettingsTab*>(pane());
    ASSERT_NE(settings, nullptr);
    app->appState().modelSettings().setCacheTTLMinutes(30);
    settle();
    QPointer<QWidget> reset = settings->resetButton();
    ASSERT_TRUE(reset->isEnabled());
    tabTo(reset);
    const bool analytics = settings->analyticsSwitch()->isChecked();
    QTest::keyClick(window().focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(app->appState().modelSettings().cacheTTLMinutes(), 10);
    ASSERT_FALSE(reset->isEnabled());
    expectKeptFor(reset);
    QTest::keyClick(window().focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(settings->analyticsSwitch()->isChecked(), analytics) << "Usage Analytics switched";
    QTest::keyClick(window().focusWidget(), Qt::Key_Tab);
    settle();
    EXPECT_EQ(window().focusWidget(), settings->analyticsSwitch()) << "Tab goes on from Reset's place";
}

// New Chat, by the keyboard, from another page and from the chat itself: the new
// chat's message field takes the focus (it stayed on the sidebar's button).
TEST_F(KeyboardWindow, NewChatPutsTheFocusInTheMessageField) {
    openWithTakes();
    for (AppTab from : {AppTab::settings, AppTab::chat}) {
        SCOPED_TRACE(rawValue(from));
        show(from);
        const std::size_t takes = app->appState().chatList().conversations().size();
        sidebar().newChatButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window().focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            auto* chat = qobject_cast<ChatTab*>(pane());
            return chat && chat->showsPromptDeck() && window().focusWidget() == chat->inputBar()->editor();
        })) << "the focus is on "
            << (window().focusWidget() ? describeStop(window().focusWidget()).toStdString() : std::string("nothing"));
        EXPECT_EQ(app->appState().selectedTab(), AppTab::chat);
        EXPECT_GE(app->appState().chatList().conversations().size(), takes);
        EXPECT_TRUE(hiddenPartOf(window().focusWidget()).isEmpty());
    }
}

// The first run in the program's window over a wizard model of scripted installers
// and automation, passed from the keyboard alone.
struct WizardWindow : KeyboardWindow {
    std::shared_ptr<test::WizardRig> rig = std::make_shared<test::WizardRig>();
    PaneTable panes = PaneTable::standard();

    QWidget* textsRoot() override { return wizard(); }
    WizardView* wizard() { return app->mainView().findChild<WizardView*>(); }
    WizardViewModel& model() { return wizard()->model(); }

    void openWizard() {
        MelkoStyle::install(*qApp);
        MelkoMotion::setSettled(true);
        panes.wizard = [rig = rig](AppState& state, QWidget* parent) {
            WizardView::Services services;
            services.permission = std::make_shared<ScriptedAccessibilityPermission>(true);
            services.openAccessibilitySettings = [] {};
            services.ejectedInstallerVolumeName = [] { return std::optional<std::string>(); };
            return new WizardView(state, rig->makeModel(), services, parent);
        };
        UserDefaults().remove("wizardCompleted");
        MelkoApplication::Options options;
        options.services = services();
        options.panes = &panes;
        options.registration = std::make_shared<ScriptedLaunchRegistration>();
        app = std::make_unique<MelkoApplication>(std::move(options));
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
        defaultSize = window().size();
        useSize(true);
        ASSERT_NE(wizard(), nullptr);
        ASSERT_TRUE(waitForStage(WizardStage::Kind::welcome));
    }
    // The stage shown, laid out, its focus placed.
    bool waitForStage(WizardStage::Kind kind) {
        return test::waitUntil([&] {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            settle();
            return model().stage().kind() == kind && window().focusWidget() &&
                   wizard()->isAncestorOf(window().focusWidget());
        });
    }
    // Where a stage that appeared put the focus: on its first control, whole in view;
    // or, where the text above that control would not stay in view with it, on the
    // page at its top.
    void expectStageFocus(const char* stage) {
        SCOPED_TRACE(stage);
        QWidget* focus = window().focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(hiddenPartOf(focus).isEmpty())
            << describeStop(focus).toStdString() << ": " << hiddenPartOf(focus).toStdString();
        EXPECT_FALSE(spokenName(focus).isEmpty());
        const std::vector<QWidget*> stops = tabStopsInReadingOrder(wizard()->stageContent());
        if (focus == wizard()->scrollArea()) {
            EXPECT_EQ(wizard()->scrollArea()->verticalScrollBar()->value(), 0) << "the page at its top";
            ASSERT_FALSE(stops.empty());
            EXPECT_FALSE(hiddenPartOf(stops.front()).isEmpty()) << "the first control was in view";
        } else {
            ASSERT_FALSE(stops.empty());
            EXPECT_EQ(focus, stops.front()) << describeStop(focus).toStdString();
        }
    }
    // The stage walked by Tab round to where it began, and back by Shift+Tab, in the
    // least window and the default one: every stop named, ringed, whole in view.
    void walkStage(const char* stage) {
        for (bool smallest : {true, false}) {
            SCOPED_TRACE(std::string(stage) + ", " + sizeName(smallest));
            useSize(smallest);
            QWidget* start = window().focusWidget();
            ASSERT_NE(start, nullptr);
            const std::vector<QWidget*> forward = walk(start, Qt::NoModifier);
            EXPECT_TRUE(std::find(forward.begin(), forward.end(), wizard()->scrollArea()) != forward.end() ||
                        start == wizard()->scrollArea())
                << "the page is a stop";
            std::vector<QWidget*> round = forward;
            round.push_back(start);
            for (const QString& text : textsOutOfReach(round))
                ADD_FAILURE() << "\"" << text.left(60).toStdString() << "\" never comes into view from the keyboard";
            const std::vector<QWidget*> back = walk(start, Qt::ShiftModifier);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), forward.rbegin(), forward.rend()))
                << "Shift+Tab went through " << back.size() << " stops, Tab through " << forward.size();
        }
        useSize(true);
    }
    // Tab from the focus to the button titled `title`.
    QWidget* tabTo(const QString& title) {
        for (int i = 0; i < 40; ++i) {
            if (window().focusWidget() == wizard()->button(title)) return window().focusWidget();
            QTest::keyClick(window().focusWidget(), Qt::Key_Tab);
            settle();
        }
        ADD_FAILURE() << "Tab never reached " << title.toStdString();
        return window().focusWidget();
    }
    void press(Qt::Key key = Qt::Key_Space) {
        QTest::keyClick(window().focusWidget(), key);
        settle();
    }
    // The main window's first control has the keyboard's focus, in view: the chat's
    // message field where the chat is there, else the first stop of the window (waited
    // for: the main window comes in place of the wizard, and its chat after it).
    bool firstControlHasTheFocus(bool chatAvailable) {
        return test::waitUntil([&] {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            auto* chat = qobject_cast<ChatTab*>(pane());
            QWidget* first = chatAvailable ? (chat ? chat->inputBar()->editor() : nullptr)
                                           : tabStopsInReadingOrder(&app->mainView()).front();
            return first && window().focusWidget() == first && hiddenPartOf(first).isEmpty();
        });
    }
};

// The first run from the keyboard alone, in the least window, the default one: each
// stage walked round by Tab (every stop named, ringed, whole in view), the focus put
// on each new stage's first control in view, the picker's choice read out as
// selected, the automation's step and count announced as they change, its failure's
// reason read with the buttons that answer it, the manual guide's page first.
TEST_F(WizardWindow, TheFirstRunIsPassedByTabSpaceAndReturnAlone) {
    rig->installer->found = {
        test::liveInstallation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app", {4121}),
        test::liveInstallation("Ableton Live 11 Standard", "/Users/someone/Applications/Ableton Live 11 Standard.app")};
    rig->runner->holdAt = "enable-vst3";
    rig->runner->failAt = "select-melko";
    openWizard();
    using Kind = WizardStage::Kind;

    expectStageFocus("welcome");
    EXPECT_EQ(window().focusWidget(), wizard()->button(QStringLiteral("Get Started")));
    walkStage("welcome");
    press(Qt::Key_Return);  // Return presses it, as Space does
    ASSERT_TRUE(waitForStage(Kind::detected));

    // Two installations, none chosen yet: neither read out as selected.
    expectStageFocus("detected");
    auto* picker = wizard()->stageContent()->findChild<AbletonInstallationPicker*>();
    ASSERT_NE(picker, nullptr);
    const auto selected = [&] {
        std::vector<bool> out;
        for (InstallationRow* row : wizard()->stageContent()->findChildren<InstallationRow*>())
            out.push_back(QAccessible::queryAccessibleInterface(row)->state().selected);
        return out;
    };
    EXPECT_EQ(selected(), (std::vector<bool>{false, false}));
    walkStage("detected, two installations");
    // The second chosen by Space: it is read out as selected, the focus stays on it.
    auto* second = wizard()->stageContent()->findChildren<InstallationRow*>().at(1);
    second->setFocus(Qt::TabFocusReason);
    press();
    ASSERT_TRUE(waitForStage(Kind::detected));
    ASSERT_TRUE(model().selectedInstallation().has_value());
    EXPECT_EQ(selected(), (std::vector<bool>{false, true}));
    auto* chosen = qobject_cast<InstallationRow*>(window().focusWidget());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->installation().path, "/Users/someone/Applications/Ableton Live 11 Standard.app");
    EXPECT_TRUE(hiddenPartOf(chosen).isEmpty());
    walkStage("detected, ready to install");
    tabTo(QStringLiteral("Install"));
    press(Qt::Key_Enter);  // the keypad's Enter too
    ASSERT_TRUE(waitForStage(Kind::enableSetup));

    expectStageFocus("enable setup");
    walkStage("enable setup");
    tabTo(QStringLiteral("Enable Melko in Ableton"));
    press();
    ASSERT_TRUE(waitForStage(Kind::enabling));
    ASSERT_TRUE(test::waitUntil([&] { return rig->runner->runs == 1; })) << "waited for the run";
    settle();
    expectStageFocus("enabling");
    QPointer<QScrollArea> steps = wizard()->stepsArea();
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(window().focusWidget(), steps) << "the steps, whole in view";
    EXPECT_EQ(spokenName(steps), QStringLiteral("Setup steps"));
    auto* progress = steps->findChild<AutomationProgressView*>();
    ASSERT_NE(progress, nullptr);
    // The step being run and the count, read with the focused list and by the
    // progress bar (its name the step, its value the steps done), follow each step.
    const auto readOut = [&] { return QAccessible::queryAccessibleInterface(steps)->text(QAccessible::Description); };
    QAccessibleInterface* bar = nullptr;
    for (QWidget* w : progress->findChildren<QWidget*>())
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            a && a->role() == QAccessible::ProgressBar)
            bar = a;
    ASSERT_NE(bar, nullptr);
    const QString running = progress->progressText();
    EXPECT_TRUE(running.startsWith(progress->statusText()->text()) &&
                running.endsWith(QStringLiteral(", ") + progress->countText()->text()))
        << running.toStdString();
    EXPECT_EQ(readOut(), running);
    EXPECT_EQ(bar->text(QAccessible::Name), running);
    ASSERT_NE(bar->valueInterface(), nullptr);
    const int doneBefore = bar->valueInterface()->currentValue().toInt();
    walkStage("enabling");
    QStringList followed{readOut()};
    int doneAfter = doneBefore;
    AutomationFlow* flow = rig->runner->flows.back();
    // (Read while the list stands: the failure draws the stage again.)
    QObject::connect(flow, &AutomationFlow::currentStepIndexChanged, steps, [&] {
        if (followed.back() != readOut()) followed << readOut();
        doneAfter = bar->valueInterface()->currentValue().toInt();
    });
    rig->runner->release();
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return model().enableError().has_value();
    })) << "waited for the run to fail";
    EXPECT_GE(followed.size(), 2) << "the next step read out";
    EXPECT_GT(doneAfter, doneBefore) << "the steps done read out";
    ASSERT_TRUE(waitForStage(Kind::enabling));

    // Failed: the focus where it was, the reason read with the buttons that answer it.
    EXPECT_TRUE(hiddenPartOf(window().focusWidget()).isEmpty());
    for (const char* title : {"Retry Automation", "Set Up Manually Instead"}) {
        QWidget* button = wizard()->button(QLatin1String(title));
        ASSERT_NE(button, nullptr) << title;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description).toStdString(),
                  rig->runner->failure)
            << title;
    }
    walkStage("automation failed");
    tabTo(QStringLiteral("Set Up Manually Instead"));
    press();
    ASSERT_TRUE(waitForStage(Kind::manualSetup));

    // The guide: its page first, at its top, so its steps come before "Done".
    expectStageFocus("manual guide");
    EXPECT_EQ(window().focusWidget(), wizard()->scrollArea());
    EXPECT_EQ(spokenName(wizard()->scrollArea()), QStringLiteral("Enable Melko Manually"));
    walkStage("manual guide");
    // A press there does nothing; "Done" is reached by Tab.
    press();
    EXPECT_EQ(model().stage().kind(), Kind::manualSetup);
    tabTo(QStringLiteral("Done \u2014 Finish Setup"));
    press();
    ASSERT_TRUE(waitForStage(Kind::ready));

    // Complete: what was configured, each check at its line.
    expectStageFocus("complete");
    EXPECT_EQ(window().focusWidget(), wizard()->button(QStringLiteral("Start Making Music")));
    for (MelkoSymbol* check : wizard()->stageContent()->findChildren<MelkoSymbol*>()) {
        auto* line = check->parentWidget()->findChild<MelkoText*>();
        ASSERT_NE(line, nullptr);
        const double ink = QFontMetricsF(line->font()).horizontalAdvance(line->text());
        const double inkStart = line->x() + (line->width() - ink) / 2;
        EXPECT_LE(inkStart - (check->x() + check->width()), 12) << line->text().toStdString();
    }
    walkStage("complete");
    press();
    EXPECT_TRUE(test::waitUntil([&] { return !app->appState().isFirstRun(); })) << "the first run ended";
    // The main window starts at its first control: nothing had the focus, and Tab
    // went to the sidebar's foot. (No chat here: its service needs signing in.)
    ASSERT_EQ(app->appState().embeddedChat(), nullptr);
    EXPECT_TRUE(firstControlHasTheFocus(false))
        << "the focus is on "
        << (window().focusWidget() ? describeStop(window().focusWidget()).toStdString() : std::string("nothing"));
}

// A failed installation: "Setup Issue" gives the focus to Try Again, which is read out
// with why; and with no DAW found, "Continue Without a DAW".
TEST_F(WizardWindow, ASetupIssueAndNoDAWAreReachedAndReadOut) {
    using Kind = WizardStage::Kind;
    const struct {
        const char* name;
        bool found;
        Kind stage;
        const char* button;
    } cases[] = {
        {"setup issue", true, Kind::error, "Try Again"},
        {"no DAW", false, Kind::notFound, "Continue Without a DAW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        rig = std::make_shared<test::WizardRig>();
        if (c.found)
            rig->installer->found = {
                test::liveInstallation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app")};
        rig->installer->result = {false, false, {"Could not copy the remote script: Permission denied"}};
        if (!c.found) {
            // A chat on LM Studio, there once the first run ends.
            UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
            ASSERT_TRUE(MelkoConfigStore::update([](Json& config) {
                config["model_provider"] = "lmStudio";
                config["lm_studio_base_url"] = "http://127.0.0.1:9";
                config["selected_model_id"] = "qwen/qwen3-8b";
            }));
        }
        openWizard();
        press();
        if (c.found) {
            ASSERT_TRUE(waitForStage(Kind::detected));
            tabTo(QStringLiteral("Install"));
            press();
        }
        ASSERT_TRUE(waitForStage(c.stage));
        expectStageFocus(c.name);
        QWidget* button = wizard()->button(QLatin1String(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(window().focusWidget(), button);
        if (c.stage == Kind::error) {
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)
                            ->text(QAccessible::Description)
                            .contains(QStringLiteral("Permission denied")));
        }
        walkStage(c.name);
        if (c.stage == Kind::notFound) {
            // Going on without a DAW: the main window's first control takes the focus.
            tabTo(QLatin1String(c.button));
            press(Qt::Key_Return);
            ASSERT_TRUE(test::waitUntil([&] { return !app->appState().isFirstRun(); })) << "the first run ended";
            ASSERT_TRUE(test::waitUntil([&] { return app->appState().embeddedChat() != nullptr; }))
                << "waited for the chat";
            EXPECT_TRUE(firstControlHasTheFocus(true))
                << "the focus is on "
                << (window().focusWidget() ? describeStop(window().focusWidget()).toStdString()
                                           : std::string("nothing"));
        }
    }
}

// The product service on loopback ports: one takes the download and never
// answers (an update under way), the other sends a few bytes that are no installer
// (the update fails, and says why on two lines).
struct ProductService {
    QTcpServer silent;
    QTcpServer answering;
    ProductService() {
        EXPECT_TRUE(silent.listen(QHostAddress::LocalHost));
        EXPECT_TRUE(answering.listen(QHostAddress::LocalHost));
        QObject::connect(&answering, &QTcpServer::newConnection, &answering, [this] {
            while (QTcpSocket* socket = answering.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    if (socket->property("answered").toBool()) return;
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    static QString base(const QTcpServer& server) {
        return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    }
    LatestVersionInfo update(bool answered) const {
        const QString url = base(answered ? answering : silent) + QStringLiteral("download/installer");
        return {"1a2b3c4d5e6f", "v1.0.4", url.toStdString(), std::string(64, 'a')};
    }
};

// The crowded window at its least size with the update banner over the pane: an
// update offered by the product service, under way, or failed.
struct LeastWindow : CrowdedWindow {
    ProductService service;
    QUuid conversation;

    void openWithUpdate() {
        // A conversation of a few turns, and two earlier ones.
        using Role = ChatMessage::Role;
        storeConversations(2);
        const auto now = wallClockTime(std::chrono::system_clock::now());
        conversation = QUuid::createUuid();
        ASSERT_TRUE(ChatHistoryStore().save(SavedConversation(
            conversation, "Low end check", std::nullopt, now, now,
            {ChatMessage(Role::user, "How does my low end look?"),
             ChatMessage(Role::assistant, "The kick and the bass overlap around 80 Hz. Cut the bass there by 3 dB."),
             ChatMessage(Role::user, "Sidechain it instead."),
             ChatMessage(Role::assistant, "Done: the bass ducks under every kick now. Play the chorus and listen.")},
            std::vector<AnyJSON>{}, 0, 0, DAW::ableton)));
        const LatestVersionInfo offered = service.update(false);
        const QString base = ProductService::base(service.silent);
        adjustServices = [offered, base](AppState::Services& s) {
            s.checkForUpdate = [offered]() -> QCoro::Task<std::optional<LatestVersionInfo>> {
                std::optional<LatestVersionInfo> found = offered;
                co_return found;
            };
            AppUpdater::Environment updater = AppUpdater::Environment::system();
            updater.runningBundlePath = [] { return std::optional<std::string>("/opt/melko/Melko.app"); };
            updater.serviceBase = [base] { return QUrl(base); };
            updater.terminate = [] {};
            s.updaterEnvironment = updater;
        };
        openCrowded();
        ASSERT_TRUE(test::waitUntil([&] { return app->appState().availableUpdate().has_value(); }))
            << "waited for the update check's offer";
    }
    enum class Banner { offer, downloading, failed };
    static const char* nameOf(Banner banner) {
        return banner == Banner::offer ? "offer" : banner == Banner::downloading ? "downloading" : "failed";
    }
    void showBanner(Banner banner) {
        AppUpdater& updater = app->appState().appUpdater();
        updater.cancel();
        if (banner == Banner::downloading) updater.performUpdate(service.update(false));
        if (banner == Banner::failed) {
            updater.performUpdate(service.update(true));
            ASSERT_TRUE(test::waitUntil([&] { return updater.error().has_value(); })) << "waited for the failure";
        }
        settle();
        auto* shown = window().findChild<UpdateBannerView*>();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->isVisible());
        const UpdateBannerModel::Row rows[] = {UpdateBannerModel::Row::offer, UpdateBannerModel::Row::progress,
                                               UpdateBannerModel::Row::error};
        EXPECT_EQ(shown->model().row, rows[int(banner)]) << shown->model().text.toStdString();
    }
    // Nothing the window shows is cut or covered.
    void expectNothingCut(const char* what) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        const auto cut = test::cutParts(&window());
        EXPECT_TRUE(cut.empty()) << what << ":\n" << test::describe(cut).toStdString();
    }
    // The pane's footer, under what scrolls: whole in the pane wherever the page stands.
    void expectFooterInView(QWidget* part, const char* what) {
        QPointer<QScrollArea> page = pane()->findChild<PaneLayout*>()->scrollArea();
        for (int at : {page->verticalScrollBar()->maximum(), 0}) {
            page->verticalScrollBar()->setValue(at);
            settle();
            EXPECT_FALSE(page->isAncestorOf(part)) << what << " scrolls with the page";
            EXPECT_TRUE(QRect(QPoint(0, 0), pane()->size()).contains(within(part, pane()))) << what;
        }
    }
};

// At the least window size, under the update banner in each of its states: the
// Session transport's rows and panels whole (the page scrolls to the rest); the
// chat's transcript three lines high under its status rail, with the refusal under
// the header; the sidebar's first recent take whole above Cue Notes, and a take
// being renamed in view.
TEST_F(LeastWindow, UnderTheUpdateBannerNothingIsCutOrCovered) {
    openWithUpdate();
    useSize(true);
    // The chat of the stored conversation, opened from its row, its pick of another
    // model refused (config.json no longer parses).
    clickInWindow(sidebar().chatRowButton(conversation), sidebar().chatRowButton(conversation)->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return app->appState().chatList().activeConversationId() == conversation; }))
        << "waited for the take's row to open its conversation";
    settle();
    ASSERT_EQ(app->appState().selectedTab(), AppTab::chat);
    QFile config(MelkoConfigStore::path());
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("{ not json");
    config.close();
    auto* chat = qobject_cast<ChatTab*>(pane());
    ASSERT_NE(chat, nullptr);
    chat->selectModel("qwen/qwen3-4b");
    settle();
    ASSERT_FALSE(chat->modelSaveErrorText().isEmpty());

    for (Banner banner : {Banner::offer, Banner::downloading, Banner::failed}) {
        SCOPED_TRACE(nameOf(banner));
        showBanner(banner);

        show(AppTab::session);
        QPointer<TransportBar> transport;
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            transport = pane() ? pane()->findChild<TransportBar*>() : nullptr;
            return transport && transport->isVisible();
        })) << "waited for the transport of the connected set";
        expectNothingCut("session");
        QPointer<QScrollArea> page = pane()->findChild<PaneLayout*>()->scrollArea();
        EXPECT_TRUE(page->viewport()->rect().contains(within(transport, page->viewport()))) << "the transport whole";
        auto* session = qobject_cast<SessionTab*>(pane());
        ASSERT_NE(session, nullptr);
        expectFooterInView(pane()->findChild<PaneLayout*>()->footer(), "the status bar");

        show(AppTab::chat);
        chat = qobject_cast<ChatTab*>(pane());
        ASSERT_NE(chat, nullptr);
        ASSERT_FALSE(chat->showsPromptDeck());
        expectNothingCut("chat");
        EXPECT_FALSE(chat->modelSaveErrorText().isEmpty()) << "the refusal under the header";
        QScrollArea* transcript = chat->messageList()->findChild<QScrollArea*>();
        ASSERT_NE(transcript, nullptr);
        const QFontMetricsF text(chat->textZoom().font(ChatTypography::body, QFont::Normal));
        EXPECT_GE(transcript->viewport()->height(), int(std::ceil(3 * text.lineSpacing())) + 20)
            << "three lines under the status rail, inside the transcript's padding";
        const QRect rail = within(chat->messageList()->rail(), chat->messageList());
        EXPECT_LE(rail.bottom(), within(transcript, chat->messageList()).top()) << "the rail covers none of it";
        expectFooterInView(chat->inputBar(), "the input bar");

        // The sidebar beside the session: its first take whole above the notes.
        show(AppTab::session);
        const std::vector<ConversationSummary> takes = app->appState().chatList().conversations();
        ASSERT_EQ(takes.size(), 3u);
        QWidget* first = sidebar().chatRowButton(takes.front().id);
        ASSERT_NE(first, nullptr);
        QPointer<QWidget> list = sidebarList()->viewport();
        const QRect take = within(first, list);
        EXPECT_TRUE(list->rect().contains(take)) << "first take " << take.y() << "-" << take.bottom();
        if (sidebar().hintsView()->isVisible()) {
            EXPECT_LT(within(first, &sidebar()).bottom(), within(sidebar().hintsView(), &sidebar()).top());
        }
        // A take renamed from its menu: its field in view, where the keys go.
        const QUuid last = takes.back().id;
        std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(last));
        menu->actions().at(menu->actions().size() - 2)->trigger();  // "Rename"
        settle();
        QLineEdit* field = sidebar().renameField();
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(list->rect().contains(within(field, list))) << "the rename field in view";
        EXPECT_EQ(field->window()->focusWidget(), field);
        expectNothingCut("sidebar renaming");
        QTest::keyClick(field, Qt::Key_Escape);
        settle();
    }

    // From the least width to 1060 at the least height, where the transport's rows
    // wrap otherwise: still whole.
    show(AppTab::session);
    for (int width = 916; width <= 1060; width += 16) {
        SCOPED_TRACE(width);
        window().resize(width, 400);
        app->mainView().windowConfigurator()->update();
        settle();
        ASSERT_EQ(app->mainView().size(), QSize(width, 480));
        expectNothingCut("session, wider");
        auto* transport = pane()->findChild<TransportBar*>();
        ASSERT_NE(transport, nullptr);
        QScrollArea* page = pane()->findChild<PaneLayout*>()->scrollArea();
        EXPECT_TRUE(page->viewport()->rect().contains(within(transport, page->viewport()))) << "the transport whole";
    }
}

// The chat's intro at the default size under the update banner: its last cards lie
// below the fold, and the keyboard alone brings the last one whole into view: Tab to
// the deck, then the page keys or the arrow keys scroll it (and back to its top).
TEST_F(LeastWindow, TheChatIntrosLastCardComesIntoViewByTheKeyboard) {
    openWithUpdate();
    showBanner(Banner::offer);
    show(AppTab::chat);
    ASSERT_EQ(window().size(), QSize(1180, 760));
    auto* chat = qobject_cast<ChatTab*>(pane());
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->showsPromptDeck());
    QPointer<QScrollArea> deck = chat->promptDeckView();
    const QList<MelkoInfoStrip*> cards = chat->promptDeck()->findChildren<MelkoInfoStrip*>();
    ASSERT_EQ(cards.size(), 2);
    QPointer<MelkoInfoStrip> last = cards.back();
    ASSERT_EQ(last->titleText()->text(), QStringLiteral("Creative Shortcuts"));
    const auto whole = [&] { return seenRect(deck).contains(within(last, deck->viewport())); };
    ASSERT_FALSE(whole()) << "below the fold at 1180 x 760";

    QWidget* start = sidebar().railButton(AppTab::chat);
    start->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 20 && window().focusWidget() != deck; ++i) {
        QTest::keyClick(window().focusWidget(), Qt::Key_Tab);
        settle();
    }
    ASSERT_EQ(window().focusWidget(), deck) << "Tab stops at the deck";
    const struct {
        const char* name;
        Qt::Key down, up;
    } keys[] = {{"page keys", Qt::Key_PageDown, Qt::Key_PageUp}, {"arrow keys", Qt::Key_Down, Qt::Key_Up}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        for (int i = 0; i < 60 && !whole(); ++i) {
            QTest::keyClick(window().focusWidget(), key.down);
            settle();
        }
        EXPECT_TRUE(whole()) << "the last card whole in view";
        EXPECT_EQ(window().focusWidget(), deck);
        for (int i = 0; i < 60 && deck->verticalScrollBar()->value() > 0; ++i) {
            QTest::keyClick(window().focusWidget(), key.up);
            settle();
        }
        EXPECT_EQ(deck->verticalScrollBar()->value(), 0) << "back at its top";
    }
}

// The keyboard's ring where it was lost: on the update banner's Install Update (a
// green primary button) and on the Retention slider (a green knob on a green track).
// Tab brings the focus to each; its ring stands 3:1 apart from the control's own
// colours and from the surface around it.
TEST_F(LeastWindow, TheRingStandsApartOnAPrimaryButtonAndOnASlider) {
    openWithUpdate();
    showBanner(Banner::offer);
    QPushButton* install = nullptr;
    for (QPushButton* button : window().findChild<UpdateBannerView*>()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Install Update")) install = button;
    ASSERT_NE(install, nullptr);
    const struct {
        const char* name;
        AppTab tab;
        std::function<QWidget*()> control;
    } cases[] = {
        {"Install Update", AppTab::chat, [&] { return install; }},
        {"Retention slider", AppTab::settings,
         [&] { return static_cast<QWidget*>(qobject_cast<SettingsTab*>(pane())->cacheSlider()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.tab);
        QPointer<QWidget> control = c.control();
        ASSERT_NE(control, nullptr);
        sidebar().railButton(AppTab::chat)->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 60 && window().focusWidget() != control; ++i) {
            QTest::keyClick(window().focusWidget(), Qt::Key_Tab);
            settle();
        }
        ASSERT_EQ(window().focusWidget(), control) << "Tab stops at it";
        const RingLook ring = ringOf(control);
        EXPECT_GT(ring.changed, 0) << "a ring drawn";
        EXPECT_GE(ring.apartFromFill, 0.95) << "apart from its own colours";
        EXPECT_GE(ring.apartFromSurface, 0.95) << "apart from the surface around it";
    }
}

// The ring checks themselves, on controls drawn wrong on purpose: a slider squeezed
// below its height cuts its knob's ring at the top and the bottom, a link whose ring
// is drawn over its edge runs it through its letters. As the program draws them,
// both rings are whole and clear of the text.
TEST(RingChecks, CatchARingCutByItsBoxAndOneThroughItsLetters) {
    MelkoStyle::install(*qApp);
    MelkoMotion::setSettled(true);
    const auto slider = [](int height) {
        auto* s = new QSlider(Qt::Horizontal);
        s->setRange(1, 24);
        s->setValue(4);
        s->setMinimumWidth(200);
        if (height > 0) s->setFixedHeight(height);
        return s;
    };
    const auto link = [](bool overItsEdge) {
        auto* l =
            new MelkoLink(QStringLiteral("Create or manage keys at OpenRouter"), MelkoTheme::font(TextStyle::caption));
        if (overItsEdge) FocusRing::of(l)->setOutset(0);
        return l;
    };
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        bool whole;
        bool clearOfText;
    } cases[] = {
        {"slider", [&] { return slider(0); }, true, true},
        {"slider squeezed below its knob's ring", [&] { return slider(18); }, false, true},
        {"link", [&] { return link(false); }, true, true},
        {"link ringed over its edge", [&] { return link(true); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(20, 20, 20, 20);
        auto* panel = new MelkoPanel(MelkoPanelStyle::surface, false, 16, 20);
        QPointer<QWidget> control = c.make();
        panel->contentLayout()->addWidget(control, 0, Qt::AlignLeft);
        column->addWidget(panel);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The focus comes by Tab: what took it as the window opened gives it up first.
        if (QWidget* first = QApplication::focusWidget()) first->clearFocus();
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(control->hasFocus());
        const RingLook ring = ringOf(control);
        EXPECT_GT(ring.changed, 0) << "a ring drawn";
        EXPECT_TRUE(ring.closed);
        EXPECT_EQ(ring.brightOutside >= kWholeRing, c.whole) << ring.brightOutside;
        EXPECT_EQ(ring.onText == 0, c.clearOfText) << ring.onText;
    }
}

TEST_F(ShellFixture, TheDiskImageAlertAndItsButtons) {
    test::PlatformRoot root;
    executable = PlatformPaths::current().volumes + "/Melko/Melko.app/Contents/MacOS/Melko";
    make();
    ASSERT_TRUE(state->showDMGWarning());
    ASSERT_NE(view->dmgAlert(), nullptr);
    EXPECT_EQ(view->dmgAlert()->text(), QString::fromLatin1(MainView::dmgAlertTitle));
    EXPECT_EQ(view->dmgAlert()->informativeText(), QString::fromLatin1(MainView::dmgAlertMessage));
#ifndef Q_OS_MACOS
    // What is true here: a disk the desktop mounted, and a copy into the home's Applications folder.
    EXPECT_EQ(test::macOSOnlyWordsIn(test::shownTexts(*view->dmgAlert()) << view->dmgAlert()->windowTitle()),
              QStringList());
    EXPECT_TRUE(view->dmgAlert()->informativeText().contains(QStringLiteral("/media")));
#endif
    // Wide enough for its title on one line.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->dmgAlert()));
    auto* title = view->dmgAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    const QFontMetricsF titleMetrics(title->font());
    EXPECT_GE(title->width(), titleMetrics.horizontalAdvance(title->text()));
    EXPECT_LT(title->height(), 2 * titleMetrics.lineSpacing());
    EXPECT_GE(view->dmgAlert()->width(), MainView::dmgAlertMessageWidth);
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
