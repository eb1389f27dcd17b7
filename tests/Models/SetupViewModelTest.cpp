// The Setup tab's model over a real installer core on a temporary HOME and
// platform tree: the row table, the install target and its persistence, the
// detection pass, drops and the folder panel, the three installations (the
// privileged copy through the real bash), enabling in Live through a scripted
// runner, and the control-surface check against fake-live.

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include "Agent/Analytics.h"
#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Install/InstallState.h"
#include "Models/Session/SessionViewModel.h"
#include "Models/Setup/SetupHost.h"
#include "Models/Setup/SetupViewModel.h"
#include "Networking/AbletonClient.h"
#include "Platform/FileChooser.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Support/Clock.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/FakeSetupAutomationRunner.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"

namespace melko {

// GoogleTest finds this printer through the namespace of its argument, so it has to stand in melko
// itself and not in the unnamed namespace below. A failed comparison then reads "Attention (Not
// found)", or just "Ready" when there is no detail.
void PrintTo(const SetupItemStatus& status, std::ostream* out) {
    *out << status.badgeLabel() << (status.detail() ? " (" + *status.detail() + ")" : "");
}

namespace {

using namespace test;
using Status = SetupItemStatus;
using Facts = SetupViewModel::RowFacts;
using SetupEvent = std::pair<ProductAnalyticsSetupAction, ProductAnalyticsOutcome>;
namespace Selection = AbletonInstallationSelection;

constexpr auto succeeded = ProductAnalyticsOutcome::succeeded;
constexpr auto failed = ProductAnalyticsOutcome::failed;

// Handed to the installer core as its AppleScript function: it answers "true" to any request
// without running a script.
QCoro::Task<std::string> liveIsReady(AutomationAppleScriptRequest, double) {
    co_return "true";
}

// True for folders as well as files, which the checks for a removed __pycache__ folder depend on.
bool fileExists(const std::string& path) {
    return QFileInfo::exists(QString::fromStdString(path));
}

// The application state as the model sees it.
class Host : public QObject, public SetupHost {
public:
    Host(std::shared_ptr<MelkoInstallerCore> core, std::string bundle) : m_install(std::move(core), bundle) {}
    // The interface asks for a changeable state from a const method, hence the mutable member.
    InstallState& install() const override { return m_install; }
    SessionViewModel* sessionViewModel() const override { return session; }
    bool accessibilityGranted() const override { return granted; }

    // Not owned. A test that points it at a local session has to destroy the model before that
    // session goes out of scope.
    SessionViewModel* session = nullptr;
    bool granted = false;

private:
    mutable InstallState m_install;
};

// Every setup event the model sends, for the fixture's life.
struct EventLog {
    std::vector<SetupEvent> events;
    EventLog() {
        // The observer sits in the process-wide analytics object and captures this log, so the log
        // must stay where it was built and take the observer out again in its destructor.
        Analytics::shared().setObserver([this](const ProductAnalyticsEvent& event) {
            // Events of other kinds are passed over first, because std::get below throws when the
            // payload holds a different type.
            if (event.kind() != ProductAnalyticsEvent::Kind::setupActionCompleted) return;
            const auto& result = std::get<ProductAnalyticsSetupResult>(event.payload());
            events.emplace_back(result.action, result.outcome);
        });
    }
    ~EventLog() { Analytics::shared().setObserver({}); }
};

// Builds an installation by hand, without a scan, but with a real scripts folder on disk so that
// an install can write there. An empty pid list means the copy is not running.
AbletonInstallation record(const std::string& name, const std::string& path, std::vector<int> pids = {}) {
    QDir().mkpath(QString::fromStdString(path + "/Contents/App-Resources/MIDI Remote Scripts"));
    return AbletonInstallation(name, path, path + "/Contents/App-Resources/MIDI Remote Scripts", std::nullopt,
                               std::nullopt, false, std::move(pids));
}

// Members are built from top to bottom, so root must stay above paths, and paths above the bundle
// and library strings computed from it. They are destroyed in reverse: the model goes before the
// host it may be bound to, and both go before the event log.
struct SetupFixture : ::testing::Test {
    PlatformRoot root;
    PlatformPaths paths = PlatformPaths::current();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakePrivilegedRunner> privileged = std::make_shared<FakePrivilegedRunner>();
    std::shared_ptr<MelkoInstallerCore> core =
        std::make_shared<MelkoInstallerCore>(150, liveIsReady, InstallerServices{workspace, privileged});
    std::shared_ptr<FakeSetupAutomationRunner> automation = std::make_shared<FakeSetupAutomationRunner>();
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    std::string bundle = paths.home + "/build/Melko.app";
    std::string sourceScript = bundle + "/Contents/Resources/__init__.py";
    std::string libraryScripts = paths.abletonUserLibraryRemoteScripts;
    EventLog log;
    std::unique_ptr<Host> host;
    std::unique_ptr<SetupViewModel> model;

    void SetUp() override {
        // These are the bundled versions that the later checks measure against: script 2.0 and
        // plug-in 1.4.0. A test makes a component stale by putting a lower version in the
        // installed place.
        writeFile(sourceScript, script("2.0"));
        makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
        host = std::make_unique<Host>(core, bundle);
        // The model starts unbound; a test that needs the host's state calls bindAppState itself,
        // after arranging what the host should report.
        model = makeModel();
    }
    void TearDown() override {
        // Running tasks are finished first, so that none reaches into the next test.
        settle();
        model.reset();
    }

