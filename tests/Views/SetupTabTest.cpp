// The Setup tab offscreen over a real root state and a real installer core on the
// test's HOME and a private platform tree (privileged steps through the same
// bash, unprivileged), with a scripted automation runner and folder panel: the
// rows and their badges, row selection, what each button runs (and nothing
// else), the accessibility gate in front of the automation, drops on the folder
// field, and the detection pane's notices.

#include <memory>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "App/AppState.h"
#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "MacOSWords.h"
#include "Models/Automation/AbletonAutomationRunner.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Install/InstallState.h"
#include "Models/Setup/SetupViewModel.h"
#include "Platform/FileChooser.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformWords.h"
#include "Support/Clock.h"
#include "TestAppState.h"
#include "Views/Components/FocusKeeper.h"
#include "Views/Components/InstallationRow.h"
#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoPaneHeader.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/TintedPanel.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Setup/ComponentUpdateBannerView.h"
#include "Views/Setup/SetupBanners.h"
#include "Views/Setup/SetupItemRow.h"
#include "Views/Setup/SetupPane.h"
#include "Views/Setup/SetupTab.h"
#include "Views/Wizard/StepRow.h"
#include "Views/Wizard/AutomationProgressView.h"
#include "Views/Wizard/AutomationStepList.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/FakeSetupAutomationRunner.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace test;
using namespace std::chrono_literals;

QCoro::Task<std::string> liveIsReady(AutomationAppleScriptRequest, double) {
    co_return "true";
}

// Every visible widget text of a widget, for "does the pane say X".
QStringList texts(const QWidget& root) {
    QStringList out;
    for (auto* t : root.findChildren<MelkoText*>())
        if (t->isVisibleTo(&root)) out << t->text();
    return out;
}

bool says(const QWidget& root, const QString& text) {
    for (const QString& t : texts(root))
        if (t.contains(text)) return true;
    return false;
}

QPushButton* button(const QWidget& root, const QString& objectName) {
    for (auto* b : root.findChildren<QPushButton*>(objectName))
        if (b->isVisibleTo(&root)) return b;
    return nullptr;
}

QPushButton* buttonTitled(const QWidget& root, const QString& title) {
    for (auto* b : root.findChildren<QPushButton*>())
        if (b->isVisibleTo(&root) && b->text() == title) return b;
    return nullptr;
}

struct SetupTabFixture : ::testing::Test {
    PlatformRoot root;
    PlatformPaths paths = PlatformPaths::current();
    fakelive::FakeLive live;
    std::shared_ptr<ScriptedAccessibilityPermission> permission =
        std::make_shared<ScriptedAccessibilityPermission>(true);
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakePrivilegedRunner> privileged = std::make_shared<FakePrivilegedRunner>();
    std::shared_ptr<FakeSetupAutomationRunner> automation = std::make_shared<FakeSetupAutomationRunner>();
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    std::shared_ptr<MelkoInstallerCore> core =
        std::make_shared<MelkoInstallerCore>(150, liveIsReady, InstallerServices{workspace, privileged});
    std::string bundle = paths.home + "/build/Melko.app";
    std::string library = paths.home + "/Music/Ableton/User Library/Remote Scripts";
    std::string live12;
    std::vector<std::string> opened;
    std::unique_ptr<AppState> state;
    std::unique_ptr<SetupTab> tab;

    void SetUp() override {
        ASSERT_TRUE(this->live.listen(0));
        writeFile(bundle + "/Contents/Resources/__init__.py", script("2.0"));
        makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
        live12 = makeLiveBundle(paths.applications, "Ableton Live 12 Suite.app");
        UserDefaults().setValue("wizardCompleted", true);
    }
    void TearDown() override {
        if (tab) waitUntil([&] { return tab->viewModel().tasksInFlight() == 0; }, 30s);
        tab.reset();
        state.reset();
    }
    void make() {
        state = makeTestAppState(permission, live.port(), bundle);
        SetupViewModel::Options options;
        options.automationRunner = automation;
        options.fileChooser = chooser;
        options.bundlePath = bundle;
        tab = std::make_unique<SetupTab>(*state, std::make_unique<SetupViewModel>(core, options),
                                         [this](const std::string& address) { opened.push_back(address); });
        tab->resize(1100, 900);
        tab->show();
        settle();
    }
    // Lets the panes follow the last change.
    void settle() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    SetupViewModel& model() { return tab->viewModel(); }
    QWidget& pane() { return *tab->currentPane(); }
    void select(SetupItem item) {
        tab->row(item)->click();
        settle();
    }
    void scan() {
        model().refreshInstallationStatus();
        ASSERT_TRUE(waitUntil([&] { return !model().isRefreshingInstallationStatus(); }, 30s));
        settle();
    }
    bool idle() { return model().tasksInFlight() == 0; }
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return idle(); }, 30s));
        settle();
    }
    QString headerTitle() { return tab->header()->titleText()->text(); }
};

