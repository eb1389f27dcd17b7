// The first-run wizard's model over scripted installers and automation, on the
// scaled clock.

#include <gtest/gtest.h>

#include <QPointer>

#include "Config/UserDefaults.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/WizardViewModel.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/PlatformPaths.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "fakes/WizardFakes.h"

namespace melko {
namespace {

using Kind = WizardStage::Kind;
using test::liveInstallation;
using test::run;

// Objects at namespace scope in one file are initialised from top to bottom, so this has to stand
// above liveA, which copies it.
const std::string userLibraryScripts = "/home/u/Music/Ableton/User Library/Remote Scripts";

AbletonInstallation withUserLibrary(AbletonInstallation installation) {
    installation.userLibraryRemoteScriptsPath = userLibraryScripts;
    return installation;
}

// The only installation here that is given this user library folder. The install tests expect its
// scripts folder plus "/Melko" as the installed path.
const AbletonInstallation liveA =
    withUserLibrary(liveInstallation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app"));
const AbletonInstallation liveB = liveInstallation("Ableton Live 11 Suite", "/Applications/Ableton Live 11 Suite.app");
const AbletonInstallation liveC = liveInstallation("Ableton Live 12 Lite", "/Applications/Ableton Live 12 Lite.app");
const LogicInstallation logicPro{"Logic Pro", "/Applications/Logic Pro.app", "11.0"};

// Installations are compared by path, and no selection stays distinct from an empty path.
std::optional<std::string> pathOf(const std::optional<AbletonInstallation>& installation) {
    if (!installation) return std::nullopt;
    return installation->path;
}

// Members are initialised in the order they are declared, and the order matters: the clock comes
// first, so everything below runs on scaled time, then the rig, then the references into it, and
// last the model built from it. Destruction goes the other way, so the clock outlives them all.
struct WizardViewModelTest : ::testing::Test {
    // A thousand times faster: a step delay of 2 s takes about 2 ms.
    ScopedClock clock{std::make_shared<ScaledClock>(1000)};
    test::WizardRig rig;
    // These are references into the rig, not copies. Assigning a new fake to one changes the rig
    // itself, and the next make picks it up.
    std::shared_ptr<test::FakeWizardInstaller>& installer = rig.installer;
    std::shared_ptr<test::FakeWizardLogicInstaller>& logic = rig.logic;
    std::shared_ptr<test::ScriptedAutomationRunner>& runner = rig.runner;
    bool& trusted = rig.trusted;
    std::optional<std::string>& remembered = rig.remembered;
    std::vector<std::string>& persisted = rig.persisted;
    std::shared_ptr<WizardViewModel> model = make();

    // Tests that replace a fake call this afterwards, so that the new model works with the new
    // fake.
    std::shared_ptr<WizardViewModel> make() { return rig.makeModel(); }

    // Detection that finds `installations`, the choice of `chosen`, then the install.
    void reachEnableSetup(std::vector<AbletonInstallation> installations = {liveA},
                          std::optional<AbletonInstallation> chosen = std::nullopt) {
        // The fake must know its installations before detection asks for them.
        installer->found = std::move(installations);
        run(model->detectDAWs());
        // With two installations and nothing remembered, performInstall ends in an error unless
        // one is chosen first.
        if (chosen) model->selectInstallation(*chosen);
        run(model->performInstall());
        // A fatal assertion in a helper ends only the helper; the calling test goes on with its
        // next line.
        ASSERT_EQ(model->stage(), WizardStage(Kind::enableSetup));
    }
};

// A lone installation is taken whatever is remembered. Among several, the remembered path decides
// if it is still found, and otherwise none is selected. A trailing slash on the remembered path
// does not matter.
TEST_F(WizardViewModelTest, DetectionChoosesTheInstallationAndTheStage) {
    struct Row {
        const char* what;
        std::vector<AbletonInstallation> found;
        bool logicFound;
        std::optional<std::string> remembered;
        bool fails;
        Kind stage;
        std::optional<std::string> selected;
        // False only where several installations wait for a choice. With Logic Pro alone or
        // nothing found there is nothing to choose, so installing stays possible.
        bool canInstall;
        std::string summary;
    };
    const std::vector<Row> rows = {
        {"one, nothing remembered",
         {liveA},
         false,
         std::nullopt,
         false,
         Kind::detected,
         liveA.path,
         true,
         "Ableton Live"},
        {"one, another remembered",
         {liveA},
         false,
         liveB.path,
         false,
         Kind::detected,
         liveA.path,
         true,
         "Ableton Live"},
        {"two, the second remembered",
         {liveA, liveB},
         false,
         liveB.path + "/",
         false,
         Kind::detected,
         liveB.path,
         true,
         "Ableton Live"},
        {"two, nothing remembered",
         {liveA, liveB},
         false,
         std::nullopt,
         false,
         Kind::detected,
         std::nullopt,
         false,
         "Ableton Live"},
        {"two, a vanished one remembered",
         {liveA, liveB},
         false,
         liveC.path,
         false,
         Kind::detected,
         std::nullopt,
         false,
         "Ableton Live"},
        {"Logic Pro only", {}, true, std::nullopt, false, Kind::detected, std::nullopt, true, "a compatible music app"},
        {"nothing", {}, false, std::nullopt, false, Kind::notFound, std::nullopt, true, ""},
        {"the search fails", {liveA}, false, std::nullopt, true, Kind::notFound, std::nullopt, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        installer->found = row.found;
        // A failed search ends like an empty one, even though the fake still has liveA to offer:
        // no installation, no summary and the notFound stage.
        installer->failFind = row.fails;
        logic->logic = row.logicFound ? std::optional(logicPro) : std::nullopt;
        remembered = row.remembered;
        // A new model for each row, because a selection left from the row before would win over
        // the remembered path.
        model = make();
        run(model->detectDAWs());
        EXPECT_EQ(model->stage(), WizardStage(row.stage));
        // The progress is the same whether something was found or not, and it is compared exactly.
        EXPECT_EQ(model->progress(), 0.3);
        EXPECT_EQ(pathOf(model->selectedInstallation()), row.selected);
        EXPECT_EQ(model->canInstall(), row.canInstall);
        EXPECT_EQ(model->detectedSummary(), row.summary);
        EXPECT_EQ(model->logicFound(), row.logicFound);
        EXPECT_EQ(model->renderPlan().stage, WizardStage(row.stage));
    }
    EXPECT_TRUE(persisted.empty());  // detection chooses, it does not store
}

TEST_F(WizardViewModelTest, DetectionRunsOffTheMainThreadWhileTheSearchingStageShows) {
    std::vector<std::string> seen;
    // The signal may come several times within a stage, so equal neighbours are merged and the
    // list holds just the changes of stage.
    QObject::connect(model.get(), &WizardViewModel::changed, [&] {
        if (seen.empty() || seen.back() != model->stage().name()) seen.push_back(model->stage().name());
    });
    installer->found = {liveA};
    // The search waits inside the fake until it is released. Were it run on the main thread,
    // detectDAWs would block at the call below.
    installer->holdFind = true;
    auto detection = model->detectDAWs();
    // The stage is set before detectDAWs returns, so a window can show the search at once.
    EXPECT_EQ(model->stage(), WizardStage(Kind::detecting));
    EXPECT_EQ(model->progress(), 0.0);
    // Events are handled here while the search is held, to show that nothing moves the stage on
    // before the result is there.
    test::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(model->stage(), WizardStage(Kind::detecting));
    // Released first, since run waits for the detection to end.
    installer->releaseFind();
    run(std::move(detection));
    EXPECT_TRUE(installer->foundOffMainThread);
    // Exactly two changes: no other stage shows in between.
    EXPECT_EQ(seen, (std::vector<std::string>{"detecting", "detected"}));
}

TEST_F(WizardViewModelTest, AModelReleasedDuringDetectionIgnoresTheResult) {
    installer->found = {liveA};
    installer->holdFind = true;
    // A QPointer does not keep its object alive and turns null when it is destroyed, so it shows
    // whether something else still holds the model.
    QPointer<WizardViewModel> watched(model.get());
    model->detectDAWs();
    // The model must go at once, although the search is still held: a detection does not keep it
    // alive, unlike a running automation.
    model.reset();
    EXPECT_FALSE(watched);
    installer->releaseFind();
    EXPECT_TRUE(test::waitUntil([&] { return installer->finds == 1; }));
    // The result may still be on its way to the main thread when the count goes up. Handling
    // events here gives it time to arrive and find the model gone.
    test::spin(std::chrono::milliseconds(20));
}

// Three rules apply in order: the current choice if it is still found, then the remembered path or
// a lone installation, but only if there was no choice to lose.
TEST_F(WizardViewModelTest, TheSelectionIsChosenAgainOnEveryAssignment) {
    remembered = liveA.path;
    model->setInstallations({liveA, liveB});
    EXPECT_EQ(pathOf(model->selectedInstallation()), liveA.path);
    model->selectInstallation(liveB);
    // Choosing by hand stores the path. In this rig that only adds to the list and leaves the
    // remembered path at liveA, which the steps below rely on.
    EXPECT_EQ(persisted, std::vector<std::string>{liveB.path});
    // The current choice wins over the remembered path while it is still found...
    model->setInstallations({liveA, liveB, liveC});
    EXPECT_EQ(pathOf(model->selectedInstallation()), liveB.path);
    // ...and is dropped when it is not, even though another was remembered.
    model->setInstallations({liveA, liveC});
    // liveB was chosen and is gone. Taking liveA in its place would configure a version the user
    // did not pick, so the selection stays empty until the next assignment.
    EXPECT_EQ(model->selectedInstallation(), std::nullopt);
    EXPECT_FALSE(model->canInstall());
    // Without a choice, the remembered path decides again; a lone installation is taken.
    model->setInstallations({liveC, liveA});
    // liveA stands second in the list, so it is the remembered path and not the position that
    // decides.
    EXPECT_EQ(pathOf(model->selectedInstallation()), liveA.path);
    remembered.reset();
    // The empty list clears the choice of liveA. With nothing remembered either, liveC is then
    // taken because it is alone.
    model->setInstallations({});
    model->setInstallations({liveC});
    EXPECT_EQ(pathOf(model->selectedInstallation()), liveC.path);
    // Of all the selections above only the one made by hand was stored.
    EXPECT_EQ(persisted.size(), 1u);
}

TEST_F(WizardViewModelTest, InstallOutcomes) {
    struct Row {
        const char* what;
        std::vector<AbletonInstallation> found;
        bool logicFound;
        std::optional<std::string> bundledComponent;
        std::optional<std::string> logicError;
        DeployResult deploy;
        WizardStage stage;
        double progress;
        // Set only if the Remote Script was updated. With just the plug-in updated, or nothing
        // stale, it stays empty although the install succeeded.
        std::optional<std::string> installedPath;
        // An Ableton error ends the install before the Logic part, so the status stays notDetected
        // even in the rows where Logic Pro was found. A Logic error is only noted here and does
        // not keep the wizard from reaching ready.
        LogicComponentStatus logicStatus;
        // Zero without an Ableton installation, and also when the choice is missing: then nothing
        // is copied at all.
        int installs;
    };
    const std::string component = "/Applications/Melko.app/Contents/Resources/Melko.component";
    const DeployResult both{true, true, {}};
    // The error text is a fixed first line followed by each error on a line of its own. An empty
    // error still counts as one, so its message ends with a line break.
    const std::vector<Row> rows = {
        {"two found, none chosen",
         {liveA, liveB},
         true,
         component,
         std::nullopt,
         both,
         WizardStage::error("Choose which Ableton Live version Melko should configure."),
         0.4,
         std::nullopt,
         LogicComponentStatus::notDetected(),
         0},
        {"one found, both updated",
         {liveA},
         false,
         component,
         std::nullopt,
         both,
         Kind::enableSetup,
         0.9,
         userLibraryScripts + "/Melko",
         LogicComponentStatus::notDetected(),
         1},
        {"nothing stale",
         {liveA},
         false,
         component,
         std::nullopt,
         DeployResult{false, false, {}},
         Kind::enableSetup,
         0.9,
         std::nullopt,
         LogicComponentStatus::notDetected(),
         1},
        {"only the plug-in updated",
         {liveA},
         false,
         component,
         std::nullopt,
         DeployResult{true, false, {}},
         Kind::enableSetup,
         0.9,
         std::nullopt,
         LogicComponentStatus::notDetected(),
         1},
        {"two errors",
         {liveA},
         true,
         component,
         std::nullopt,
         DeployResult{true, false, {"Melko.vst3 not found in app bundle", "Remote Script install failed: denied"}},
         WizardStage::error("Melko could not install the required Ableton components.\nMelko.vst3 not found in app "
                            "bundle\nRemote Script install failed: denied"),
         0.7,
         std::nullopt,
         LogicComponentStatus::notDetected(),
         1},
        {"one empty error",
         {liveA},
         false,
         component,
         std::nullopt,
         DeployResult{false, false, {""}},
         WizardStage::error("Melko could not install the required Ableton components.\n"),
         0.7,
         std::nullopt,
         LogicComponentStatus::notDetected(),
         1},
        {"Live and Logic Pro",
         {liveA},
         true,
         component,
         std::nullopt,
         both,
         Kind::enableSetup,
         0.9,
         userLibraryScripts + "/Melko",
         LogicComponentStatus::installed(),
         1},
        {"Logic Pro only",
         {},
         true,
         component,
         std::nullopt,
         both,
         Kind::ready,
         1.0,
         std::nullopt,
         LogicComponentStatus::installed(),
         0},
        {"Logic Pro, no component in this build",
         {},
         true,
         std::nullopt,
         std::nullopt,
         both,
         Kind::ready,
         1.0,
         std::nullopt,
         LogicComponentStatus::unavailable(),
         0},
        {"Logic Pro, the copy fails",
         {},
         true,
         component,
         "Permission denied",
         both,
         Kind::ready,
         1.0,
         std::nullopt,
         LogicComponentStatus::failed("Permission denied"),
         0},
        {"nothing at all",
         {},
         false,
         component,
         std::nullopt,
         both,
         Kind::ready,
         1.0,
         std::nullopt,
         LogicComponentStatus::notDetected(),
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh fakes start their counters at zero, so the counts below belong to this row alone.
        // The model has to be made after them.
        installer = std::make_shared<test::FakeWizardInstaller>();
        installer->found = row.found;
        installer->result = row.deploy;
        logic = std::make_shared<test::FakeWizardLogicInstaller>();
        logic->logic = row.logicFound ? std::optional(logicPro) : std::nullopt;
        logic->bundled = row.bundledComponent;
        logic->failure = row.logicError;
        model = make();
        run(model->detectDAWs());
        run(model->performInstall());
        EXPECT_EQ(model->stage(), row.stage);
        EXPECT_EQ(model->progress(), row.progress);
        EXPECT_EQ(model->installedPath(), row.installedPath);
        EXPECT_EQ(model->logicComponentStatus(), row.logicStatus);
        EXPECT_EQ(installer->installs.size(), static_cast<std::size_t>(row.installs));
        // In the comparison true counts as 1: one copy is tried if the status is installed or
        // failed, and none if the component is unavailable or Logic Pro was not detected.
        EXPECT_EQ(logic->installs, row.logicStatus.kind == LogicComponentStatus::Kind::installed ||
                                       row.logicStatus.kind == LogicComponentStatus::Kind::failed);
    }
}

TEST_F(WizardViewModelTest, InstallTargetsTheChoiceAloneAndReportsOnTheConsole) {
    installer->found = {liveA, liveB};
    installer->installDelayMs = 30;
    run(model->detectDAWs());
    model->selectInstallation(liveB);
    // The choice above was already stored. Clearing the list shows that performInstall stores the
    // target again by itself.
    persisted.clear();
    // Capturing must begin before the install, or its first lines would be missed.
    test::LogCapture log;
    auto install = model->performInstall();
    // The stage and progress change before performInstall returns, while the copying is still to
    // come.
    EXPECT_EQ(model->stage(), WizardStage(Kind::installing));
    EXPECT_EQ(model->progress(), 0.4);
    EXPECT_EQ(model->renderPlan().showsProgress, true);
    run(std::move(install));
    EXPECT_EQ(installer->lastBundlePath, "/Applications/Melko.app");
    // Two installations were found, but the installer is handed the chosen one alone.
    EXPECT_EQ(installer->installs.back(), std::vector<AbletonInstallation>{liveB});
    EXPECT_TRUE(installer->lastVst3Needed && installer->lastScriptNeeded);
    EXPECT_EQ(persisted, std::vector<std::string>{liveB.path});
    // The folder the plug-in goes to on this platform.
    EXPECT_TRUE(log.contains("✅ VST3 plugin installed to " + PlatformPaths::current().systemVST3 + "/"));
#ifndef Q_OS_MACOS
    EXPECT_FALSE(log.contains("/Library/Audio/"));
#endif

    installer->result = {false, false, {"first", "second"}};
    // An install can be run again on the same model. This time it fails, and each error gets its
    // own console line instead of one joined text.
    run(model->performInstall());
    EXPECT_TRUE(log.contains("⚠️ Install error: first"));
    EXPECT_TRUE(log.contains("⚠️ Install error: second"));
}

TEST_F(WizardViewModelTest, EnablingWaitsForThePermissionOnTheEnableStageOnly) {
    reachEnableSetup();
    trusted = false;
    // Without the permission the call returns false, starts no run and only notes that the wizard
    // is waiting.
    EXPECT_FALSE(model->requestEnableAutomation());
    EXPECT_TRUE(model->awaitingAccessibilityGrant());
    EXPECT_EQ(model->stage(), WizardStage(Kind::enableSetup));
    EXPECT_TRUE(runner->flows.empty());

    // Granted while the wizard has moved on: nothing starts.
    model->finishManualSetup();
    model->accessibilityBecameGranted();
    EXPECT_TRUE(runner->flows.empty());
    EXPECT_EQ(model->stage(), WizardStage(Kind::ready));

    // Back on the enable stage, still waiting: the grant starts the run, once.
    run(model->performInstall());
    model->accessibilityBecameGranted();
    EXPECT_FALSE(model->awaitingAccessibilityGrant());
    ASSERT_TRUE(test::waitUntil([&] { return model->stage() == WizardStage(Kind::ready); }));
    // The first grant ended the wait, so this one finds nothing to start and the count stays at
    // one.
    model->accessibilityBecameGranted();
    EXPECT_EQ(runner->flows.size(), 1u);

    // Not waiting (never asked): a grant starts nothing.
    model = make();
    reachEnableSetup();
    model->accessibilityBecameGranted();
    EXPECT_EQ(runner->flows.size(), 1u);

    // Asked, then the manual route: the wait is over.
    EXPECT_FALSE(model->requestEnableAutomation());
    // Unlike finishing by hand above, choosing the manual route ends the wait, so a later grant
    // cannot pull the user out of the guide.
    model->chooseManualSetup();
    EXPECT_FALSE(model->awaitingAccessibilityGrant());
    EXPECT_EQ(model->stage(), WizardStage(Kind::manualSetup));
}

TEST_F(WizardViewModelTest, ASuccessfulRunReachesReadyWithTheReturnedResults) {
    reachEnableSetup({liveA, liveB}, liveB);
    // Program time, so about 2 ms for each step: enough for the test to see the run under way.
    runner->stepDelay = std::chrono::seconds(2);
    // What the run returns replaces what the steps reported: a missing text clears it.
    runner->results = AutomationEnableResults{std::string("VST3 already enabled"), std::nullopt};
    std::optional<std::string> controlSurfaceDuringRun;
    // The text of a step has to be caught while the run goes on, because the returned results
    // clear it at the end.
    QObject::connect(model.get(), &WizardViewModel::changed, [&] {
        if (model->stage() == WizardStage(Kind::enabling) && model->controlSurfaceResult())
            controlSurfaceDuringRun = model->controlSurfaceResult();
    });
    // True means the run has started, and the stage, progress and flow are in place before the
    // call returns.
    EXPECT_TRUE(model->requestEnableAutomation());
    EXPECT_EQ(model->stage(), WizardStage(Kind::enabling));
    EXPECT_EQ(model->progress(), 0.9);
    ASSERT_TRUE(model->enableFlow());
    // Compared with a fresh list of steps in which only the first is active, so any other step
    // that had moved would show.
    auto expected = AbletonAutomationSteps::makeSteps();
    expected[0].state = AutomationStepState::active();  // the run has begun
    EXPECT_EQ(model->enableFlow()->steps(), expected);
    EXPECT_TRUE(model->automationRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !model->automationRunning(); }));
    // The runner works on the very flow object that the model shows, so its steps reach the view
    // without being copied.
    EXPECT_EQ(runner->flows, std::vector<AutomationFlow*>{model->enableFlow().get()});
    EXPECT_EQ(pathOf(runner->targets.at(0)), liveB.path);
    // The step reported this text, then the run returned none for it, and the result checked below
    // is empty.
    EXPECT_EQ(controlSurfaceDuringRun, "Melko enabled in slot 1");
    EXPECT_EQ(model->stage(), WizardStage(Kind::ready));
    EXPECT_EQ(model->progress(), 1.0);
    EXPECT_EQ(model->vst3EnableResult(), "VST3 already enabled");
    EXPECT_EQ(model->controlSurfaceResult(), std::nullopt);
    EXPECT_EQ(model->enableError(), std::nullopt);
}

TEST_F(WizardViewModelTest, AFailedRunStaysForRetryOrTheManualGuide) {
    reachEnableSetup();
    runner->failAt = "open-settings";
    // This starts the run directly and does not go through the question about the permission.
    model->startAutomation();
    ASSERT_TRUE(test::waitUntil([&] { return !model->automationRunning(); }));
    EXPECT_EQ(model->stage(), WizardStage(Kind::enabling));
    EXPECT_EQ(model->enableError(), runner->failure);
    EXPECT_EQ(model->vst3EnableResult(), std::nullopt);
    // The reference points into the current flow, so it is read before retryAutomation puts
    // another flow in its place.
    const auto& failedSteps = model->enableFlow()->steps();
    // The failing step is the fifth, index 4. It carries the error text, and the step after it is
    // still pending because the run stopped there.
    EXPECT_EQ(failedSteps[4].state, AutomationStepState::error(runner->failure));
    EXPECT_EQ(failedSteps[5].state, AutomationStepState::pending());

    // A second failure after the VST3 step: its text stays for the next try.
    runner->failAt = "select-melko";
    model->retryAutomation();
    ASSERT_TRUE(test::waitUntil([&] { return !model->automationRunning(); }));
    EXPECT_EQ(model->vst3EnableResult(), runner->vst3Text);

    // The retry starts on a fresh flow with the error cleared and the old texts kept.
    runner->failAt.reset();
    // Holding the run at this step leaves time to look at the state a retry begins with.
    runner->holdAt = "arrange-windows";
    // Kept only to compare addresses; the old flow is not used through it.
    auto* previousFlow = model->enableFlow().get();
    model->retryAutomation();
    EXPECT_EQ(model->enableError(), std::nullopt);
    EXPECT_NE(model->enableFlow().get(), previousFlow);
    EXPECT_EQ(model->enableFlow()->steps()[4].state, AutomationStepState::pending());
    EXPECT_EQ(model->vst3EnableResult(), runner->vst3Text);
    // Runs are counted from 1 but released by an index from 0, so the third run has index 2.
    runner->release(static_cast<std::size_t>(runner->runs - 1));
    ASSERT_TRUE(test::waitUntil([&] { return !model->automationRunning(); }));
    EXPECT_EQ(model->stage(), WizardStage(Kind::ready));

    // The manual route after a failure.
    model = make();
    reachEnableSetup();
    runner->failAt = "arrange-windows";
    runner->holdAt.reset();
    model->startAutomation();
    ASSERT_TRUE(test::waitUntil([&] { return model->enableError().has_value(); }));
    // The manual route is open from the enabling stage too, once the run has failed, and the guide
    // is made for the selected installation.
    model->chooseManualSetup();
    EXPECT_EQ(model->stage(), WizardStage(Kind::manualSetup));
    EXPECT_EQ(model->manualSetupGuide().installationName, liveA.name);
    model->finishManualSetup();
    EXPECT_EQ(model->stage(), WizardStage(Kind::ready));
    EXPECT_EQ(model->progress(), 1.0);
}

TEST_F(WizardViewModelTest, RunningAutomationsKeepTheModelAliveUntilTheyEnd) {
    reachEnableSetup();
    runner->holdAt = "arrange-windows";
    model->startAutomation();
    // A retry does not stop the run before it, so two runs now hold the model.
    model->retryAutomation();  // replaces the handle; the first run goes on
    ASSERT_EQ(runner->runs, 2);
    QPointer<WizardViewModel> watched(model.get());
    // This drops the test's own reference; from here only the runs keep the model alive.
    model.reset();
    test::spin(std::chrono::milliseconds(10));
    ASSERT_TRUE(watched);

    // The first run ends while the second is still held. If only the latest run, or only the
    // first, kept the model, it would be gone too early in one of the two checks.
    runner->release(0);
    ASSERT_TRUE(test::waitUntil([&] { return runner->finished == 1; }));
    test::spin(std::chrono::milliseconds(10));
    ASSERT_TRUE(watched);
    runner->release(1);
    // The runner counts a run as finished before its last reference is let go, so the check that
    // follows waits and does not test at once.
    ASSERT_TRUE(test::waitUntil([&] { return runner->finished == 2; }));
    // Once the last run is over nothing holds the model any more.
    EXPECT_TRUE(test::waitUntil([&] { return !watched; }));
}

TEST_F(WizardViewModelTest, CountsAndChoicesDerivedFromTheInstallations) {
    // The last argument lists the running copies, so this single installation counts twice. The
    // total goes by copies, not by installations.
    const auto twoCopies = liveInstallation("Ableton Live 12 Suite", "/A.app", {101, 102});
    installer->found = {twoCopies, liveB};
    run(model->detectDAWs());
    EXPECT_EQ(model->runningAbletonInstanceCount(), 2);
    EXPECT_TRUE(model->hasMultipleRunningAbletonInstances());
    EXPECT_EQ(model->renderPlan().subtitle,
              "Found 2 running Ableton Live copies. Quit the extra copy before Melko connects or automates setup.");

    // The counts follow each new list: one copy is left, and the warning about several goes away.
    model->setInstallations({liveInstallation("Ableton Live 12 Suite", "/A.app", {7}), liveB});
    EXPECT_EQ(model->runningAbletonInstanceCount(), 1);
    EXPECT_FALSE(model->hasMultipleRunningAbletonInstances());

    struct Row {
        std::optional<AbletonInstallation> selected;
        bool screenRecording;
        std::string guideName;
    };
    // The row without a choice has to come first. After a row that chose liveA, the list of liveA
    // and liveC would keep that choice.
    const std::vector<Row> rows = {
        {std::nullopt, false, "Ableton Live"},
        {liveA, false, liveA.name},
        {liveB, true, liveB.name},
        {liveInstallation("Ableton Live 10 Suite", "/L10.app"), false, "Ableton Live 10 Suite"},
    };
    for (const auto& row : rows) {
        // liveC is added so that there are always two installations; a lone one would be selected
        // by itself and hide whether the choice counts.
        model->setInstallations(row.selected ? std::vector{*row.selected, liveC} : std::vector{liveA, liveC});
        if (row.selected) model->selectInstallation(*row.selected);
        EXPECT_EQ(model->requiresScreenRecordingForSetup(), row.screenRecording) << row.guideName;
        // Without a selection the guide falls back to the general name "Ableton Live".
        EXPECT_EQ(model->manualSetupGuide(), AbletonManualSetupGuide(row.selected)) << row.guideName;
        EXPECT_EQ(model->manualSetupGuide().installationName, row.guideName);
    }
}

TEST_F(WizardViewModelTest, DefaultChoiceFunctionsUseTheUserDefaults) {
    UserDefaults().setString(AbletonInstallationSelection::applicationPathKey, liveB.path);
    // The functions that read and store the choice are left unset here, so the model uses its own,
    // which go to UserDefaults.
    WizardViewModel::Dependencies dependencies;
    dependencies.installerCore = installer;
    dependencies.logicInstaller = logic;
    dependencies.automationRunner = runner;
    auto withDefaults = WizardViewModel::create(dependencies);
    // Two installations are needed: a lone one would be taken without looking at the stored path.
    installer->found = {liveA, liveB};
    run(withDefaults->detectDAWs());
    EXPECT_EQ(pathOf(withDefaults->selectedInstallation()), liveB.path);
    withDefaults->selectInstallation(liveA);
    // Read back through a new object, so the values must have reached the shared store.
    UserDefaults defaults;
    EXPECT_EQ(defaults.string(AbletonInstallationSelection::applicationPathKey), liveA.path);
    // One choice writes two keys, and both must name the same installation.
    EXPECT_EQ(defaults.string(AbletonInstallationSelection::installTargetPathKey), liveA.path);
}

}  // namespace
}  // namespace melko