    // A second model shares the core, the fakes and the stored settings with the first; just its
    // in-memory state is new. Tests use this to drop an earlier selection or to pick up a replaced
    // core.
    std::unique_ptr<SetupViewModel> makeModel() {
        SetupViewModel::Options options;
        options.automationRunner = automation;
        options.fileChooser = chooser;
        options.bundlePath = bundle;
        return std::make_unique<SetupViewModel>(core, options);
    }
    void settle() {
        // Some tests destroy the model themselves, and TearDown still calls this.
        if (!model) return;
        // A failed ASSERT leaves this function and not the test that called it, so a caller goes
        // on after a timeout with the failure recorded.
        ASSERT_TRUE(waitUntil([&] { return model->tasksInFlight() == 0; }, std::chrono::seconds(30)));
    }
    InstallState& install() { return host->install(); }
    // The two ways a stale component is brought up to date: the banner's "Update Now"
    // and the combined installation.
    std::vector<std::function<void()>> staleUpdateActions() {
        return {
            [this] {
                // This update runs in the shared install state, so the wait is on its own flag and
                // not on the model's task count.
                install().deployStaleComponents();
                ASSERT_TRUE(waitUntil([&] { return !install().isDeploying(); }, std::chrono::seconds(30)));
            },
            [this] {
                model->install();
                settle();
            },
        };
    }
    std::optional<std::string> stored(const char* key) { return UserDefaults().string(key); }
    void store(const char* key, const std::string& value) { UserDefaults().setString(key, value); }
    // Puts a Live application into the temporary applications folder, where a detection pass will
    // find it, and returns its path.
    std::string liveBundle(const std::string& name = "Ableton Live 12 Suite.app") {
        return makeLiveBundle(paths.applications, name);
    }
    void detect() {
        model->refreshInstallationStatus();
        settle();
        ASSERT_FALSE(model->isRefreshingInstallationStatus());
    }
    // Busy flags that every ended operation must have lowered.
    void expectIdle() {
        // Six flags belong to the model and the last to the shared install state. It can be called
        // on an unbound model too, because the fixture's host exists either way.
        EXPECT_FALSE(model->isInstalling() || model->isInstallingRemoteScript() || model->isInstallingVST3() ||
                     model->isEnablingInAbleton() || model->isEnablingVST3Plugins() ||
                     model->isRefreshingInstallationStatus() || install().isSearching());
    }
};

// ----- rows -----

TEST(SetupRowStatus, EachRowTakesTheFirstRuleThatHolds) {
    struct Case {
        const char* what;
        SetupItem item;
        // Facts that a case does not name keep their defaults, so each row shows just what its
        // rule needs, plus the facts it has to outrank.
        Facts facts;
        Status expected;
    };
    // The order within a row is what counts. Work in progress beats an old error, an error beats a
    // result, and the script's error beats the enabling error. A stale plug-in matters only once
    // it is installed: vst3NeedsUpdate alone gives notDone, together with vst3Installed it gives
    // "Update available".
    const Case cases[] = {
        {"searching wins over a selection", SetupItem::abletonDetection,
         Facts{.bound = true, .isSearching = true, .hasSelectedInstallation = true}, Status::inProgress()},
        {"a custom folder counts as found", SetupItem::abletonDetection, Facts{.bound = true, .hasCustomPath = true},
         Status::done()},
        {"unbound", SetupItem::abletonDetection, Facts{}, Status::notDone()},
        {"found but none chosen", SetupItem::abletonDetection, Facts{.bound = true, .hasDetectedInstallations = true},
         Status::notDone()},
        {"nothing found", SetupItem::abletonDetection, Facts{.bound = true}, Status::warning("Not found")},
        {"both errors: the script's shows", SetupItem::abletonSetup,
         Facts{.remoteScriptError = "copy failed", .enableAbletonError = "no slot"}, Status::error("copy failed")},
        {"enabling", SetupItem::abletonSetup, Facts{.isEnablingInAbleton = true, .remoteScriptError = "x"},
         Status::inProgress()},
        {"a result without the script", SetupItem::abletonSetup, Facts{.hasEnableAbletonResult = true},
         Status::notDone()},
        {"installed, not enabled", SetupItem::abletonSetup, Facts{.installationComplete = true},
         Status::warning("Script installed \u2014 enable control surface")},
        {"installed and enabled", SetupItem::abletonSetup,
         Facts{.installationComplete = true, .hasEnableAbletonResult = true}, Status::done()},
        {"a stale plug-in that is not installed", SetupItem::vst3Plugin, Facts{.vst3NeedsUpdate = true},
         Status::notDone()},
        {"stale plug-in", SetupItem::vst3Plugin, Facts{.vst3Installed = true, .vst3NeedsUpdate = true},
         Status::warning("Update available")},
        {"plug-in error", SetupItem::vst3Plugin, Facts{.vst3Error = "denied", .vst3Installed = true},
         Status::error("denied")},
        {"plug-in installing", SetupItem::vst3Plugin, Facts{.isInstallingVST3 = true, .vst3Error = "old"},
         Status::inProgress()},
        {"VST3 enabled", SetupItem::pluginSettings, Facts{.hasEnableVST3PluginsResult = true}, Status::done()},
        {"VST3 enable failed", SetupItem::pluginSettings,
         Facts{.enableVST3PluginsError = "timed out", .hasEnableVST3PluginsResult = true}, Status::error("timed out")},
        {"VST3 enabling", SetupItem::pluginSettings, Facts{.isEnablingVST3Plugins = true}, Status::inProgress()},
    };
    for (const Case& c : cases) EXPECT_EQ(SetupViewModel::rowStatus(c.item, c.facts), c.expected) << c.what;
}

TEST_F(SetupFixture, UnboundModelReadsNothingOfTheApplicationState) {
    // The permission and the stale script are set on the host before binding, so a model that
    // peeked at the host would show "Enable" and "Update" here.
    host->granted = true;
    install().setInstalledScriptNeedsUpdate(true);
    const SetupPaneModel pane = model->setupPaneModel();
    EXPECT_EQ(pane.enableAllAction.role, SetupPaneActionRole::grantAccessibility);
    EXPECT_EQ(pane.combinedInstallAction.title, "Install Melko");
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::notDone());
    EXPECT_TRUE(model->runningAbletonInstanceSummaries().empty());

    model->bindAppState(host.get());
    const SetupPaneModel bound = model->setupPaneModel();
    EXPECT_EQ(bound.enableAllAction.role, SetupPaneActionRole::enableAllInAbleton);
    // Binding alone turns the same empty search result from notDone into a warning: without a host
    // the model cannot say that nothing was found.
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::warning("Not found"));

    // Rebinding each time the tab is shown adds no second announcement.
    model->bindAppState(host.get());
    int announcements = 0;
    // Connected after both bindings, so the count shows how often one change of the shared state
    // is passed on. Doubled connections would make it 2.
    QObject::connect(model.get(), &SetupViewModel::changed, [&] { ++announcements; });
    install().setSearching(true);
    EXPECT_EQ(announcements, 1);
    install().setSearching(false);
}