TEST_F(SetupTabFixture, FourRowsWithBadgesAndSelectionSwitchesHeaderAndPane) {
    make();
    const std::pair<SetupItem, const char*> rows[] = {{SetupItem::abletonDetection, "Ableton Detection"},
                                                      {SetupItem::abletonSetup, "Ableton Setup"},
                                                      {SetupItem::vst3Plugin, "Install VST3 Plugin"},
                                                      {SetupItem::pluginSettings, "Enable VST3 in Ableton"}};
    for (const auto& [item, title] : rows) EXPECT_EQ(tab->row(item)->titleText()->text(), QString::fromLatin1(title));
    // Bound, nothing found yet: detection needs attention, the rest is pending.
    EXPECT_EQ(tab->row(SetupItem::abletonDetection)->badgeName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(tab->row(SetupItem::abletonDetection)->accessibleDescription(), QStringLiteral("Attention"));
    EXPECT_EQ(tab->row(SetupItem::vst3Plugin)->badgeName(), QStringLiteral("circle"));
    EXPECT_TRUE(tab->row(SetupItem::abletonDetection)->isSelected());
    EXPECT_EQ(headerTitle(), QStringLiteral("Ableton Detection"));
    EXPECT_EQ(tab->currentPane()->objectName(), QStringLiteral("abletonDetectionPane"));

    select(SetupItem::abletonSetup);
    EXPECT_EQ(model().selectedItem(), SetupItem::abletonSetup);
    EXPECT_TRUE(tab->row(SetupItem::abletonSetup)->isSelected());
    EXPECT_FALSE(tab->row(SetupItem::abletonDetection)->isSelected());
    EXPECT_EQ(headerTitle(), QStringLiteral("Ableton Setup"));
    ASSERT_EQ(tab->currentPane()->objectName(), QStringLiteral("remoteScriptPane"));
    // Nothing chosen: the notice, which leads back to detection.
    EXPECT_TRUE(says(pane(), QStringLiteral("Select an Ableton installation first")));
    EXPECT_FALSE(button(pane(), QStringLiteral("installButton")));
    QPushButton* back = buttonTitled(pane(), QStringLiteral("Go to Ableton Detection"));
    ASSERT_TRUE(back);
    back->click();
    settle();
    EXPECT_EQ(model().selectedItem(), SetupItem::abletonDetection);
    EXPECT_EQ(headerTitle(), QStringLiteral("Ableton Detection"));

    // Pressing the selected row again changes nothing.
    MelkoPaneHeader* header = tab->header();
    select(SetupItem::abletonDetection);
    EXPECT_EQ(tab->header(), header);
}

// In the 200-point column each step's title is drawn whole on its one line, in the
// product's face: the text at its drawn size against the room the row leaves it.
// Only a title that needs it is drawn smaller, and never below the smallest text
// style (10 points).
TEST_F(SetupTabFixture, EachStepTitleIsDrawnWholeInItsColumn) {
    make();
    std::map<QString, double> drawnSizes;
    for (SetupItem item :
         {SetupItem::abletonDetection, SetupItem::abletonSetup, SetupItem::vst3Plugin, SetupItem::pluginSettings}) {
        SetupItemRow* row = tab->row(item);
        MelkoText* title = row->titleText();
        SCOPED_TRACE(title->text().toStdString());
        // The row fills the column's width less its 16-point insets.
        EXPECT_EQ(row->width(), 200 - 2 * 16);
        if (QFontDatabase::hasFamily(QStringLiteral("Inter"))) {
            EXPECT_EQ(QFontInfo(title->font()).family(), QStringLiteral("Inter"));
        }
        const double size = title->font().pixelSize();
        const double full = QFontMetricsF(title->font()).horizontalAdvance(title->text());
        const double room = title->width();
        ASSERT_GT(room, 80);
        // Shrinking down to the least scale fits it: nothing is cut off.
        EXPECT_GE(room / full, SetupItemRow::minimumTitleScale) << "needs " << full << " in " << room;
        EXPECT_LE(full * title->drawnPointSize() / size, room + 0.5);
        // A title that fits keeps its size.
        if (full <= room) {
            EXPECT_EQ(title->drawnPointSize(), size);
        }
        EXPECT_GE(title->drawnPointSize(), 10 - 1e-9);
        drawnSizes[title->text()] = title->drawnPointSize();
    }
    // A short title keeps its full size beside a long one that shrinks.
    EXPECT_EQ(drawnSizes[QStringLiteral("Ableton Setup")], 12);
    EXPECT_LT(drawnSizes[QStringLiteral("Enable VST3 in Ableton")], 12);
}

// The new user's road: a scan lists the Live, choosing it offers the combined
// installation, which puts both components in place; enabling in Live runs the
// whole flow and shows its steps and result; a step clicked runs on its own.
TEST_F(SetupTabFixture, DetectInstallAndEnableThroughTheButtons) {
    make();
    select(SetupItem::abletonSetup);
    QPushButton* refresh = button(pane(), QStringLiteral("refreshButton"));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh Setup Status"));
    workspace->holdLookups();  // the detection is seen while it runs
    refresh->click();
    EXPECT_TRUE(model().isRefreshingInstallationStatus());
    workspace->releaseLookups();
    ASSERT_TRUE(waitUntil([&] { return !model().isRefreshingInstallationStatus(); }, 30s));
    settle();
    ASSERT_EQ(state->install().abletonInstallations().size(), 1u);
    // The only Live is chosen by the pass.
    ASSERT_TRUE(model().selectedInstallation());

    select(SetupItem::abletonDetection);
    auto rows = pane().findChildren<InstallationRow*>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]->isSelected());
    // Where the remote script goes and what rights each component needs.
    const std::string caption = PlatformWords::componentInstallCaption(library + "/Melko", false);
