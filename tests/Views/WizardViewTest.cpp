// The first-run wizard window over a model of scripted installers and a
// scripted automation: each stage's texts and buttons, clicked as a user would.

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "App/DAWManager.h"
#include "Config/UserDefaults.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/LoopbackMidiPort.h"
#include "Networking/AbletonClient.h"
#include "Models/Wizard/WizardRenderPlan.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/PlatformWords.h"
#include "Views/Components/InstallationRow.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Wizard/AbletonInstallationPicker.h"
#include "Views/Wizard/AutomationProgressView.h"
#include "Views/Wizard/ManualSetupGuideView.h"
#include "Views/Wizard/ManualSetupStepView.h"
#include "Views/Wizard/WizardView.h"
#include "common/TestSupport.h"
#include "fakes/WizardFakes.h"
#include "MacOSWords.h"

namespace melko {
namespace {

using Kind = WizardStage::Kind;
using test::liveInstallation;

// Walks the wizard window through its stages with synthesized mouse clicks and checks the texts,
// buttons and side effects each one leaves. A test first scripts the rig (installations found,
// install result, step to fail at) and the permission, then calls make(), which builds an AppState
// and a WizardView over them. From there click() and waitFor() take turns, because a click only
// starts the work and the stage may change later. The rig and the permission stay shared with the
// running view, so a test can change them midway, for instance to let a second attempt succeed.
// The last two tests need no window and check the manual guide's text conversion and pictures.
struct Wizard : ::testing::Test {
    test::WizardRig rig;
    std::shared_ptr<ScriptedAccessibilityPermission> permission =
        std::make_shared<ScriptedAccessibilityPermission>(true);
    // Counts calls of the callback that would open the system settings, so nothing is really
    // opened during a test.
    int settingsOpened = 0;
    // No value means no installer disk was ejected. An empty string is a different case: a disk
    // was ejected and its name is empty.
    std::optional<std::string> ejected;
    std::unique_ptr<AppState> state;
    // The window the wizard sits in, as the main view holds it: clicks are placed by position.
    std::unique_ptr<QWidget> host;
    // Both this pointer and the host's child list refer to the view. Declared last, it is
    // destroyed first and takes itself off the host, so the host does not delete it a second time.
    std::unique_ptr<WizardView> view;

    void SetUp() override {
        // A static initializer runs once per process, so the style is installed by the first test
        // only. The lambda returns a value just to give the static something to hold.
        static bool styled = [] {
            MelkoStyle::install(*qApp);
            return true;
        }();
        (void)styled;
        // This setting is shared by the whole process, so TearDown() turns it off again; left on,
        // it would reach into other suites of the same program.
        MelkoMotion::setSettled(true);
    }
    void TearDown() override {
        // The view was built over the state, so it has to go first. The host is left for the
        // fixture's own destruction.
        view.reset();
        state.reset();
        MelkoMotion::setSettled(false);
    }