TEST_F(SetupFixture, RunningCopiesAreListedOnePerProcess) {
    // The three pids are entered both as running processes and in the records below, so the two
    // sources agree.
    for (int pid : {41, 77, 9}) workspace->running.push_back(FakeWorkspace::app(pid, "com.ableton.live", "Live", ""));
    install().setAbletonInstallations({record("Ableton Live 11 Suite", paths.applications + "/Live 11.app"),
                                       record("Ableton Live 12 Suite", paths.applications + "/Live 12.app", {41, 77}),
                                       record("Ableton Live 12 Lite", paths.applications + "/Lite.app", {9})});
    model->bindAppState(host.get());
    // Two of the three installations run, but they are three processes: 41 and 77 belong to the
    // Suite and 9 to the Lite. The count and the summaries go by process.
    EXPECT_EQ(model->runningAbletonInstallations().size(), 2u);
    EXPECT_EQ(model->runningAbletonInstanceCount(), 3);
    EXPECT_TRUE(model->hasMultipleRunningAbletonInstances());
    EXPECT_EQ(model->runningAbletonInstanceSummaries(),
              (std::vector<std::string>{
                  "Ableton Live 12 Suite - PID 41 - " + paths.applications + "/Live 12.app",
                  "Ableton Live 12 Suite - PID 77 - " + paths.applications + "/Live 12.app",
                  "Ableton Live 12 Lite - PID 9 - " + paths.applications + "/Lite.app",
              }));
}

// ----- the target -----

TEST_F(SetupFixture, RestoringTheTargetFollowsTheStoredSettings) {
    const auto a = record("Ableton Live 12 Suite", paths.applications + "/A.app");
    const auto b = record("Ableton Live 12 Suite", paths.applications + "/B.app");
    const std::string elsewhere = paths.home + "/Scripts elsewhere";

    // A stored target of blanks counts as absent: the fallback decides.
    store(Selection::installTargetPathKey, " \n\t ");
    // The fallback becomes a custom folder and is written back, replacing the blanks in the
    // settings.
    model->restorePreferredInstallTarget({a, b}, elsewhere);
    EXPECT_FALSE(model->selectedInstallation());
    EXPECT_EQ(model->customPath(), elsewhere);
    EXPECT_EQ(stored(Selection::installTargetPathKey), elsewhere);

    // One match selects it, whatever the stored application path says, and stores it under both keys.
    store(Selection::installTargetPathKey, b.remoteScriptsPath);
    store(Selection::applicationPathKey, a.path);
    model->restorePreferredInstallTarget({a, b}, std::nullopt);
    EXPECT_EQ(model->selectedInstallation(), b);
    EXPECT_FALSE(model->customPath());
    EXPECT_EQ(stored(Selection::installTargetPathKey), b.path);
    EXPECT_EQ(stored(Selection::applicationPathKey), b.path);
    EXPECT_EQ(model->targetPath(), b.remoteScriptsPath);

    // Two matches and an application path matching neither: nothing chosen, nothing written.
    auto twin = record("Ableton Live 12 Beta", paths.applications + "/Twin.app");
    // Sharing one scripts folder makes the stored target match two records, and then the
    // application path has to break the tie. Here it names a third application, so the tie stays
    // open.
    twin.remoteScriptsPath = a.remoteScriptsPath;
    // A new model is needed because the first one already has a selection, which would hide that
    // nothing was chosen.
    auto fresh = makeModel();
    store(Selection::installTargetPathKey, a.remoteScriptsPath);
    store(Selection::applicationPathKey, paths.applications + "/Other.app");
    fresh->restorePreferredInstallTarget({a, twin}, std::nullopt);
    EXPECT_FALSE(fresh->selectedInstallation());
    EXPECT_FALSE(fresh->customPath());
    EXPECT_EQ(stored(Selection::installTargetPathKey), a.remoteScriptsPath);
    EXPECT_FALSE(fresh->targetPath());

    // No stored target and no fallback: a choice already made stays.
    UserDefaults().remove(Selection::installTargetPathKey);
    model->selectInstallation(a);
    // Selecting wrote the key again, so it has to be removed a second time to get back to a state
    // without a stored target.
    UserDefaults().remove(Selection::installTargetPathKey);
    model->restorePreferredInstallTarget({b}, std::nullopt);
    // The earlier choice stays even though the list passed in holds just b.
    EXPECT_EQ(model->selectedInstallation(), a);
}

TEST_F(SetupFixture, ACustomFolderIsStoredAsGivenButBlanksAreNeverStored) {
    const auto a = record("Ableton Live 12 Suite", paths.applications + "/A.app");
    model->selectInstallation(a);
    // The blanks around the path must survive in the custom path, in the settings and in the
    // install target: the path is not trimmed, since a folder name may really contain them.
    const std::string padded = "  " + paths.home + "/My Scripts  ";
    QDir().mkpath(QString::fromStdString(paths.home + "/My Scripts"));
    chooser->enqueue({padded});
    model->browseForFolder();
    EXPECT_EQ(model->customPath(), padded);
    EXPECT_EQ(stored(Selection::installTargetPathKey), padded);
    EXPECT_EQ(model->targetPath(), padded);

    // A folder of blanks is no target to store: the installation's path is kept instead.
    model->selectInstallation(a);
    chooser->enqueue({"   "});
    model->browseForFolder();
    // The model still shows the folder of blanks as chosen, while the settings keep the
    // installation that was selected before it.
    EXPECT_EQ(model->customPath(), "   ");
    EXPECT_EQ(stored(Selection::installTargetPathKey), a.path);

    ASSERT_EQ(chooser->requests().size(), 2u);
    EXPECT_EQ(chooser->requests()[0].message, "Select your Remote Scripts folder");
    EXPECT_EQ(chooser->requests()[0].prompt, "Select");
    EXPECT_TRUE(chooser->requests()[0].choosesFolders);
    EXPECT_FALSE(chooser->requests()[0].allowsMultipleSelection);

    // A cancelled panel changes nothing.
    model->browseForFolder();
    EXPECT_EQ(model->customPath(), "   ");
}

TEST_F(SetupFixture, OnlyAFirstDroppedLocalFolderBecomesTheTarget) {
    const QString folder = QString::fromStdString(paths.home + "/Dropped Scripts");
    const QString second = QString::fromStdString(paths.home + "/Second");
    const QString file = QString::fromStdString(paths.home + "/notes.txt");
    // The folders and the file have to exist, because the drop is judged by what is on disk and
    // not by the look of the path.
    QDir().mkpath(folder);
    QDir().mkpath(second);
    writeFile(file.toStdString(), "x");
    struct Case {
        const char* what;
        QList<QUrl> urls;
        std::optional<std::string> expected;
    };
    // The first URL decides alone: a file followed by a good folder is refused, and of two folders
    // the second is ignored. The trailing slash of the accepted folder is dropped, so the path
    // compares equal to the plain folder name.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"a file", {QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder)}, std::nullopt},
        {"not a file URL", {QUrl(QStringLiteral("https://example.com/Remote Scripts"))}, std::nullopt},
        {"a folder that is gone", {QUrl::fromLocalFile(folder + QStringLiteral("/missing"))}, std::nullopt},
        {"an empty URL", {QUrl()}, std::nullopt},
        {"two folders",
         {QUrl::fromLocalFile(folder + QStringLiteral("/")), QUrl::fromLocalFile(second)},
         folder.toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One model per case, so that an accepted folder cannot pass for the result of a later,
        // refused drop.
        auto fresh = makeModel();
        QMimeData data;
        data.setUrls(c.urls);
        fresh->handleDrop(&data);
        EXPECT_EQ(fresh->customPath(), c.expected);
    }
    // Plain text naming an existing folder is not a file drop and must be ignored.
    QMimeData text;
    text.setText(folder);
    model->handleDrop(&text);
    // The cast picks the overload for mime data, as handleDrop also takes a list of URLs; a null
    // pointer has to be harmless.
    model->handleDrop(static_cast<const QMimeData*>(nullptr));
    EXPECT_FALSE(model->customPath());
}