#ifdef Q_OS_MACOS
    EXPECT_EQ(caption, "Installs to the Ableton app bundle (requires admin password)");
#else
    EXPECT_EQ(caption, "Installs the Remote Script to " + library +
                           "/Melko/ (no administrator rights needed) and the "
                           "VST3 plugin to " +
                           paths.systemVST3 + "/ (requires administrator rights)");
#endif
    EXPECT_TRUE(says(pane(), QString::fromStdString(caption))) << texts(pane()).join(QLatin1Char('\n')).toStdString();
    QPushButton* install = button(pane(), QStringLiteral("installButton"));
    ASSERT_TRUE(install);
    EXPECT_EQ(install->text(), QStringLiteral("Install Melko"));
    EXPECT_EQ(install->property(kMelkoButtonSymbolProperty).toString(), QStringLiteral("square.and.arrow.down.fill"));
    install->click();
    EXPECT_TRUE(model().isInstalling());
    waitIdle();
    EXPECT_EQ(readFile(library + "/Melko/__init__.py"), script("2.0"));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(paths.systemVST3 + "/Melko.vst3/Contents/Info.plist")));
    EXPECT_EQ(automation->runs, 0);
    EXPECT_TRUE(pane().findChild<TintedPanel*>(QStringLiteral("resultBanner")));
    EXPECT_FALSE(button(pane(), QStringLiteral("installButton")));
    EXPECT_EQ(tab->row(SetupItem::vst3Plugin)->accessibleDescription(), QStringLiteral("Ready"));
    EXPECT_EQ(tab->row(SetupItem::abletonSetup)->accessibleDescription(), QStringLiteral("Attention"));

    select(SetupItem::abletonSetup);
    QPushButton* enable = button(pane(), QStringLiteral("enableButton"));
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->text(), QStringLiteral("Enable in Ableton"));
    EXPECT_EQ(enable->property(kMelkoButtonSymbolProperty).toString(), QStringLiteral("gear.badge.checkmark"));
    enable->click();
    EXPECT_EQ(automation->runs, 1);
    waitIdle();
    ASSERT_TRUE(model().abletonFlow());
    EXPECT_EQ(model().abletonFlow()->steps().size(), 11u);
    auto* progress = static_cast<SetupPane&>(pane()).progressView();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisibleTo(&pane()));
    EXPECT_TRUE(says(pane(), QStringLiteral("Melko enabled in slot 1")));
    EXPECT_EQ(tab->row(SetupItem::abletonSetup)->accessibleDescription(), QStringLiteral("Ready"));
    EXPECT_EQ(tab->row(SetupItem::pluginSettings)->accessibleDescription(), QStringLiteral("Ready"));
    EXPECT_EQ(automation->targets.back()->path, live12);

    // The plug-in settings pane shows the same flow; one of its steps again.
    select(SetupItem::pluginSettings);
    auto* shared = static_cast<SetupPane&>(pane()).progressView();
    ASSERT_TRUE(shared);
    auto stepButtons = shared->stepList()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(stepButtons.empty());
    stepButtons.front()->click();
    waitIdle();
    ASSERT_EQ(automation->performedSteps.size(), 1u);
    EXPECT_EQ(automation->performedSteps[0], model().abletonFlow()->steps().front().id);
    EXPECT_EQ(automation->runs, 1);
}

// Each install button runs its own installation and nothing else.
TEST_F(SetupTabFixture, EachInstallButtonRunsOnlyItsOwnInstallation) {
    make();
    scan();
    ASSERT_TRUE(model().selectedInstallation());

    select(SetupItem::vst3Plugin);
    EXPECT_TRUE(says(pane(), QStringLiteral("Installs to %1/ (requires %2)")
                                 .arg(QString::fromStdString(paths.systemVST3),
                                      QString::fromStdString(PlatformWords::current().adminRights))));
    QPushButton* vst3 = button(pane(), QStringLiteral("installButton"));
    ASSERT_TRUE(vst3);
    EXPECT_EQ(vst3->text(), QStringLiteral("Install VST3 Plugin"));
    vst3->click();
    EXPECT_TRUE(model().isInstallingVST3());
    EXPECT_FALSE(model().isInstalling() || model().isInstallingRemoteScript());
    waitIdle();
    EXPECT_EQ(privileged->prompts, 1);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(library + "/Melko/__init__.py")));
    const auto copies = pane().findChildren<QWidget*>(QStringLiteral("vst3Copy"));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(says(*copies[0], QStringLiteral("v1.4.0")));
    EXPECT_TRUE(says(*copies[0], QStringLiteral("(System)")));
    EXPECT_TRUE(says(pane(), QStringLiteral("VST3 plugin installed")));

    select(SetupItem::abletonSetup);
    QPushButton* scriptButton = button(pane(), QStringLiteral("installButton"));
    ASSERT_TRUE(scriptButton);
    EXPECT_EQ(scriptButton->text(), QStringLiteral("Install Remote Script"));
    scriptButton->click();
    waitIdle();
    EXPECT_FALSE(model().isInstallingRemoteScript());
    EXPECT_EQ(readFile(library + "/Melko/__init__.py"), script("2.0"));
    EXPECT_EQ(privileged->prompts, 1);
    EXPECT_TRUE(says(pane(), QStringLiteral("Remote Script installed")));
    EXPECT_EQ(button(pane(), QStringLiteral("installButton"))->text(), QStringLiteral("Update Remote Script"));
    EXPECT_TRUE(says(pane(), QStringLiteral("v2.0")));
    EXPECT_EQ(automation->runs, 0);
}