    // Builds a new state and window and may be called several times in one test. It does not reset
    // the rig or the permission, so scripted failures and recorded calls carry over from one call
    // to the next. A failed ASSERT here leaves make() only, not the test that called it.
    void make() {
        view.reset();
        state.reset();
        // Finishing the wizard stores this flag, as the first test checks. Left over from an
        // earlier run it would make isFirstRun() false and fail the assertion below.
        UserDefaults().remove("wizardCompleted");
        AppState::Services s;
        s.accessibility = permission;
        s.arguments = QStringList{QStringLiteral("Melko")};
        s.executablePath = "/opt/melko/Melko.app/Contents/MacOS/Melko";
        // A loopback address, so requests made to this base URL stay on the machine.
        s.serviceBaseURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        // Fixed to false, so a copy of Live that happens to run on the test machine cannot change
        // the outcome.
        s.isAbletonRunning = [] { return false; };
        // Free ports are picked on every call, so a running copy of the program or a parallel test
        // that holds the usual ones does not get in the way.
        s.analyzer = AnalyzerState::Options{.udpPort = test::freeUdpPort(), .brokerPort = test::freeTcpPort()};
        // Picked outside the factory and captured by value: the factory may run after make() has
        // returned, when its locals are gone.
        const int port = test::freeTcpPort();
        s.makeDAWManager = [port] {
            AbletonClientConfig config;
            config.ports = {port};
            config.warmBrowserCache = false;
            // The Logic backend talks to one end of an in-process loopback pair, so the tests need
            // no MIDI device.
            auto logic =
                std::make_shared<LogicTransport>(std::make_shared<LogicMCUClient>(LoopbackMidiPort::pair().first));
            return std::make_unique<DAWManager>(
                std::make_unique<AbletonBackend>(std::make_shared<AbletonClient>(config)),
                std::make_unique<LogicBackend>(logic));
        };
        state = std::make_unique<AppState>(s);
        ASSERT_TRUE(state->isFirstRun());
        // Brings the scripted permission into the state before the view exists, so the wizard
        // starts from the value the test has set and not from a later poll.
        state->refreshAccessibilityPermission();
        WizardView::Services services;
        services.permission = permission;
        // The callbacks capture the fixture, which outlives the view, and they read its members
        // when called rather than copying them now.
        services.openAccessibilitySettings = [this] { ++settingsOpened; };
        services.ejectedInstallerVolumeName = [this] { return ejected; };
        // Assigning here deletes the host of an earlier make(). That works only because the view
        // was reset at the top: a host deletes its children, and the old view would then be
        // deleted twice.
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = std::make_unique<WizardView>(*state, rig.makeModel(), services, host.get());
        layout->addWidget(view.get());
        host->resize(900, 1100);
        host->show();
        // click() finds its target by position, so the window must be laid out and on screen
        // before a test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    WizardViewModel& model() { return view->model(); }
    // Presses the button with this title after checking that it exists, is enabled and is not
    // covered by something else. A failed check returns from click() alone; the test continues and
    // usually fails at its next waitFor().
    void click(const QString& title) {
        QPushButton* button = view->button(title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        ASSERT_TRUE(button->isEnabled()) << title.toStdString();
        // Scrolled to, as a user would, then what a pointer at its centre reaches in the window.
        for (QWidget* w = button->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(button);
        // QTest delivers the click straight to the widget it is given, even when another one lies
        // on top, so the hit test has to be made separately. childAt() returns the deepest child
        // at that point, which may be a label inside the button; that is why a descendant counts
        // as a hit too. Null, when nothing is there, fails the check.
        QWidget* hit = host->childAt(button->mapTo(host.get(), button->rect().center()));
        ASSERT_TRUE(hit == button || button->isAncestorOf(hit)) << title.toStdString() << " is covered";
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Runs the event loop until the model reaches the stage, for at most 5000 ms, and returns at
    // once if it is already there. The extra processEvents() lets updates queued by the change
    // reach the widgets before the test reads them.
    void waitFor(Kind kind) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return model().stage().kind() == kind; }, 5000))
            << "stage " << model().stage().name();
        QApplication::processEvents();
    }
    QString title() { return view->titleText()->text(); }
    // Searched for on every call, since the content changes with the stage and a kept pointer
    // could dangle. Null when the current stage holds no picker.
    AbletonInstallationPicker* picker() { return view->stageContent()->findChild<AbletonInstallationPicker*>(); }
};

// The path without obstacles: one installation, access already granted, no scripted failure. The
// other tests each change one of these conditions or the number of installations.
TEST_F(Wizard, FirstRunFromWelcomeToTheMainWindow) {
    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app")};
    make();
    EXPECT_EQ(title(), QStringLiteral("Welcome to Melko"));
    EXPECT_EQ(view->stageSymbol(), QStringLiteral("music.note.house.fill"));
    EXPECT_FALSE(view->showsProgressBar());
    EXPECT_TRUE(view->contentTexts().isEmpty());  // no ejected disk, no note
    EXPECT_TRUE(view->footerText()->text().startsWith(QStringLiteral("Melko ")));

    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    EXPECT_EQ(title(), QStringLiteral("Ready to Install"));
    ASSERT_NE(picker(), nullptr);
    ASSERT_EQ(picker()->rows().size(), 1u);
    EXPECT_TRUE(picker()->rows()[0]->isSelected());  // the only one is chosen without a click

    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);
    EXPECT_EQ(title(), QStringLiteral("Connect Melko to Ableton"));
    // The installer records one list of installations per install call, so [0][0] is the first
    // installation of the first call. The size is asserted beforehand, as the index would
    // otherwise run past the end.
    ASSERT_EQ(rig.installer->installs.size(), 1u);
    EXPECT_EQ(rig.installer->installs[0][0].path, "/Applications/Ableton Live 12 Suite.app");
    EXPECT_NE(view->button(QStringLiteral("Set Up Manually Instead")), nullptr);

