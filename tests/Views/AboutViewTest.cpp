// The About window over a real AppUpdater whose environment a test scripts: the
// running bundle (on an installer volume or not) and a local download server
// that stalls or sends part of an archive, so the updater shows each state.

#include <memory>

#include <gtest/gtest.h>

#include <QPointer>

#include <QAccessible>
#include <QProgressBar>
#include <QTest>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include "Config/GitVersion.h"
#include "FakeProvider.h"
#include "Models/Update/AppUpdater.h"
#include "Models/Update/UpdateChecker.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/PlatformPaths.h"
#include "TestAppState.h"
#include "Views/About/AboutView.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Shell/PaneTable.h"
#include "Views/Update/UpdateBannerView.h"
#include "common/TestSupport.h"
#include "fakes/FakeWorkspace.h"
#include "Views/screens/TextFit.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// A download server: it answers with the head and `body` and then keeps the line open.
struct StallingServer {
    QTcpServer server;
    QByteArray head;
    QByteArray body;
    std::vector<QTcpSocket*> clients;
    StallingServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                clients.push_back(s);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    if (!head.isEmpty()) s->write(head + body);
                });
            }
        });
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())); }
};

struct AboutFixture : ::testing::Test {
    StallingServer download;
    std::string bundle = "/opt/melko/Melko.app";
    std::unique_ptr<AppUpdater> updater;
    std::optional<LatestVersionInfo> update;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    std::unique_ptr<AboutView> view;

    void SetUp() override {
        MelkoMotion::setSettled(true);
        AppUpdater::Environment env = AppUpdater::Environment::system();
        env.runningBundlePath = [this] { return std::optional<std::string>(bundle); };
        env.serviceBase = [this] { return download.base(); };
        env.terminate = [] {};
        updater = std::make_unique<AppUpdater>(env);
    }
    void TearDown() override {
        view.reset();
        if (updater) updater->cancel();
        updater.reset();
    }
    void make() {
        view = std::make_unique<AboutView>(
            *updater, [this] { return update; }, nullptr, workspace);
        view->show();
        QCoreApplication::processEvents();
    }
    LatestVersionInfo record() const {
        return {"abc1234", "1.2.3",
                download.base().resolved(QUrl(QStringLiteral("download/installer"))).toString().toStdString(),
                std::string(64, 'a')};
    }
    void press(const QString& title) { press(view.get(), title); }
    void press(AboutView* on, const QString& title) {
        QCoreApplication::processEvents();
        auto* b = qobject_cast<QPushButton*>(on->button(title));
        ASSERT_NE(b, nullptr) << title.toStdString();
        b->click();
        QCoreApplication::processEvents();
    }
};

TEST_F(AboutFixture, UpToDateWithoutAnUpdateRecord) {
    make();
    EXPECT_EQ(view->updateState(), AboutView::UpdateState::none);
    EXPECT_TRUE(view->texts().contains(QStringLiteral("Up to date")));
    EXPECT_TRUE(view->texts().contains(QStringLiteral("Melko")));
    EXPECT_EQ(view->width(), AboutView::fixedWidth);
    EXPECT_TRUE(view->showsIcon()) << "the program carries its icon";
}

TEST_F(AboutFixture, AvailableThenUpdating) {
    update = record();
    make();
    EXPECT_EQ(view->updateState(), AboutView::UpdateState::available);
    EXPECT_TRUE(view->texts().contains(QStringLiteral("Melko 1.2.3 is available")));
    press(QStringLiteral("Install Update"));
    EXPECT_EQ(view->updateState(), AboutView::UpdateState::updating)
        << updater->error().value_or(QString()).toStdString();
    EXPECT_TRUE(view->texts().contains(QStringLiteral("Downloading...")));
    ASSERT_NE(view->progressBar(), nullptr);
    EXPECT_EQ(view->progressBar()->maximum(), 0);  // indeterminate at 0
}