TEST_F(SetupTabFixture, AnOutdatedScriptShowsAsSuchWithItsVersions) {
    writeFile(library + "/Melko/__init__.py", script("dev", "old\n"));
    make();
    scan();
    select(SetupItem::abletonSetup);
    EXPECT_TRUE(says(pane(), QStringLiteral("Remote Script installed but outdated")));
    auto versions = pane().findChild<QWidget*>(QStringLiteral("scriptVersions"));
    ASSERT_TRUE(versions);
    EXPECT_TRUE(says(*versions, QStringLiteral("dev (unstamped)")));
    EXPECT_TRUE(says(*versions, QStringLiteral("v2.0")));
    for (auto* v : versions->findChildren<MelkoText*>(QStringLiteral("version")))
        if (v->text() == QStringLiteral("dev (unstamped)")) {
            EXPECT_EQ(v->color(), MelkoTheme::warning());
        }
}

// A version number reads with its "v"; a build's commit name, or a version that has
// its "v" already, reads as it is.
TEST(SetupVersionLabel, OnlyANumberGetsItsV) {
    const std::pair<const char*, const char*> cases[] = {
        {"dev", "dev (unstamped)"},
        {"1.4.2", "v1.4.2"},
        {"2.0", "v2.0"},
        {"e8371f9bb3ff", "e8371f9bb3ff"},
        {"v1.0.3-132-g04db2e6fe953", "v1.0.3-132-g04db2e6fe953"},
        {"", ""},
    };
    for (const auto& [version, label] : cases)
        EXPECT_EQ(SetupPieces::scriptVersionLabel(version), QString::fromLatin1(label)) << version;
}

// The banner's "Update Now" brings the pane up to date by itself: no outdated
// banner, no old version, without "Refresh Setup Status".
TEST_F(SetupTabFixture, TheRemoteScriptPaneShowsTheUpdateOfUpdateNow) {
    writeFile(library + "/Melko/__init__.py", script("0.0.1", "old\n"));
    make();
    scan();
    select(SetupItem::abletonSetup);
    ASSERT_TRUE(says(pane(), QStringLiteral("Remote Script installed but outdated")));
    ASSERT_TRUE(says(pane(), QStringLiteral("v0.0.1")));
    ASSERT_TRUE(state->install().showComponentUpdateBanner());
    ComponentUpdateBannerView banner(state->install());
    banner.show();
    QTest::mouseClick(banner.actionButton(), Qt::LeftButton, {}, banner.actionButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !state->install().isDeploying(); }, 30s)) << "the update to end";
    settle();
    EXPECT_EQ(readFile(library + "/Melko/__init__.py"), script("2.0"));
    EXPECT_TRUE(says(pane(), QStringLiteral("Remote Script installed")));
    EXPECT_FALSE(says(pane(), QStringLiteral("outdated")));
    EXPECT_FALSE(says(pane(), QStringLiteral("v0.0.1")));
    EXPECT_TRUE(says(pane(), QStringLiteral("v2.0")));
}

// A Live shown as running that quits leaves the detection pane's running line.
TEST_F(SetupTabFixture, TheDetectionPaneDropsTheRunningLineOfALiveThatQuit) {
    ScopedClock clock(std::make_shared<ScaledClock>(100));
    workspace->running = {FakeWorkspace::app(20463, "com.ableton.live", "Live", live12)};
    make();
    scan();
    ASSERT_TRUE(says(pane(), QStringLiteral("Running, PID 20463")));
    workspace->running.clear();
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return !says(pane(), QStringLiteral("Running, PID 20463"));
        },
        10s))
        << "the running line to go";
}