// ----- detection -----

TEST_F(SetupFixture, ADetectionPassPublishesTheScanAndSelectsTheOnlyLive) {
    const std::string live = liveBundle();
    // The script is older than the bundled 2.0 while the plug-in below matches the bundled 1.4.0,
    // so the pass must mark one component as stale and not the other.
    writeFile(libraryScripts + "/Melko/__init__.py", script("1.0", "old body\n"));
    makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", "1.4.0");
    model->bindAppState(host.get());
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::warning("Not found"));

    workspace->holdLookups();  // the pass is seen while it runs
    model->refreshInstallationStatus();
    // The flags are up as soon as the call returns, before the event loop has run, so the pane can
    // show progress at once.
    EXPECT_TRUE(model->isRefreshingInstallationStatus());
    EXPECT_TRUE(install().isSearching());
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::inProgress());
    model->refreshInstallationStatus();  // dropped while one runs
    // The second request adds no task: the count is still that of the first pass.
    EXPECT_EQ(model->tasksInFlight(), 1);
    workspace->releaseLookups();
    settle();

    expectIdle();
    ASSERT_EQ(install().abletonInstallations().size(), 1u);
    ASSERT_TRUE(model->selectedInstallation());
    EXPECT_EQ(model->selectedInstallation()->path, live);
    // For a Live found by the scan the target is the Remote Scripts folder of the user library,
    // not the one inside the application.
    EXPECT_EQ(model->targetPath(), libraryScripts);
    EXPECT_EQ(stored(Selection::applicationPathKey), live);
    EXPECT_EQ(model->scriptInstalledVersion(), "1.0");
    EXPECT_EQ(model->scriptBundledVersion(), "2.0");
    EXPECT_TRUE(model->installationComplete());
    // The result is kept in two places, the model and the shared install state, and both have to
    // agree after a pass.
    EXPECT_TRUE(install().installationComplete());
    EXPECT_TRUE(install().installedScriptNeedsUpdate());
    EXPECT_TRUE(install().showComponentUpdateBanner());
    EXPECT_TRUE(model->vst3Installed());
    EXPECT_FALSE(model->vst3NeedsUpdate());
    EXPECT_EQ(model->vst3BundledVersion(), "1.4.0");
    ASSERT_EQ(model->vst3InstalledInfo().size(), 1u);
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::done());
    EXPECT_EQ(model->status(SetupItem::vst3Plugin), Status::done());
    EXPECT_EQ(model->setupPaneModel().combinedInstallAction.title, "Update Melko");
}

TEST_F(SetupFixture, ATabClosedDuringDetectionStillEndsTheSharedSearch) {
    liveBundle();
    model->bindAppState(host.get());
    workspace->holdLookups();
    model->refreshInstallationStatus();
    ASSERT_TRUE(install().isSearching());
    // The model goes away while its pass still waits for the held lookup. The rest of the pass
    // must then work without it and lower the shared flag, or the application would show a search
    // that never ends.
    model.reset();
    workspace->releaseLookups();
    // With the model gone there is no task count left to wait for, so the wait is on the shared
    // state.
    ASSERT_TRUE(waitUntil([&] { return !install().isSearching(); }, std::chrono::seconds(30)));
    EXPECT_EQ(install().abletonInstallations().size(), 1u);
}