    click(QStringLiteral("Enable Melko in Ableton"));
    waitFor(Kind::ready);
    EXPECT_EQ(title(), QStringLiteral("Setup Complete"));
    // Compared as a whole list, so a missing line, an extra one or a changed order fails as well.
    EXPECT_EQ(view->contentTexts(), (QStringList{QStringLiteral("Remote Script and VST3 plugin installed"),
                                                 QStringLiteral("Melko enabled in slot 1"),
                                                 QStringLiteral("VST3 plug-in system folders turned on")}));
    EXPECT_EQ(permission->prompts(), 0);  // trusted: no prompt, no settings window
    EXPECT_EQ(settingsOpened, 0);

    // Leaving the wizard has to change both the live state and the stored flag; the flag alone
    // decides what the next start of the program sees.
    click(QStringLiteral("Start Making Music"));
    EXPECT_FALSE(state->isFirstRun());
    EXPECT_TRUE(UserDefaults().boolean("wizardCompleted"));
}

// Tells an empty name from no name. With "" the note must still appear, with nothing between its
// quotation marks, whereas the first test leaves the optional unset and expects no note at all. A
// view that tested the string for emptiness would pass there and fail here.
TEST_F(Wizard, WelcomeNamesTheEjectedDiskEvenWhenItsNameIsEmpty) {
    for (const std::string name : {"Install Melko 1.4", ""}) {
        ejected = name;
        make();
        EXPECT_EQ(
            view->contentTexts(),
            QStringList{QStringLiteral("Ejected the \u201c") + QString::fromStdString(name) +
                        QStringLiteral("\u201d installer disk \u2014 Melko now lives in your Applications folder.")});
        EXPECT_NE(view->button(QStringLiteral("Get Started")), nullptr);
    }
}

TEST_F(Wizard, InstallWaitsForAChoiceAmongSeveral) {
    // The list at the end has one entry per running copy. One for Live 12 and one for Live 11 make
    // the 2 in the subtitle checked below.
    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/Applications/Live 12.app", {301}),
                            liveInstallation("Ableton Live 11 Suite", "/Applications/Live 11.app", {402})};
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    EXPECT_EQ(view->subtitleText()->text(),
              QStringLiteral("Found 2 running Ableton Live copies. Quit the extra copy before Melko connects or "
                             "automates setup."));
    ASSERT_EQ(picker()->rows().size(), 2u);
    // With several installations none is chosen in advance, so Install stays disabled until a row
    // is clicked; a single one is chosen automatically.
    EXPECT_FALSE(view->button(QStringLiteral("Install"))->isEnabled());

    // Rows are not found by title as the buttons are, so the click goes to the row itself. The
    // choice is persisted by this click, before Install is pressed.
    QTest::mouseClick(picker()->rows()[1], Qt::LeftButton);
    EXPECT_EQ(rig.persisted, std::vector<std::string>{"/Applications/Live 11.app"});
    EXPECT_TRUE(picker()->rows()[1]->isSelected());
    ASSERT_TRUE(view->button(QStringLiteral("Install"))->isEnabled());

    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);
    // Both notes, the running copies first; the main button asks for access.
    const QStringList notes = view->contentTexts();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Found 2 running Ableton Live copies.")));
    EXPECT_EQ(notes[1].toStdString(), PlatformWords::current().liveScreenReadingNote);
#ifdef Q_OS_MACOS
    // The note was just compared with the platform's own wording table. The literal beginning also
    // pins the table, so a wrong entry there cannot pass by agreeing with itself.
    EXPECT_TRUE(notes[1].startsWith(QStringLiteral("Live 11 will also ask for Screen Recording.")));