// The control the keyboard is on (or whose place the stand-in keeps while it works).
QWidget* focusedControl(QWidget* window) {
    QWidget* focus = window->focusWidget();
    if (QWidget* control = focus ? standInTarget(focus) : nullptr) focus = control;
    return focus;
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* accessible = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// A pane lays itself out anew on every change of what it shows: the control the
// keyboard is on keeps the focus in the new body (it went to the first control of
// the window), after a press of it by Return (while the scan it starts runs, the
// button named for it, "Refreshing...", and once the scan ends) and after Live quits.
TEST_F(SetupTabFixture, APaneBuiltAnewKeepsTheFocusOnItsControl) {
    ScopedClock clock(std::make_shared<ScaledClock>(100));
    // The program's style: Return presses the focused button, as Space does.
    MelkoStyle::install(*qApp);
    const struct {
        const char* what;
        bool twoLives;  // none chosen: the Remote Script pane asks for one first
        const char* control;
        const char* whileWorking;  // its name while it works (pressed)
    } cases[] = {
        {"Refresh Setup Status, pressed", false, "Refresh Setup Status", "Refreshing..."},
        {"Go to Ableton Detection", true, "Go to Ableton Detection", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tab.reset();
        state.reset();
        // Nothing chosen before: two Lives leave the choice to the user.
        UserDefaults().remove(AbletonInstallationSelection::applicationPathKey);
        UserDefaults().remove(AbletonInstallationSelection::installTargetPathKey);
        if (c.twoLives) makeLiveBundle(paths.applications, "Ableton Live 11 Suite.app");
        workspace->running = {FakeWorkspace::app(20463, "com.ableton.live", "Live", live12)};
        make();
        scan();
        select(SetupItem::abletonSetup);
        QPointer<QWidget> control;
        for (QWidget* w : pane().findChildren<QWidget*>())
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) &&
                QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name) == QLatin1String(c.control))
                control = w;
        ASSERT_TRUE(control) << "no " << c.control << " in the pane";
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(nameOf(focusedControl(tab.get())), QLatin1String(c.control));
        if (c.whileWorking) {
            // The scan held while it runs: the pane is built anew with the button busy.
            workspace->holdLookups();
            QTest::keyClick(control, Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] {
                settle();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !control;
            })) << "waited for the pane to be built anew for the scan";
            EXPECT_EQ(nameOf(focusedControl(tab.get())), QLatin1String(c.whileWorking)) << "while the scan runs";
            workspace->releaseLookups();
            waitIdle();
            EXPECT_TRUE(tab->isAncestorOf(tab->focusWidget()));
            EXPECT_EQ(nameOf(focusedControl(tab.get())), QLatin1String(c.control)) << "after the scan";
        }
        // Live quits: the pane is built anew without its running line.
        QPointer<QWidget> before = tab->focusWidget();
        workspace->running.clear();
        ASSERT_TRUE(waitUntil(
            [&] {
                settle();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !before;
            },
            10s))
            << "waited for the pane to be built anew once Live quit";
        ASSERT_NE(tab->focusWidget(), nullptr);
        EXPECT_TRUE(pane().isAncestorOf(tab->focusWidget())) << "the focus left the pane";
        EXPECT_EQ(nameOf(focusedControl(tab.get())), QLatin1String(c.control));
        EXPECT_TRUE(tab->focusWidget()->isVisible());
    }
}

// An install pressed from the keyboard: the pane is built anew with its outcome, and
// the focus is on what the user can see in the button's place, on screen, inside
// the pane: the button again after a failure (the plug-in folder cannot be made),
// the banner that replaced it after a success.
TEST_F(SetupTabFixture, AnInstallByKeyboardLeavesTheFocusOnWhatStandsInItsPlace) {
    MelkoStyle::install(*qApp);
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "a failed install" : "a finished install");
        tab.reset();
        state.reset();
        QDir(QString::fromStdString(paths.systemVST3)).removeRecursively();
        QFile::remove(QString::fromStdString(paths.systemVST3));
        // The plug-in folder cannot be made: a file stands in its place.
        if (fails) writeFile(paths.systemVST3, "not a folder");
        make();
        scan();
        select(SetupItem::abletonDetection);
        QPointer<QPushButton> install = button(pane(), QStringLiteral("installButton"));
        ASSERT_TRUE(install);
        install->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(tab->focusWidget(), install.data());
        QTest::keyClick(install, Qt::Key_Space);
        waitIdle();
        ASSERT_TRUE(waitUntil([&] {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !install;
        })) << "waited for the pane to be built anew";
        QWidget* focused = tab->focusWidget();
        ASSERT_NE(focused, nullptr);
        const QString name = nameOf(focusedControl(tab.get()));
        EXPECT_TRUE(pane().isAncestorOf(focused)) << "the focus left the pane for " << name.toStdString();
        EXPECT_TRUE(focused->isVisible()) << name.toStdString();
        const QRect box(focused->mapTo(tab.get(), QPoint(0, 0)), focused->size());
        EXPECT_FALSE(box.isEmpty()) << name.toStdString();
        EXPECT_TRUE(tab->rect().contains(box)) << name.toStdString();
        if (fails) {
            EXPECT_EQ(name, QStringLiteral("Install Melko"));
            EXPECT_TRUE(says(pane(), QStringLiteral("Installation failed: ")))
                << texts(pane()).join(" / ").toStdString();
        } else {
            EXPECT_EQ(focused->objectName(), QStringLiteral("resultBanner")) << name.toStdString();
            EXPECT_EQ(name, QStringLiteral("Remote Script and VST3 plugin installed"));
        }
    }
}