// The application's own search: the model follows its list without being asked.
TEST_F(SetupFixture, TheSharedSearchReestablishesTheTarget) {
    const std::string live = liveBundle();
    model->bindAppState(host.get());
    EXPECT_FALSE(model->selectedInstallation());
    // The search is started on the install state and not on the model, which has to notice the new
    // list by itself, select the only entry and store it.
    install().searchForAbleton();
    ASSERT_TRUE(waitUntil([&] { return !install().isSearching(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(model->selectedInstallation());
    EXPECT_EQ(model->selectedInstallation()->path, live);
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::done());
    EXPECT_EQ(stored(Selection::installTargetPathKey), live);
}

// What the panes show follows the actions that change it, without "Refresh Setup
// Status": the banner's update of a stale script, the combined installation,
// and a listed Live that quits.
TEST_F(SetupFixture, TheShownStatusFollowsUpdatesAndInstallsWithoutARefresh) {
    liveBundle();
    model->bindAppState(host.get());
    const auto actions = staleUpdateActions();
    for (const auto& action : actions) {
        // The previous action brought the script up to date, so each round puts the old one back
        // and lets a pass see it before the next action runs.
        writeFile(libraryScripts + "/Melko/__init__.py", script("0.0.1", "old body\n"));
        detect();
        ASSERT_EQ(model->scriptInstalledVersion(), "0.0.1");
        ASSERT_TRUE(install().installedScriptNeedsUpdate());
        action();
        EXPECT_EQ(readFile(libraryScripts + "/Melko/__init__.py"), script("2.0"));
        // No detect() stands between the action and this check: the version must have been read
        // again as part of the update itself.
        EXPECT_EQ(model->scriptInstalledVersion(), "2.0");
        EXPECT_FALSE(install().installedScriptNeedsUpdate());
    }
}

// The same for a stale plug-in: after "Update Now" (or the combined installation)
// the VST3 pane shows the plug-in it left, not the stale one.
TEST_F(SetupFixture, TheShownPluginFollowsAnUpdateOfAStalePluginWithoutARefresh) {
    liveBundle();
    writeFile(libraryScripts + "/Melko/__init__.py", script("2.0"));  // the script is current
    model->bindAppState(host.get());
    const auto actions = staleUpdateActions();
    const std::string plugin = paths.systemVST3 + "/Melko.vst3";
    for (const auto& action : actions) {
        // The plug-in is a folder, so the updated copy of the previous round is removed whole
        // before the stale one is built.
        QDir(QString::fromStdString(plugin)).removeRecursively();
        makeVersionedBundle(plugin, "1.0.0");
        detect();
        ASSERT_TRUE(model->vst3NeedsUpdate());
        ASSERT_TRUE(install().installedVST3NeedsUpdate());
        // Makes sure that the plug-in alone is stale, so what changes afterwards comes from the
        // plug-in's update.
        ASSERT_FALSE(install().installedScriptNeedsUpdate());
        action();
        // Checked on disk first, so that the model's 1.4.0 below cannot be right about a plug-in
        // that was never replaced.
        EXPECT_NE(readFile(plugin + "/Contents/Info.plist").find("1.4.0"), std::string::npos);
        EXPECT_FALSE(model->vst3NeedsUpdate());
        EXPECT_TRUE(model->vst3Installed());
        ASSERT_EQ(model->vst3InstalledInfo().size(), 1u);
        EXPECT_EQ(model->vst3InstalledInfo()[0].version, "1.4.0");
        EXPECT_EQ(model->status(SetupItem::vst3Plugin), Status::done());
        EXPECT_FALSE(install().installedVST3NeedsUpdate());
    }
}

TEST_F(SetupFixture, ALiveThatQuitsLeavesTheRunningMarks) {
    // The clock has to be in place before the model is rebuilt. It runs a hundred times faster, so
    // the wait for the model's next look at the running copies is short.
    ScopedClock clock(std::make_shared<ScaledClock>(100));
    model = makeModel();  // its look at running copies on the scaled clock
    const std::string live = liveBundle();
    workspace->running = {FakeWorkspace::app(4242, "com.ableton.live", "Live", live)};
    model->bindAppState(host.get());
    detect();
    ASSERT_EQ(install().abletonInstallations().size(), 1u);
    ASSERT_EQ(install().abletonInstallations()[0].runningProcessIDs, std::vector<int>{4242});
    ASSERT_TRUE(model->selectedInstallation() && model->selectedInstallation()->isRunning());

    // The process disappears without any notice to the model or the install state; a repeated look
    // at the running copies has to find out.
    workspace->running.clear();
    EXPECT_TRUE(waitUntil([&] { return !install().abletonInstallations()[0].isRunning(); }, std::chrono::seconds(10)))
        << "the quit Live to leave the list's running marks";
    // The selected installation must lose its mark together with the entry in the list. The entry
    // itself stays, as quitting Live does not uninstall it.
    EXPECT_FALSE(model->selectedInstallation()->isRunning());
    EXPECT_EQ(model->runningAbletonInstanceCount(), 0);
    EXPECT_EQ(install().abletonInstallations()[0].path, live);
}

// ----- installation -----

TEST_F(SetupFixture, InstallPutsBothComponentsInPlace) {
    const std::string live = liveBundle();
    model->bindAppState(host.get());
    detect();
    // Left-over bytecode from an older script. The installation must clear the folder so that
    // Python cannot load outdated code from it.
    writeFile(libraryScripts + "/Melko/__pycache__/old.pyc", "x");
    model->install();
    // Checked before settle(), while the installation is still on its way: the busy flag must
    // already be visible to the pane.
    EXPECT_TRUE(model->isInstalling());
    EXPECT_TRUE(model->setupPaneModel().combinedInstallAction.isBusy);
    settle();

    expectIdle();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(readFile(libraryScripts + "/Melko/__init__.py"), script("2.0"));
    EXPECT_FALSE(fileExists(libraryScripts + "/Melko/__pycache__"));
    EXPECT_TRUE(fileExists(paths.systemVST3 + "/Melko.vst3/Contents/Info.plist"));
    EXPECT_EQ(privileged->prompts, 1);  // the plug-in's system folder only
    EXPECT_TRUE(model->installationComplete());
    EXPECT_TRUE(install().installationComplete());
    EXPECT_TRUE(model->vst3Installed());
    EXPECT_EQ(model->status(SetupItem::vst3Plugin), Status::done());
    EXPECT_EQ(model->status(SetupItem::abletonSetup),
              Status::warning("Script installed \u2014 enable control surface"));
    // Installing two components through the combined button is one action, so exactly one event is
    // expected.
    EXPECT_EQ(log.events, (std::vector<SetupEvent>{{ProductAnalyticsSetupAction::wizardInstall, succeeded}}));
}

// A plug-in that could not be installed fails the whole; the script stays installed.
TEST_F(SetupFixture, InstallWithAFailingPluginReportsTheFailure) {
    // Without the bundled plug-in its part of the installation cannot succeed, while the script's
    // source is still there.
    QDir(QString::fromStdString(bundle + "/Contents/Resources/Melko.vst3")).removeRecursively();
    liveBundle();
    model->bindAppState(host.get());
    detect();
    model->install();
    settle();

    expectIdle();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_NE(model->errorMessage()->find("Melko.vst3"), std::string::npos) << *model->errorMessage();
    // The same text appears as the error of the whole and of the plug-in, so both the install
    // button and the plug-in's row can explain it.
    EXPECT_EQ(model->vst3Error(), model->errorMessage());
    EXPECT_FALSE(model->vst3Installed());
    EXPECT_EQ(readFile(libraryScripts + "/Melko/__init__.py"), script("2.0"));
    EXPECT_TRUE(model->installationComplete());
    EXPECT_TRUE(install().installationComplete());
    EXPECT_EQ(model->status(SetupItem::vst3Plugin), Status::error(*model->vst3Error()));
    EXPECT_EQ(log.events, (std::vector<SetupEvent>{{ProductAnalyticsSetupAction::wizardInstall, failed}}));
}

TEST_F(SetupFixture, InstallationsFailWithTheirOwnTextsAndEndIdle) {
    // Each case arranges the fixture, starts one operation and names the place where its error
    // must appear: errorMessage for the combined installation, remoteScriptError for the script
    // alone.
    struct Case {
        const char* what;
        std::function<void(SetupFixture&)> arrange;
        std::function<void(SetupViewModel&)> start;
        std::function<std::optional<std::string>(SetupViewModel&)> error;
        std::string expected;
        SetupEvent event;
    };
    const auto combined = [](SetupViewModel& m) { m.install(); };
    const auto scriptOnly = [](SetupViewModel& m) { m.installRemoteScript(); };
    const auto combinedError = [](SetupViewModel& m) { return m.errorMessage(); };
    const auto scriptError = [](SetupViewModel& m) { return m.remoteScriptError(); };
    // Chooses the folder the way a user does, through the panel, so the target also goes through
    // the model's own storing.
    const auto custom = [](SetupFixture& f) {
        QDir().mkpath(QString::fromStdString(f.paths.home + "/Custom"));
        f.chooser->enqueue({f.paths.home + "/Custom"});
        f.model->browseForFolder();
    };
    const auto noSource = [custom](SetupFixture& f) {
        custom(f);
        // The deletion is not undone between the cases, so anything run after it has no source
        // script either.
        QFile::remove(QString::fromStdString(f.sourceScript));
    };
    const std::string sourceText =
        "Could not find the Melko __init__.py file. Make sure it's in the same folder as this installer or bundled "
        "with the app.";
    const Case cases[] = {
        {"combined without a target",
         [](SetupFixture&) {},
         combined,
         combinedError,
         "No installation target selected",
         {ProductAnalyticsSetupAction::wizardInstall, failed}},
        {"script without a target",
         [](SetupFixture&) {},
         scriptOnly,
         scriptError,
         "No installation target selected",
         {ProductAnalyticsSetupAction::remoteScriptInstall, failed}},
        {"combined without a source",
         noSource,
         combined,
         combinedError,
         sourceText,
         {ProductAnalyticsSetupAction::wizardInstall, failed}},
        {"script without a source",
         noSource,
         scriptOnly,
         scriptError,
         sourceText,
         {ProductAnalyticsSetupAction::remoteScriptInstall, failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model = makeModel();
        model->bindAppState(host.get());
        // The log lives as long as the fixture, so it is emptied to leave one event per case.
        log.events.clear();
        c.arrange(*this);
        c.start(*model);
        settle();
        expectIdle();
        EXPECT_EQ(c.error(*model), c.expected);
        EXPECT_FALSE(model->installationComplete());
        EXPECT_EQ(log.events, std::vector<SetupEvent>{c.event});
    }
    // A missing target or source has to be noticed before the user is asked for an administrator
    // password.
    EXPECT_EQ(privileged->prompts, 0);

    // Choosing a folder clears the combined installation's error, not the others.
    model->install();
    settle();
    ASSERT_TRUE(model->errorMessage());
    chooser->enqueue({paths.home + "/Custom"});
    model->browseForFolder();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(model->remoteScriptError());
}

TEST_F(SetupFixture, TheScriptAloneInstallsIntoACustomFolder) {
    // The folder's name is free: a custom target does not have to be called "Remote Scripts".
    const std::string folder = paths.home + "/Not Remote Scripts";
    QDir().mkpath(QString::fromStdString(folder));
    model->bindAppState(host.get());
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});
    model->handleDrop(&drop);
    EXPECT_EQ(model->status(SetupItem::abletonDetection), Status::done());

    model->installRemoteScript();
    settle();
    expectIdle();
    EXPECT_FALSE(model->remoteScriptError());
    // The script goes into a subfolder made under the target, not directly into the folder that
    // was dropped.
    EXPECT_EQ(readFile(folder + "/Melko/__init__.py"), script("2.0"));
    EXPECT_EQ(model->scriptInstalledVersion(), "2.0");
    EXPECT_TRUE(model->installationComplete());
    EXPECT_EQ(privileged->prompts, 0);
    EXPECT_EQ(log.events, (std::vector<SetupEvent>{{ProductAnalyticsSetupAction::remoteScriptInstall, succeeded}}));
}

TEST_F(SetupFixture, ThePluginAloneInstallsAndReportsAFailedPrompt) {
    model->bindAppState(host.get());
    // Makes the fake runner behave like a user who closes the administrator prompt.
    privileged->dismissPrompt = true;
    model->installVST3();
    settle();
    expectIdle();
    EXPECT_EQ(model->vst3Error(), "Installation failed: Installation cancelled by user.");
    EXPECT_FALSE(model->vst3Installed());

    privileged->dismissPrompt = false;
    model->installVST3();
    // The old error has to vanish when the retry starts, not when it ends, or the pane would show
    // a failure next to a running installation.
    EXPECT_FALSE(model->vst3Error());
    settle();
    EXPECT_FALSE(model->vst3Error());
    EXPECT_TRUE(model->vst3Installed());
    EXPECT_FALSE(model->vst3NeedsUpdate());
    EXPECT_FALSE(install().installedVST3NeedsUpdate());
    // Both attempts are logged, in order; the success does not replace the failure before it.
    EXPECT_EQ(log.events, (std::vector<SetupEvent>{{ProductAnalyticsSetupAction::vst3Install, failed},
                                                   {ProductAnalyticsSetupAction::vst3Install, succeeded}}));
}

// The privileged copy's command line, run by the real bash on names a shell would misread.
TEST_F(SetupFixture, ThePrivilegedCopyKeepsEveryPathOneWord) {
    // The script runs where the test runs: there, so that stray files would show.
    const QString before = QDir::currentPath();
    // Both touch commands in the name are relative, so a part of the path that the shell ran would
    // leave a file in this folder, where the check for pwned* looks.
    QDir::setCurrent(QString::fromStdString(paths.home));
    // One folder name with both kinds of quotes, a line break, a backslash, two forms of command
    // substitution, an ampersand and something like an option. If the quoting failed for one of
    // them, the path would split or run as a command.
    const std::string hostile = paths.home + "/it's \"a\"\nback\\slash $(touch pwned) `touch pwned2` & -rf";
    const std::string destination = hostile + "/Melko";
    writeFile(destination + "/__pycache__/x.pyc", "x");
    const std::string command = SetupViewModel::elevatedCopyCommand(sourceScript, destination);
    run(core->runPrivilegedShellScript(command));
    EXPECT_EQ(readFile(destination + "/__init__.py"), script("2.0"));
    EXPECT_FALSE(fileExists(destination + "/__pycache__"));
    EXPECT_TRUE(QDir(QString::fromStdString(paths.home)).entryList({QStringLiteral("pwned*")}).isEmpty());
    // A name that starts like an option stays a name.
    run(core->runPrivilegedShellScript(SetupViewModel::elevatedCopyCommand(sourceScript, "-n")));
    // The relative destination resolves against the folder set above, so the file lands under home
    // in a folder really called -n.
    EXPECT_EQ(readFile(paths.home + "/-n/__init__.py"), script("2.0"));
    // The current folder belongs to the whole process, and later tests share it.
    QDir::setCurrent(before);
}

// Root writes everywhere, so the write-protected cases run in a child as nobody.
TEST(SetupElevationProbe, AWriteProtectedScriptFolderTakesThePrivilegedCopyOnlyInTheCombinedInstall) {
    // In a normal run the variable is not set and the test skips itself; the SetupElevation test
    // sets it when it starts the child.
    if (qEnvironmentVariableIsEmpty("MELKO_SETUP_ELEVATION_PROBE")) GTEST_SKIP() << "runs inside SetupElevation";
    PlatformRoot root;
    const PlatformPaths paths = PlatformPaths::current();
    auto privileged = std::make_shared<FakePrivilegedRunner>();
    auto core = std::make_shared<MelkoInstallerCore>(150, liveIsReady,
                                                     InstallerServices{std::make_shared<FakeWorkspace>(), privileged});
    const std::string bundle = paths.home + "/build/Melko.app";
    writeFile(bundle + "/Contents/Resources/__init__.py", script("2.0"));
    const std::string target = paths.home + "/Scripts";
    QDir().mkpath(QString::fromStdString(target + "/Melko"));
    // The owner may read and enter the folder but not write to it, so replacing the script inside
    // fails while the folder above stays writable.
    QFile::setPermissions(QString::fromStdString(target + "/Melko"), QFile::ReadOwner | QFile::ExeOwner);

    SetupViewModel::Options options;
    options.automationRunner = std::make_shared<FakeSetupAutomationRunner>();
    options.bundlePath = bundle;
    SetupViewModel model(core, options);
    model.handleDrop(QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(target))});
    ASSERT_EQ(model.targetPath(), target);
    // The check does not foresee the protected subfolder, so the need for rights shows up only
    // when the plain copy fails.
    EXPECT_FALSE(model.requiresAdmin());

    model.installRemoteScript();
    ASSERT_TRUE(waitUntil([&] { return model.tasksInFlight() == 0; }));
    // The script-only installation reports the failed copy and never falls back to the
    // administrator prompt.
    EXPECT_EQ(privileged->prompts, 0);
    ASSERT_TRUE(model.remoteScriptError());
    EXPECT_NE(model.remoteScriptError()->find("Could not"), std::string::npos) << *model.remoteScriptError();

    model.install();
    ASSERT_TRUE(waitUntil([&] { return model.tasksInFlight() == 0; }));
    // The combined installation meets the same failure and asks once, with exactly the command
    // that elevatedCopyCommand builds for this source and destination.
    ASSERT_EQ(privileged->prompts, 1);
    EXPECT_NE(privileged->scripts[0].find(
                  SetupViewModel::elevatedCopyCommand(bundle + "/Contents/Resources/__init__.py", target + "/Melko")),
              std::string::npos);
    // Unprivileged here, the "administrator" copy fails as well, with its own output.
    ASSERT_TRUE(model.errorMessage());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix;
    // what follows is the output of the failed copy.
    EXPECT_EQ(model.errorMessage()->rfind("Installation failed: ", 0), 0u) << *model.errorMessage();
    EXPECT_FALSE(model.isInstalling());
}

TEST(SetupElevation, WriteProtectedFoldersAsAnotherUser) {
    const test::Probe probe = test::runProbe(QStringLiteral("SetupElevationProbe.*"), "MELKO_SETUP_ELEVATION_PROBE",
                                             QStringLiteral("1"), true, std::chrono::seconds(60));
    if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
    // Tells a probe that hung from one that ran and failed, and prints its output in either case.
    ASSERT_TRUE(probe.ended) << "waited 60 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

TEST_F(SetupFixture, APrivilegedCopyThatLeavesNoFileIsAFailure) {
    // An administrator run that "succeeds" without doing anything.
    struct Silent : PrivilegedRunner {
        // Reports success with no output and writes nothing, so the exit status alone cannot prove
        // the installation.
        QCoro::Task<Outcome> execute(std::string) override { co_return Outcome{true, false, {}}; }
    };
    core = std::make_shared<MelkoInstallerCore>(150, liveIsReady,
                                                InstallerServices{workspace, std::make_shared<Silent>()});
    // The model from SetUp still holds the earlier core, so it is rebuilt to use the silent
    // runner.
    model = makeModel();
    const std::string file = paths.home + "/plain-file";
    writeFile(file, "x");
    // Below a file: no folder there can be written without rights.
    chooser->enqueue({file + "/below"});
    model->browseForFolder();
    ASSERT_TRUE(model->requiresAdmin());
    model->install();
    settle();
    // After a copy that claims success the installer looks for the file itself and fails when it
    // is not there.
    EXPECT_EQ(model->errorMessage(), std::string("Installation failed: ") + SetupViewModel::missingInstalledFileText());
    EXPECT_FALSE(model->installationComplete());
    expectIdle();
}

// ----- enabling in Live -----

TEST_F(SetupFixture, WithoutASelectedLiveBothFlowsEndAtOnce) {
    // A custom folder is a target for installing, but enabling needs a detected Live to drive, so
    // both flows must refuse.
    chooser->enqueue({paths.home});
    model->browseForFolder();
    const std::string text = "Choose a detected Ableton Live version before automatic setup.";

    model->enableAllInAbleton();
    settle();
    expectIdle();
    EXPECT_EQ(model->enableAbletonError(), text);
    EXPECT_EQ(model->enableVST3PluginsError(), text);
    ASSERT_TRUE(model->abletonFlow());
    EXPECT_EQ(model->abletonFlow()->steps().size(), 11u);
    // The steps are laid out although the flow ended at once, and none of them is marked: the
    // refusal belongs to the flow, not to its first step.
    for (const auto& step : model->abletonFlow()->steps()) EXPECT_EQ(step.state, AutomationStepState::pending());

    model->enableVST3InAbleton();
    settle();
    expectIdle();
    // The new flow replaces the list of the old one, so the count drops from 11 to 9.
    EXPECT_EQ(model->abletonFlow()->steps().size(), 9u);
    EXPECT_EQ(model->enableVST3PluginsError(), text);
    EXPECT_EQ(automation->runs, 0);

    // A step of a flow that never ran.
    model->executeAbletonStep(model->abletonFlow()->steps()[6]);
    settle();
    EXPECT_EQ(model->abletonFlow()->steps()[6].state, AutomationStepState::error(text));
    EXPECT_TRUE(automation->performedSteps.empty());
}

TEST_F(SetupFixture, TheFullFlowReportsEachPartAsItEnds) {
    const auto live = record("Ableton Live 12 Suite", paths.applications + "/Live.app");
    model->bindAppState(host.get());
    // Put in place before the selection, which reads the folder and so already counts the script
    // as installed.
    writeFile(live.remoteScriptsPath + "/Melko/__init__.py", script("2.0"));
    model->selectInstallation(live);
    ASSERT_TRUE(model->installationComplete());
    host->granted = true;

    // Stops the scripted run between its two parts: the VST3 part has ended and the control
    // surface is still to come.
    automation->holdBefore("midi-tab");
    model->enableAllInAbleton();
    EXPECT_TRUE(model->setupPaneModel().enableAllAction.isBusy);
    ASSERT_TRUE(waitUntil([&] { return automation->holding(); }));
    EXPECT_EQ(model->enableVST3PluginsResult(), automation->vst3Message);
    // The VST3 flag comes down with its own part and does not wait for the rest, so one row is
    // done while the other still shows progress.
    EXPECT_FALSE(model->isEnablingVST3Plugins());
    EXPECT_TRUE(model->isEnablingInAbleton());
    EXPECT_EQ(model->status(SetupItem::pluginSettings), Status::done());
    EXPECT_EQ(model->status(SetupItem::abletonSetup), Status::inProgress());

    automation->release();
    settle();
    expectIdle();
    EXPECT_EQ(model->enableAbletonResult(), "Melko enabled in slot 1");
    EXPECT_EQ(model->status(SetupItem::abletonSetup), Status::done());
    // The runner receives the complete selected record, not just a path.
    EXPECT_EQ(automation->targets.back(), live);
    const SetupPaneModel pane = model->setupPaneModel();
    EXPECT_EQ(pane.enableAllAction.title, "All Enabled");
    EXPECT_TRUE(pane.enableAllAction.isDisabled);
}

TEST_F(SetupFixture, AFailedFlowKeepsWhatSucceededAndNamesWhatFailed) {
    const auto live = record("Ableton Live 12 Suite", paths.applications + "/Live.app");
    model->selectInstallation(live);
    // Long enough to show that an error text reaches the row and the step without being cut.
    const std::string longText(10 * 1024, 'e');
    automation->failures["select-melko"] = longText;
    model->enableAllInAbleton();
    settle();
    expectIdle();
    // The VST3 part ran before the failing step, so its result stays and the error is charged to
    // the control surface alone.
    EXPECT_EQ(model->enableVST3PluginsResult(), automation->vst3Message);
    EXPECT_FALSE(model->enableVST3PluginsError());
    EXPECT_EQ(model->enableAbletonError(), longText);
    EXPECT_EQ(model->status(SetupItem::abletonSetup), Status::error(longText));
    const auto& steps = model->abletonFlow()->steps();
    EXPECT_EQ(steps[8].state, AutomationStepState::error(longText));

    // Re-running the failed step succeeds; no busy flag moves.
    automation->failures.clear();
    model->executeAbletonStep(steps[8]);
    // The step turns active before the call returns, while the flags of the whole flow stay down.
    EXPECT_EQ(model->abletonFlow()->steps()[8].state, AutomationStepState::active());
    EXPECT_FALSE(model->isEnablingInAbleton());
    settle();
    EXPECT_EQ(model->abletonFlow()->steps()[8].state, AutomationStepState::completed());
    // The success of this one step counts as the success of its part, so the earlier error gives
    // way to a result.
    EXPECT_EQ(model->enableAbletonResult(), "Melko enabled in slot 1");
    EXPECT_EQ(automation->performedSteps, std::vector<std::string>{"select-melko"});

    // A failing step is marked with its error; a step of no flow is not run.
    automation->failures["enable-vst3"] = "toggle missing";
    model->executeAbletonStep(steps[6]);
    settle();
    EXPECT_EQ(model->abletonFlow()->steps()[6].state, AutomationStepState::error("toggle missing"));
    model->executeAbletonStep(AutomationStep{"not-a-step", "Nothing", {}, std::nullopt});
    settle();
    // Two steps reached the runner, select-melko and enable-vst3; the unknown one was dropped
    // without a run.
    EXPECT_EQ(automation->performedSteps.size(), 2u);

    // The VST3 flow's failure is its own.
    model->enableVST3InAbleton();
    settle();
    expectIdle();
    EXPECT_EQ(model->enableVST3PluginsError(), "toggle missing");
    EXPECT_FALSE(model->enableVST3PluginsResult());
    EXPECT_EQ(model->enableAbletonResult(), "Melko enabled in slot 1");
}

TEST_F(SetupFixture, NoStepRunsWithoutAFlow) {
    // The id is a real one, so the missing flow is the reason that nothing runs.
    model->executeAbletonStep(AutomationStep{"select-melko", "Select Melko control surface", {}, std::nullopt});
    settle();
    EXPECT_FALSE(model->abletonFlow());
    EXPECT_TRUE(automation->performedSteps.empty());
    EXPECT_FALSE(model->enableAbletonResult());
}

// ----- the control-surface check -----

TEST_F(SetupFixture, ADetectionPassWithLiveConnectedMarksTheControlSurface) {
    fakelive::FakeLive fake;
    // Port 0 lets the system choose a free port, which the client then takes from the fake.
    ASSERT_TRUE(fake.listen(0));
    AbletonClientConfig config;
    config.ports = {fake.port()};
    config.warmBrowserCache = false;
    auto client = std::make_shared<AbletonClient>(config);
    ToolRegistry registry(client, "v1");
    registry.registerAll();
    SessionViewModel session(client, registry, [] { return true; });
    // The host keeps a plain pointer to this local session, so the model has to be gone before the
    // test ends.
    host->session = &session;
    model->bindAppState(host.get());

    model->enableAllInAbleton();  // fails at once: nothing selected
    settle();
    ASSERT_TRUE(model->enableAbletonError());

    // The pass connects to Live by itself. The answer proves that the control surface is active,
    // so the earlier error is replaced by a result although no enabling flow succeeded.
    detect();
    EXPECT_EQ(session.connectionStatus(), ConnectionStatus::connected);
    EXPECT_EQ(model->enableAbletonResult(), "Melko control surface connected");
    EXPECT_FALSE(model->enableAbletonError());

    // No Live: the check says nothing.
    model->enableAllInAbleton();
    settle();
    // Both ends are closed, so the client can neither keep its old connection nor make a new one.
    client->close();
    fake.close();
    detect();
    // A failed connection is no proof that the surface is off, so the pass leaves the error as it
    // was and adds no result.
    EXPECT_TRUE(model->enableAbletonError());
    EXPECT_FALSE(model->enableAbletonResult());
    // TearDown would come too late: the session, the registry and the client are destroyed when
    // this function returns.
    model.reset();
}

}  // namespace
}  // namespace melko