#else
    EXPECT_TRUE(notes[1].startsWith(QStringLiteral("Live 11's Preferences window hides its controls from other "
                                                   "programs, so Melko reads Ableton's own windows on screen")));
#endif
}

TEST_F(Wizard, WaitingForAccessibilityThenGranted) {
    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/Applications/Live 12.app")};
    // The rig keeps a trusted flag of its own next to the permission object. Both are switched
    // together, here and again when access is granted further down, so that the two never
    // disagree.
    rig.trusted = false;
    permission->setTrusted(false);
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);

    // One click does four things: it prompts, opens the settings, starts polling and replaces this
    // button with the waiting texts. They are checked without waitFor(), so they have to happen
    // during the click itself.
    click(QStringLiteral("Grant Access & Enable Automatically"));
    EXPECT_EQ(permission->prompts(), 1);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(state->accessibilityPolling());
    EXPECT_EQ(view->button(QStringLiteral("Grant Access & Enable Automatically")), nullptr);
    EXPECT_TRUE(view->contentTexts().first().startsWith(QStringLiteral("Waiting for permission \u2014")));

    // Checks again at once. The permission is still refused, so the wizard stays where it is and
    // adds the failure text as the last line.
    click(QStringLiteral("I've Turned It On \u2014 Continue"));
    EXPECT_TRUE(view->accessibilityRecheckFailed());
    EXPECT_TRUE(view->contentTexts().last().startsWith(QStringLiteral("Still not detected.")));

    // Going back to the settings withdraws the failure text, since the answer it reported is about
    // to be out of date. The opened count goes from 1 to 2, and the automation has still not run.
    click(QStringLiteral("Open System Settings"));
    EXPECT_FALSE(view->accessibilityRecheckFailed());
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_FALSE(view->contentTexts().last().startsWith(QStringLiteral("Still not detected.")));
    EXPECT_EQ(rig.runner->runs, 0);

    // The user turns it on; the next poll publishes it and the run starts once.
    permission->setTrusted(true);
    rig.trusted = true;
    // Called directly in place of waiting for the polling timer. The wizard must go on from this
    // by itself: no button is clicked between here and the ready stage.
    state->refreshAccessibilityPermission();
    waitFor(Kind::ready);
    EXPECT_EQ(rig.runner->runs, 1);
}

TEST_F(Wizard, AFailedRunOffersRetryAndTheManualGuide) {
    rig.installer->found = {liveInstallation("Ableton Live 11 Suite", "/Applications/Live 11.app")};
    // The scripted run fails at the step with this id, so the steps after it are not reached.
    rig.runner->failAt = "open-settings";
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);
    click(QStringLiteral("Enable Melko in Ableton"));
    // A failed run stays in the enabling stage, so waiting for that stage could return before
    // anything had failed. The error itself is the signal, and the queued events are then
    // processed by hand because waitFor() is not used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().enableError().has_value(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(title(), QStringLiteral("Enabling Melko in Ableton"));
    auto* progress = view->stageContent()->findChild<AutomationProgressView*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->statusText()->text(), QStringLiteral("Open Ableton Settings"));
    auto* area = view->stageContent()->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // The list of steps is held to 320 pixels and scrolls inside that height, however many steps
    // there are.
    EXPECT_LE(area->height(), 320);
    EXPECT_TRUE(view->contentTexts().contains(QStringLiteral("Ableton Live Settings did not open")));

    click(QStringLiteral("Set Up Manually Instead"));
    waitFor(Kind::manualSetup);
    // findChild() looks at descendants only and never at the object it is called on. When the
    // guide is itself the stage's content, the cast on the next line finds it.
    auto* guide = view->stageContent()->findChild<ManualSetupGuideView*>();
    if (!guide) guide = qobject_cast<ManualSetupGuideView*>(view->stageContent());
    ASSERT_NE(guide, nullptr);
    // Live 11: the Preferences wording and its screenshots.
    EXPECT_TRUE(guide->steps()[0]->instructionLabel()->text().contains(QStringLiteral("<b>Preferences</b>")));
    // The third step's description is made for the chosen installation: it carries that
    // installation's name, so a guide built for another Live would fail here.
    EXPECT_EQ(guide->steps()[2]->screenshotView()->accessibleName(),
              QStringLiteral("Ableton Live 11 Suite with Link / Tempo / MIDI selected, Melko chosen as the Control "
                             "Surface, and Input and Output set to None."));
    // Finishing by hand reports only what the installer did. The lines about the slot and the
    // plug-in folders, seen after a successful run, must not appear because no run confirmed them.
    click(QStringLiteral("Done \u2014 Finish Setup"));
    waitFor(Kind::ready);
    EXPECT_EQ(view->contentTexts(), QStringList{QStringLiteral("Remote Script and VST3 plugin installed")});
}