// Without the permission both enable buttons ask for it and start nothing.
TEST_F(SetupTabFixture, TheGateAsksForThePermissionInsteadOfRunningTheAutomation) {
    permission->setTrusted(false);
    make();
    scan();
    for (SetupItem item : {SetupItem::abletonSetup, SetupItem::pluginSettings}) {
        select(item);
        EXPECT_TRUE(says(pane(), QStringLiteral("Melko needs Accessibility permission")));
        QPointer<QPushButton> enable = button(pane(), QStringLiteral("enableButton"));
        ASSERT_TRUE(enable);
        EXPECT_EQ(enable->text(), QStringLiteral("Grant Accessibility Permission"));
        EXPECT_EQ(enable->property(kMelkoButtonSymbolProperty).toString(), QStringLiteral("lock.open"));
        enable->click();
        settle();
    }
    EXPECT_EQ(automation->runs, 0);
    EXPECT_FALSE(model().abletonFlow());
    EXPECT_EQ(permission->prompts(), 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_TRUE(tab->gate().observesActivation());

    // Granted meanwhile: the next press runs the VST3 flow, nine steps.
    permission->setTrusted(true);
    state->refreshAccessibilityPermission();
    settle();
    QPushButton* enable = button(pane(), QStringLiteral("enableButton"));
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->text(), QStringLiteral("Enable VST3 in Ableton"));
    EXPECT_TRUE(says(pane(), QString::fromStdString(PlatformWords::current().automationAccessGranted)));
    enable->click();
    waitIdle();
    EXPECT_EQ(automation->runs, 1);
    ASSERT_TRUE(model().abletonFlow());
    EXPECT_EQ(model().abletonFlow()->steps().size(), 9u);
    EXPECT_TRUE(says(pane(), QStringLiteral("VST3 plug-ins enabled")));
}

// The panes name the folder the plug-in goes to and the keys that open Live's
// settings as this platform has them (the macOS wording only on macOS).
TEST_F(SetupTabFixture, PanesNameThisPlatformsPluginFolderAndSettingsKeys) {
    const PlatformWords& words = PlatformWords::current();
    // The shortcut as the platform's own menus write it.
    const QString native = QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText);
    EXPECT_EQ(QString::fromStdString(words.settingsShortcut), native);
#ifdef Q_OS_MACOS
    EXPECT_EQ(words.computer, "Mac");
    EXPECT_EQ(words.settingsKeys, "Cmd + ,");
    EXPECT_EQ(words.adminRights, "admin password");
#else
    EXPECT_EQ(words.computer, "computer");
    EXPECT_EQ(words.adminRights, "administrator rights");
    EXPECT_EQ(QString::fromStdString(words.settingsKeys), QString(native).replace(QLatin1Char('+'), " + "));
    EXPECT_TRUE(paths.systemVST3.ends_with("/usr/lib/vst3")) << paths.systemVST3;
#endif
    make();
    select(SetupItem::vst3Plugin);
    EXPECT_TRUE(
        says(pane(), QStringLiteral("Installs to %1/ (requires %2)")
                         .arg(QString::fromStdString(paths.systemVST3), QString::fromStdString(words.adminRights))))
        << texts(pane()).join(QLatin1Char('\n')).toStdString();
#ifndef Q_OS_MACOS
    EXPECT_FALSE(texts(pane()).join(QLatin1Char('\n')).contains(QStringLiteral("/Library/")));
#endif
    select(SetupItem::pluginSettings);
    QStringList steps;
    for (const QLabel* step : pane().findChildren<QLabel*>(QStringLiteral("stepText"))) steps << step->text();
    ASSERT_EQ(steps.size(), 4) << steps.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(steps[1].contains(QStringLiteral("(%1)").arg(QString::fromStdString(words.settingsKeys))))
        << steps[1].toStdString();
}

// Off macOS no pane, row, header or banner of the tab names a thing only macOS has,
// in any state a user reaches: nothing found, two Lives found (one running twice,
// Quorvix beside them) with one chosen, and both components installed. The
// texts that only a failure shows say this platform's words too; the gate that
// would send the user to System Settings never shows, as nothing here asks for
// the Accessibility permission.
TEST_F(SetupTabFixture, EveryPaneSpeaksOfThisPlatform) {
#ifdef Q_OS_MACOS
    GTEST_SKIP() << "the macOS wording is this platform's";
#else
    EXPECT_TRUE(makePlatformAccessibilityPermission()->isTrusted());
    const auto everyPane = [&](const char* state) {
        for (SetupItem item : allSetupItems) {
            select(item);
            const QStringList found = macOSOnlyWordsIn(shownTexts(*tab));
            EXPECT_TRUE(found.isEmpty()) << state << ", " << rawValue(item) << ":\n"
                                         << found.join(QLatin1Char('\n')).toStdString();
        }
    };
    make();
    everyPane("nothing found");

    const std::string live11 = makeLiveBundle(paths.applications, "Ableton Live 11 Suite.app");
    scan();
    ASSERT_EQ(state->install().abletonInstallations().size(), 2u);
    std::vector<AbletonInstallation> found = state->install().abletonInstallations();
    for (auto& installation : found) {
        if (installation.path == live12) installation.runningProcessIDs = {4242, 4343};
        if (installation.path == live11) model().selectInstallation(installation);
    }
    workspace->running = {FakeWorkspace::app(4242, "com.ableton.live", "Live", live12),
                          FakeWorkspace::app(4343, "com.ableton.live", "Live", live12)};
    state->install().setAbletonInstallations(found);
    state->install().setExistingQuorvixPaths({library + "/Quorvix"});
    settle();
    ASSERT_TRUE(model().selectedInstallation());
    select(SetupItem::abletonDetection);
    EXPECT_TRUE(says(pane(), QStringLiteral("Multiple Ableton Live copies are running")));
    EXPECT_TRUE(says(pane(), QStringLiteral("Quorvix Detected")));
    everyPane("two Lives found, one running twice, Live 11 chosen");

    select(SetupItem::abletonDetection);
    QPushButton* install = button(pane(), QStringLiteral("installButton"));
    ASSERT_TRUE(install);
    install->click();
    waitIdle();
    ASSERT_FALSE(model().errorMessage()) << *model().errorMessage();
    everyPane("installed");

    // The automation's step list, shown in the panes that drive Live.
    select(SetupItem::abletonSetup);
    QPushButton* enable = button(pane(), QStringLiteral("enableButton"));
    ASSERT_TRUE(enable);
    enable->click();
    waitIdle();
    ASSERT_TRUE(model().abletonFlow());
    // The rows draw their titles themselves: read from the rows the list shows.
    QStringList titles;
    for (const StepRow* row : pane().findChildren<StepRow*>())
        if (row->isVisibleTo(&pane())) titles << QString::fromStdString(row->step().title);
    EXPECT_EQ(titles.size(), 11);
    EXPECT_TRUE(macOSOnlyWordsIn(titles).isEmpty()) << macOSOnlyWordsIn(titles).join(QLatin1Char('\n')).toStdString();
    everyPane("the automation run");

    EXPECT_TRUE(macOSOnlyWordsIn({QString::fromStdString(SetupViewModel::missingInstalledFileText()),
                                  QString::fromUtf8(AbletonAutomationRunner::StepTimeoutError("Step", 300).what())})
                    .isEmpty());
#endif
}