TEST_F(AboutFixture, FailedOffersRetryAndAManualDownload) {
    update = record();
    bundle = PlatformPaths::current().volumes + "/Melko/Melko.app";
    make();
    press(QStringLiteral("Install Update"));
    EXPECT_EQ(view->updateState(), AboutView::UpdateState::failed);
    EXPECT_TRUE(
        view->texts().contains(QStringLiteral("Please move Melko to your Applications folder before updating.")));
    // No download address was kept: the manual download does nothing.
    press(QStringLiteral("Download Manually"));
    EXPECT_TRUE(workspace->openedURLs.empty());

    // From the installed place, a download that breaks off fails with an address kept.
    bundle = "/opt/melko/Melko.app";
    download.head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    press(QStringLiteral("Try Again"));
    ASSERT_TRUE(test::waitUntil([&] { return !updater->isUpdating() && updater->error(); }, 10s));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->updateState(), AboutView::UpdateState::failed);
    press(QStringLiteral("Download Manually"));
    ASSERT_EQ(workspace->openedURLs.size(), 1u);
    EXPECT_EQ(workspace->openedURLs[0].toString().toStdString(), record().downloadURL);
}

// Install Update starts the record the latest check holds: one published again
// under the same version (a new address and checksum) is the one taken, though
// nothing on screen changed.
TEST_F(AboutFixture, InstallTakesTheLatestChecksRecord) {
    update = record();
    make();
    LatestVersionInfo again = record();
    again.downloadURL = download.base().resolved(QUrl(QStringLiteral("download/installer-2"))).toString().toStdString();
    again.dmgSHA256 = std::string(64, 'b');
    update = again;  // a second check
    Q_EMIT updater->changed();
    press(QStringLiteral("Install Update"));
    EXPECT_EQ(updater->lastDownloadURL(), QString::fromStdString(again.downloadURL));
}

// While the download runs About offers Cancel, as the banner does; it ends the
// download and leaves the offer, with no message.
TEST_F(AboutFixture, CancelEndsTheDownload) {
    update = record();
    make();
    EXPECT_EQ(view->button(QStringLiteral("Cancel")), nullptr);
    press(QStringLiteral("Install Update"));
    ASSERT_EQ(view->updateState(), AboutView::UpdateState::updating);
    ASSERT_TRUE(test::waitUntil([&] { return !download.clients.empty(); }, 10s)) << "the download under way";
    press(QStringLiteral("Cancel"));
    EXPECT_FALSE(updater->isUpdating());
    EXPECT_EQ(updater->error(), std::nullopt);
    EXPECT_EQ(view->updateState(), AboutView::UpdateState::available);
    EXPECT_EQ(view->button(QStringLiteral("Cancel")), nullptr);
    QTcpSocket* connection = download.clients.back();
    EXPECT_TRUE(test::waitUntil([&] { return connection->state() == QAbstractSocket::UnconnectedState; }, 10s))
        << "the download's connection closed";
}

// The window as the application opens it, its rows changing while it is open: each
// state laid out whole, in a window as high as its content (a height taken before
// the new rows were shown pulled the title over the icon and squeezed the buttons).
TEST_F(AboutFixture, EachStateWholeInTheOpenWindow) {
    bundle = PlatformPaths::current().volumes + "/Melko/Melko.app";
    AboutWindowController controller;
    auto* window = static_cast<AboutView*>(controller.show([this] {
        return new AboutView(
            *updater, [this] { return update; }, nullptr, workspace);
    }));
    std::unique_ptr<AboutView> owned(window);
    const auto expectWhole = [&](AboutView::UpdateState state) {
        QCoreApplication::processEvents();
        ASSERT_EQ(window->updateState(), state);
        EXPECT_TRUE(test::cutParts(window).empty()) << test::describe(test::cutParts(window)).toStdString();
        EXPECT_EQ(window->height(), window->layout()->totalHeightForWidth(AboutView::fixedWidth));
    };
    expectWhole(AboutView::UpdateState::none);
    const int upToDate = window->height();

    update = record();  // a check found it; the owner says so
    Q_EMIT updater->changed();
    expectWhole(AboutView::UpdateState::available);
    EXPECT_GT(window->height(), upToDate);
    press(window, QStringLiteral("Install Update"));  // refused on a mounted medium
    expectWhole(AboutView::UpdateState::failed);

    bundle = "/opt/melko/Melko.app";
    press(window, QStringLiteral("Try Again"));
    expectWhole(AboutView::UpdateState::updating);
}