TEST_F(Wizard, RetryStartsAFreshRun) {
    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/Applications/Live 12.app")};
    rig.runner->failAt = "midi-tab";
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);
    click(QStringLiteral("Enable Melko in Ableton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().enableError().has_value(); }, 5000));
    QApplication::processEvents();
    // Cleared before the click, or the second run would stop at the same step. The two runs
    // counted at the end are the failed one and the retried one.
    rig.runner->failAt.reset();
    click(QStringLiteral("Retry Automation"));
    waitFor(Kind::ready);
    EXPECT_EQ(rig.runner->runs, 2);
}

TEST_F(Wizard, InstallErrorsShowTheMessageAndTryAgain) {
    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/Applications/Live 12.app")};
    // The message given here must appear under the general sentence, joined to it by a line break,
    // as the single text of the error stage.
    rig.installer->result = {false, false, {"Permission denied: /Library/Audio/Plug-Ins/VST3/Melko.vst3"}};
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    click(QStringLiteral("Install"));
    waitFor(Kind::error);
    EXPECT_EQ(title(), QStringLiteral("Setup Issue"));
    EXPECT_EQ(view->contentTexts(),
              QStringList{QStringLiteral("Melko could not install the required Ableton components.\nPermission denied: "
                                         "/Library/Audio/Plug-Ins/VST3/Melko.vst3")});
    rig.installer->result = {true, true, {}};
    // Trying again repeats the install with the choice already made and goes on to enableSetup
    // without stopping at detected. Together with the first attempt that makes two recorded
    // installs.
    click(QStringLiteral("Try Again"));
    waitFor(Kind::enableSetup);
    EXPECT_EQ(rig.installer->installs.size(), 2u);
}

TEST_F(Wizard, NothingFoundEndsTheFirstRunDirectly) {
    // Nothing is scripted, so the rig's installer finds no installation.
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::notFound);
    EXPECT_EQ(view->stageSymbol(), QStringLiteral("questionmark.folder.fill"));
    // The computer as this platform names it ("Mac" on macOS).
    EXPECT_EQ(view->subtitleText()->text(),
              QStringLiteral("No Ableton Live installation was found on this %1. You can continue without one.")
                  .arg(QString::fromStdString(PlatformWords::current().computer)));
    // Ends the first run from the notFound stage, without an install or an automation run in
    // between.
    click(QStringLiteral("Continue Without a DAW"));
    EXPECT_FALSE(state->isFirstRun());
}