// No Live chosen: the plug-in settings pane's button stays off whatever the pane
// model says; a failed flow shows its error in both panes.
TEST_F(SetupTabFixture, PluginSettingsNeedAChosenLiveAndShowAFailure) {
    makeLiveBundle(paths.applications, "Ableton Live 11 Suite.app");
    make();
    scan();
    ASSERT_FALSE(model().selectedInstallation());
    select(SetupItem::pluginSettings);
    QPointer<QPushButton> enable = button(pane(), QStringLiteral("enableButton"));
    ASSERT_TRUE(enable);
    EXPECT_FALSE(enable->isEnabled());
    auto rows = pane().findChildren<InstallationRow*>();
    ASSERT_EQ(rows.size(), 2u);
    rows[1]->click();
    settle();
    ASSERT_TRUE(model().selectedInstallation());
    enable = button(pane(), QStringLiteral("enableButton"));
    ASSERT_TRUE(enable && enable->isEnabled());
    automation->failures["enable-vst3"] = "Could not find the VST3 switch";
    enable->click();
    waitIdle();
    auto* error = pane().findChild<TintedPanel*>(QStringLiteral("errorView"));
    ASSERT_TRUE(error);
    EXPECT_EQ(bannerText(error)->text(), QStringLiteral("Could not find the VST3 switch"));
    EXPECT_EQ(tab->row(SetupItem::pluginSettings)->accessibleDescription(), QStringLiteral("Blocked"));
    // The manual road is always there.
    EXPECT_TRUE(pane().findChild<TintedPanel*>(QStringLiteral("manualSteps")));
}

// Drops on the folder field: only a first local folder becomes the target.
TEST_F(SetupTabFixture, DropsOnTheFolderFieldTakeOnlyAFolder) {
    make();
    const QString folder = QString::fromStdString(paths.home + "/My Scripts 'x' \"y\"");
    QDir().mkpath(folder);
    const QString file = QString::fromStdString(paths.home + "/notes.txt");
    writeFile(file.toStdString(), "x");
    // A drag over the field, then the drop when the field took the drag; whether it did.
    auto drop = [&](const QList<QUrl>& urls) {
        QPointer<QWidget> field = pane().findChild<QWidget*>(QStringLiteral("folderField"));
        EXPECT_TRUE(field);
        if (!field) return false;
        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        else data.setText(QStringLiteral("/not/a/url"));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &event);
        EXPECT_TRUE(event.isAccepted());
        EXPECT_TRUE(waitUntil([&] { return idle(); }));
        settle();
        return true;
    };
    // A file, a web address: taken and ignored; plain text: not even taken.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(file)}));
    EXPECT_TRUE(drop({QUrl(QStringLiteral("https://example.com/folder/"))}));
    EXPECT_FALSE(drop({}));
    EXPECT_FALSE(model().customPath());
    EXPECT_TRUE(drop({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(QString::fromStdString(paths.applications))}));
    ASSERT_TRUE(waitUntil([&] { return model().customPath().has_value(); }));
    settle();
    EXPECT_EQ(*model().customPath(), folder.toStdString());
    auto* field = static_cast<TintedPanel*>(pane().findChild<QWidget*>(QStringLiteral("folderField")));
    ASSERT_TRUE(field);
    EXPECT_TRUE(says(*field, folder));
    EXPECT_NE(field->outline().alpha(), 0);
    // A custom folder opens the install section.
    EXPECT_TRUE(button(pane(), QStringLiteral("installButton")));
}