// The window is a dialog: read out as one, by its title; its version a stop with a
// name in every state (up to date it has no button); Escape closes it, and so does
// Ctrl+W once it is opened again.
TEST_F(AboutFixture, TheWindowIsADialogThatEscapeAndCtrlWClose) {
    AboutWindowController controller;
    const auto open = [&] {
        return controller.show([this] {
            return new AboutView(
                *updater, [this] { return update; }, nullptr, workspace);
        });
    };
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        QPointer<QWidget> window = open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->role(), QAccessible::Dialog);
        EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("About Melko"));
        ASSERT_EQ(static_cast<AboutView*>(window.data())->updateState(), AboutView::UpdateState::none);
        // Tab reaches the version, read out by what it is.
        QWidget* version = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->focusPolicy() & Qt::TabFocus) version = w;
        ASSERT_NE(version, nullptr) << "no stop when up to date";
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(version)
                        ->text(QAccessible::Name)
                        .startsWith(QStringLiteral("Version ")));
        EXPECT_GE(version->height(), 24) << "a stop at least 24 points high";
        QTest::keySequence(window, keys);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVisible()) << "still open";
    }
    delete controller.window();
}

// "Check for Updates..." against a service that answers 500, then one that refuses
// the connection: the About window, as the application opens it, says each time that
// it could not check and why, and "Try Again" checks again, until a check answers
// ("Up to date"). A check at launch that fails shows nothing at all.
TEST(AboutUpdateCheck, ACheckThatCouldNotBeMadeSaysSoAndTryAgainChecksAgain) {
    MelkoMotion::setSettled(true);
    fake::FakeProvider service;
    ASSERT_GT(service.start(), 0);
    fake::ScriptedReply failing;
    failing.status = 500;
    service.serve("/v1/version/latest", failing);
    QUrl base(QString::fromStdString(service.baseUrl()));
    QNetworkAccessManager session;
    auto state = test::makeTestAppState(
        std::make_shared<ScriptedAccessibilityPermission>(true), test::freeTcpPort(), std::nullopt,
        [&](AppState::Services& s) {
            s.checkForUpdate = [&] {
                return UpdateChecker::checkForUpdate(
                    &session, UpdateChecker::RunningBuild{GitVersion::version, GitVersion::sha, base});
            };
        });
    int published = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++published; });

    state->checkForUpdate(UpdateCheckOrigin::launch);
    ASSERT_TRUE(test::waitUntil([&] { return published > 0; }, 20s)) << "waited for the launch check to end";
    PaneTable::standard().showAboutWindow(*state);
    QPointer<QWidget> window = AboutWindowController::shared().window();
    ASSERT_TRUE(window);
    auto* about = qobject_cast<AboutView*>(window.data());
    ASSERT_NE(about, nullptr);
    const auto shows = [&](const QString& text) { return about->texts().contains(text); };
    EXPECT_EQ(about->updateState(), AboutView::UpdateState::unchecked);
    EXPECT_FALSE(shows(QStringLiteral("Up to date")));
    EXPECT_EQ(about->button(QStringLiteral("Try Again")), nullptr);

    // As the menu item does: check, then the window.
    state->checkForUpdate();
    EXPECT_EQ(about->updateState(), AboutView::UpdateState::checking);
    EXPECT_FALSE(shows(QStringLiteral("Up to date")));
    const QString refusedPrefix = QStringLiteral("Could not check for updates: ");
    ASSERT_TRUE(test::waitUntil([&] { return about->updateState() == AboutView::UpdateState::checkFailed; }, 20s))
        << "waited for the check's answer";
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(refusedPrefix + QStringLiteral("The update service answered HTTP 500.")))
        << about->texts().join(" | ").toStdString();
    EXPECT_FALSE(shows(QStringLiteral("Up to date")));

    const auto tryAgain = [&] {
        QWidget* retry = about->button(QStringLiteral("Try Again"));
        ASSERT_NE(retry, nullptr);
        QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    };
    // Nothing listens there any more.
    base = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(test::freeTcpPort()));
    tryAgain();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return about->updateState() == AboutView::UpdateState::checkFailed &&
                   !shows(refusedPrefix + QStringLiteral("The update service answered HTTP 500."));
        },
        20s))
        << "waited for the second check's failure";
    const QStringList texts = about->texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) {
        return t.startsWith(refusedPrefix) && t.contains("refused");
    })) << texts.join(" | ").toStdString();

    // The service answers with the build that runs: nothing newer, up to date.
    fake::ScriptedReply answering;
    answering.contentType = "application/json";
    answering.chunks = {Json{{"sha", GitVersion::sha},
                             {"version", GitVersion::version},
                             {"download_url", service.baseUrl() + "download/installer"},
                             {"dmg_sha256", std::string(64, 'a')}}
                            .dump()};
    service.serve("/v1/version/latest", answering);
    base = QUrl(QString::fromStdString(service.baseUrl()));
    tryAgain();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return about->updateState() == AboutView::UpdateState::none;
        },
        20s))
        << "waited for the check that answers";
    EXPECT_TRUE(shows(QStringLiteral("Up to date")));
    EXPECT_EQ(about->button(QStringLiteral("Try Again")), nullptr);
    delete window.data();
}