// Off macOS no stage of the wizard names a thing only macOS has: each stage's own
// title and sentence, and all a shown stage holds on the way through two Lives
// (the chosen Live 11 running twice), a Live 11 whose automation fails, its manual
// guide and the ready stage, nothing found, and a failed install. The wait for the
// Accessibility permission (System Settings) never shows: nothing here asks for it.
TEST_F(Wizard, EveryStageSpeaksOfThisPlatform) {
#ifdef Q_OS_MACOS
    GTEST_SKIP() << "the macOS wording is this platform's";
#else
    // Off macOS the real permission object already reports trust. This is what allows the test to
    // leave out the texts of the waiting state.
    EXPECT_TRUE(makePlatformAccessibilityPermission()->isTrusted());
    const WizardStage stages[] = {
        Kind::welcome,     Kind::detecting, Kind::detected,    Kind::notFound, Kind::installing,
        Kind::enableSetup, Kind::enabling,  Kind::manualSetup, Kind::ready,    WizardStage::error("Permission denied")};
    // Renders the plan of each stage without a window, which also covers stages such as detecting
    // and installing that pass too quickly to be read on screen. Ten stages with two flag settings
    // give 20 plans.
    for (const WizardStage& stage : stages) {
        for (const bool ableton : {true, false}) {
            const WizardRenderPlan plan =
                WizardRenderPlan::make({stage, ableton, !ableton, "", 1, WizardCopyContext::current()});
            const QStringList found =
                test::macOSOnlyWordsIn({QString::fromStdString(plan.title), QString::fromStdString(plan.subtitle)});
            EXPECT_TRUE(found.isEmpty()) << stage.name() << ":\n" << found.join(QLatin1Char('\n')).toStdString();
        }
    }
    // Reads all texts shown in the current window. The host is looked up when the lambda is
    // called, so it keeps working after make() has replaced the window. A finding is reported
    // under the given label and the walk continues.
    const auto check = [&](const char* what) {
        QApplication::processEvents();
        const QStringList found = test::macOSOnlyWordsIn(test::shownTexts(*host));
        EXPECT_TRUE(found.isEmpty()) << what << ":\n" << found.join(QLatin1Char('\n')).toStdString();
    };

    // The second row is chosen because it brings up both notes: Live 11 needs the one on screen
    // reading, and its two running copies the other. The later size check makes sure they are
    // present, so the word search is not passed by an empty stage.
    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/opt/Live 12.app", {301}),
                            liveInstallation("Ableton Live 11 Suite", "/opt/Live 11.app", {402, 403})};
    make();
    check("welcome");
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    check("detected");
    QTest::mouseClick(picker()->rows()[1], Qt::LeftButton);
    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);
    ASSERT_EQ(view->contentTexts().size(), 2) << "the notes on the running copies and on Live 11";
    check("enable setup");

    rig.installer->found = {liveInstallation("Ableton Live 11 Suite", "/opt/Live 11.app")};
    // Stays set on the rig for the rest of the test, which does no harm: neither of the last two
    // walks reaches the automation.
    rig.runner->failAt = "open-settings";
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    click(QStringLiteral("Install"));
    waitFor(Kind::enableSetup);
    click(QStringLiteral("Enable Melko in Ableton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().enableError().has_value(); }, 5000));
    check("enabling, failed");
    click(QStringLiteral("Set Up Manually Instead"));
    waitFor(Kind::manualSetup);
    check("manual setup");
    click(QStringLiteral("Done \u2014 Finish Setup"));
    waitFor(Kind::ready);
    check("ready");

    // make() keeps the rig, so the installation from the walk before has to be removed explicitly.
    rig.installer->found = {};
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::notFound);
    check("nothing found");

    rig.installer->found = {liveInstallation("Ableton Live 12 Suite", "/opt/Live 12.app")};
    // This failing result would also stop any later install on the same rig, so this walk comes
    // last.
    rig.installer->result = {false, false, {"Permission denied"}};
    make();
    click(QStringLiteral("Get Started"));
    waitFor(Kind::detected);
    click(QStringLiteral("Install"));
    waitFor(Kind::error);
    check("install failed");
#endif
}

TEST(ManualSetupStep, OnlyDoubleAsteriskRunsBecomeBold) {
    // Markup typed in the text is escaped, and only paired asterisks produce tags. In the second
    // case the inner b tags come out as visible characters while the ** around them become a real
    // bold run; a lone ** has no partner and stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"Open **Live**, then **Settings**.", "Open <b>Live</b>, then <b>Settings</b>."},
        {"<i>x</i> & **<b>y</b>**", "&lt;i&gt;x&lt;/i&gt; &amp; <b>&lt;b&gt;y&lt;/b&gt;</b>"},
        {"an unpaired ** stays", "an unpaired ** stays"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ManualSetupStepView::boldRunsHtml(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ManualSetupStep, EveryGuideScreenshotShipsWithTheProgram) {
    for (const char* name :
         {"ManualSetupTempoMIDI", "ManualSetupTempoMIDILive11", "ManualSetupPlugins", "ManualSetupPluginsLive11"}) {
        // QImage does not throw for a missing or unreadable file, it becomes null with width 0.
        // The width check additionally rejects a picture too small to read in the guide.
        const QImage image(ManualSetupStepView::screenshotPath(QString::fromLatin1(name)));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_GT(image.width(), 400) << name;
    }
}

}  // namespace
}  // namespace melko