// Browse opens the folder chooser; the App Management button, where the system has
// that permission, opens its page.
TEST_F(SetupTabFixture, BrowseAndAppManagementCallTheirOwnServices) {
    make();
    const std::string folder = paths.home + "/Chosen";
    QDir().mkpath(QString::fromStdString(folder));
    chooser->enqueue({folder});
    QPushButton* browse = buttonTitled(pane(), QStringLiteral("Browse..."));
    ASSERT_TRUE(browse);
    browse->click();
    settle();
    ASSERT_EQ(chooser->requests().size(), 1u);
    EXPECT_TRUE(chooser->requests()[0].choosesFolders);
    ASSERT_TRUE(model().customPath());
    EXPECT_EQ(*model().customPath(), folder);

    const auto before = model().setupPaneModel();
#ifdef Q_OS_MACOS
    QPushButton* appManagement = button(pane(), QStringLiteral("appManagementButton"));
    ASSERT_TRUE(appManagement);
    EXPECT_EQ(appManagement->text(), QStringLiteral("Open App Management Settings"));
    appManagement->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_AppBundles");
#else
    // This system has no App Management permission: no button that would open nothing, and no note about it.
    EXPECT_TRUE(button(pane(), QStringLiteral("installButton")));
    EXPECT_FALSE(button(pane(), QStringLiteral("appManagementButton")));
    EXPECT_FALSE(says(pane(), QStringLiteral("App Management")));
    EXPECT_TRUE(opened.empty());
#endif
    EXPECT_EQ(model().setupPaneModel(), before);
    EXPECT_EQ(automation->runs, 0);
    EXPECT_EQ(privileged->prompts, 0);
}

// The detection pane's pieces follow the installation state.
TEST_F(SetupTabFixture, DetectionPaneNotices) {
    make();
    InstallState& install = state->install();
    const AbletonInstallation one("Ableton Live 12 Suite", live12,
                                  live12 + "/Contents/App-Resources/MIDI Remote Scripts", std::nullopt, library, true,
                                  {});
    AbletonInstallation running = one;
    running.runningProcessIDs = {4242, 4343};
    // Both copies run for as long as the test looks.
    workspace->running = {FakeWorkspace::app(4242, "com.ableton.live", "Live", live12),
                          FakeWorkspace::app(4343, "com.ableton.live", "Live", live12)};
    std::vector<std::string> manyPaths;
    for (int i = 0; i < 300; ++i) manyPaths.push_back("/Users/u/Remote Scripts " + std::to_string(i) + "/Quorvix");

    struct Case {
        const char* name;
        bool searching;
        std::vector<AbletonInstallation> installations;
        std::vector<std::string> quorvix;
        std::vector<QString> shown;
        std::vector<QString> absent;
    };
    const Case cases[] = {
        // First: once a Live was chosen, losing it keeps its path as a custom folder.
        {"none found",
         false,
         {},
         {},
         {"Melko requires Ableton Live 10 or later.", "No folder selected",
          "Tip: You can also drag and drop a folder here"},
         {"Quorvix Detected"}},
        {"searching", true, {one}, {}, {"Searching for Ableton Live..."}, {"Choose the Ableton Live version"}},
        {"one Quorvix",
         false,
         {one},
         {"/Users/u/Remote Scripts/Quorvix"},
         {"Quorvix is also installed."},
         {"Multiple Ableton Live copies are running"}},
        {"three Quorvix",
         false,
         {one},
         {"/a/Quorvix", "/b/Quorvix", "/c/Quorvix"},
         {"Quorvix is installed in 3 locations."},
         {}},
        {"hundreds of Quorvix", false, {one}, manyPaths, {"Quorvix is installed in 300 locations."}, {}},
        {"two running copies",
         false,
         {running},
         {},
         {"Multiple Ableton Live copies are running",
          "Ableton Live 12 Suite - PID 4343 - " + QString::fromStdString(live12)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install.setSearching(c.searching);
        install.setAbletonInstallations(c.installations);
        install.setExistingQuorvixPaths(c.quorvix);
        settle();
        for (const QString& text : c.shown) {
            bool found = says(pane(), text);
            if (!found) {
                // Lines inside a collapsed section are there but not shown.
                for (auto* t : pane().findChildren<MelkoText*>())
                    if (t->text().contains(text)) found = true;
            }
            EXPECT_TRUE(found) << text.toStdString();
        }
        for (const QString& text : c.absent) EXPECT_FALSE(says(pane(), text)) << text.toStdString();
    }
    // The locations start collapsed and open on their header.
    auto* locations = pane().findChild<MelkoDisclosureSection*>(QStringLiteral("quorvixLocations"));
    ASSERT_FALSE(locations);
    install.setExistingQuorvixPaths({"/a/Quorvix", "/b/Quorvix", "/c/Quorvix"});
    settle();
    locations = pane().findChild<MelkoDisclosureSection*>(QStringLiteral("quorvixLocations"));
    ASSERT_TRUE(locations);
    EXPECT_FALSE(locations->isExpanded());
    locations->headerButton()->click();
    settle();
    locations = pane().findChild<MelkoDisclosureSection*>(QStringLiteral("quorvixLocations"));
    EXPECT_TRUE(locations->isExpanded());
    EXPECT_TRUE(says(pane(), QStringLiteral("/b/Quorvix")));
}

}  // namespace
}  // namespace melko