// An update downloading, then a check that answers an older build and one that
// fails: the About window and the banner keep its progress and Cancel; Cancel still
// cancels, and what the last check said shows once the update has ended.
TEST(AboutUpdateCheck, ARunningUpdateKeepsItsProgressAndCancelWhateverALaterCheckSays) {
    MelkoMotion::setSettled(true);
    StallingServer download;  // takes the download and never answers
    const LatestVersionInfo offered{
        "abc1234", "99.0.0",
        download.base().resolved(QUrl(QStringLiteral("download/installer"))).toString().toStdString(),
        std::string(64, 'a')};
    // What the service says: a record, nothing newer (an older build), or a failure.
    enum class Answer { offer, older, failure };
    Answer answer = Answer::offer;
    auto state = test::makeTestAppState(std::make_shared<ScriptedAccessibilityPermission>(true), test::freeTcpPort(),
                                        std::nullopt, [&](AppState::Services& s) {
                                            s.checkForUpdate = [&]() -> QCoro::Task<std::optional<LatestVersionInfo>> {
                                                if (answer == Answer::failure)
                                                    throw UpdateServiceError("The update service answered HTTP 500.");
                                                std::optional<LatestVersionInfo> found;
                                                if (answer == Answer::offer) found = offered;
                                                co_return found;
                                            };
                                            AppUpdater::Environment env = AppUpdater::Environment::system();
                                            env.runningBundlePath = [] {
                                                return std::optional<std::string>("/opt/melko/Melko.app");
                                            };
                                            env.serviceBase = [&download] { return download.base(); };
                                            env.terminate = [] {};
                                            s.updaterEnvironment = env;
                                        });
    state->checkForUpdate(UpdateCheckOrigin::launch);
    ASSERT_TRUE(test::waitUntil([&] { return state->availableUpdate().has_value(); }, 20s))
        << "waited for the launch check's offer";
    PaneTable::standard().showAboutWindow(*state);
    QPointer<QWidget> window = AboutWindowController::shared().window();
    ASSERT_TRUE(window);
    auto* about = qobject_cast<AboutView*>(window.data());
    ASSERT_NE(about, nullptr);
    std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
    UpdateBannerView* banner = nullptr;
    for (const PaneBuilder& build : PaneTable::standard().banners)
        if (auto* made = qobject_cast<UpdateBannerView*>(build(*state, holder.get()))) banner = made;
    ASSERT_NE(banner, nullptr);

    QWidget* install = about->button(QStringLiteral("Install Update"));
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton, {}, install->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return !download.clients.empty(); }, 10s)) << "waited for the download";
    const auto expectRunning = [&](const char* after) {
        SCOPED_TRACE(after);
        QCoreApplication::processEvents();
        EXPECT_EQ(about->updateState(), AboutView::UpdateState::updating);
        EXPECT_NE(about->button(QStringLiteral("Cancel")), nullptr);
        EXPECT_FALSE(about->texts().contains(QStringLiteral("Up to date"))) << about->texts().join(" | ").toStdString();
        EXPECT_EQ(banner->model().row, UpdateBannerModel::Row::progress);
        EXPECT_TRUE(banner->model().showsCancel);
    };
    expectRunning("the download started");
    for (const Answer later : {Answer::older, Answer::failure}) {
        answer = later;
        const UpdateCheckState::Phase ends =
            later == Answer::older ? UpdateCheckState::Phase::answered : UpdateCheckState::Phase::failed;
        state->checkForUpdate();
        ASSERT_TRUE(test::waitUntil([&] { return state->updateCheck().phase == ends; }, 20s))
            << "waited for the later check";
        expectRunning(later == Answer::older ? "a check answered an older build" : "a check failed");
    }
    ASSERT_TRUE(state->appUpdater().isUpdating());

    QWidget* cancel = about->button(QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->appUpdater().isUpdating());
    QTcpSocket* connection = download.clients.back();
    EXPECT_TRUE(test::waitUntil([&] { return connection->state() == QAbstractSocket::UnconnectedState; }, 10s))
        << "the download's connection closed";
    // The last check failed: that is what shows now, with Try Again.
    EXPECT_FALSE(state->availableUpdate());
    EXPECT_EQ(about->updateState(), AboutView::UpdateState::checkFailed);
    EXPECT_NE(about->button(QStringLiteral("Try Again")), nullptr);
    EXPECT_EQ(banner->model().row, UpdateBannerModel::Row::hidden);

    // Offered again and downloading; a check answers an older build, then the
    // download breaks: its failure shows, with the record to try again.
    answer = Answer::offer;
    state->checkForUpdate();
    ASSERT_TRUE(test::waitUntil([&] { return state->availableUpdate().has_value(); }, 20s)) << "waited for the offer";
    // Part of the archive, then nothing more.
    download.head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    download.body = QByteArray(1000, 'x');
    state->appUpdater().performUpdate(*state->availableUpdate());
    const std::size_t connections = download.clients.size();
    ASSERT_TRUE(test::waitUntil([&] { return download.clients.size() > connections; }, 10s))
        << "waited for the download";
    answer = Answer::older;
    state->checkForUpdate();
    ASSERT_TRUE(test::waitUntil([&] { return state->updateCheck().phase == UpdateCheckState::Phase::answered; }, 20s))
        << "waited for the later check";
    expectRunning("a check answered an older build");
    download.clients.back()->abort();
    ASSERT_TRUE(test::waitUntil([&] { return state->appUpdater().error().has_value(); }, 10s))
        << "waited for the download to fail";
    QCoreApplication::processEvents();
    EXPECT_EQ(about->updateState(), AboutView::UpdateState::failed);
    EXPECT_NE(about->button(QStringLiteral("Try Again")), nullptr);
    EXPECT_EQ(banner->model().row, UpdateBannerModel::Row::error);
    delete window.data();
}

TEST(AboutWindow, ReusedWhileVisibleAndMadeAnewAfterClosing) {
    int made = 0;
    auto factory = [&made] {
        ++made;
        return new QWidget;
    };
    AboutWindowController controller;
    QWidget* first = controller.show(factory);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("About Melko"));
    EXPECT_EQ(controller.show(factory), first);
    EXPECT_EQ(made, 1);
    first->close();
    QWidget* second = controller.show(factory);
    EXPECT_NE(second, first);
    EXPECT_EQ(made, 2);
    delete second;
}

}  // namespace
}  // namespace melko
