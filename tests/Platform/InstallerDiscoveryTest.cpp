// Discovery of Ableton Live installations on real folders under a temporary HOME
// and platform root, with a fake Spotlight tool and real running copies.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Workspace.h"
#include "Support/TestHost.h"
#include "common/LogCapture.h"
#include "common/MacOSWords.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"
#include "fakes/ZombieProcess.h"

namespace melko {
namespace {

using namespace test;

std::vector<std::string> names(const std::vector<AbletonInstallation>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.name);
    return out;
}

void writeTool(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct DiscoveryFixture : ::testing::Test {
    PlatformRoot root;
    PlatformPaths paths = PlatformPaths::current();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    // A Spotlight stand-in the tests write where they need one; asked only when it is there.
    std::string mdfind = paths.home + "/bin/mdfind";
    MelkoInstallerCore core{InstallerServices{workspace, std::make_shared<FakePrivilegedRunner>(), mdfind}};
};

TEST_F(DiscoveryFixture, KeepsInstallableBundlesOnceAndSortsDefaultFirst) {
    const std::string apps = paths.applications;
    for (const char* name : {"Ableton Live 9 Suite.app", "Ableton Live 10 Suite.app", "Ableton Live Lite.app",
                             "Ableton Live 11.1 Suite.app", "Ableton Live 12 Suite.app.app",
                             "Ableton Live 11 Suite.app", "Ableton Live 12 Beta.app", "Ableton Live 12 Suite.app"})
        makeLiveBundle(apps, name);
    // No remote-scripts folder: dropped.
    makeBundle(apps + "/Ableton Live 13.app", plistEntry("CFBundleIdentifier", "com.ableton.live"));
    const std::string suite = apps + "/Ableton Live 12 Suite.app";
    workspace->liveSetHandler = suite;
    workspace->running = {FakeWorkspace::app(902, "com.ableton.live", "Live", suite),
                          FakeWorkspace::app(411, "com.ableton.live", "Live", suite),
                          FakeWorkspace::app(77, "com.ableton.live", "Live", std::nullopt)};

    const auto found = core.findAbletonInstallations();
    EXPECT_EQ(names(found), (std::vector<std::string>{"Ableton Live 12 Suite", "Ableton Live 10 Suite",
                                                      "Ableton Live 11 Suite", "Ableton Live 12 Beta"}));
    EXPECT_TRUE(found[0].isDefault);
    EXPECT_EQ(found[0].runningProcessIDs, (std::vector<int>{411, 902}));
    EXPECT_FALSE(found[1].isDefault);
    EXPECT_EQ(found[1].userLibraryRemoteScriptsPath, paths.home + "/Music/Ableton/User Library/Remote Scripts");
    EXPECT_EQ(found[1].remoteScriptsPath,
              apps + "/Ableton Live 10 Suite.app/Contents/App-Resources/MIDI Remote Scripts");
    EXPECT_TRUE(workspace->registered.empty());  // a default handler exists
}

// A bundle that is found but not taken says why in the log, at the level a
// person reading it sees: a stand-in Live without Live's own scripts folder is
// otherwise indistinguishable from no Live at all.
TEST_F(DiscoveryFixture, AFoundBundleThatIsNotTakenIsLoggedWithTheReason) {
    const std::string apps = paths.applications;
    const std::string bare = apps + "/Ableton Live 12 Suite.app";
    makeBundle(bare, plistEntry("CFBundleIdentifier", "com.ableton.live") + plistEntry("CFBundleExecutable", "Live"));
    writeTool(bare + "/Contents/MacOS/Live", "exit 0\n");
    for (const char* name : {"Ableton Live 9 Suite.app", "Ableton Live Lite.app", "Ableton Live 12.app.app"})
        makeLiveBundle(apps, name);
    const std::pair<std::string, std::string> cases[] = {
        {bare, "it has no Contents/App-Resources/MIDI Remote Scripts folder"},
        {apps + "/Ableton Live 9 Suite.app", "Live 9 is older than Live 10, the oldest supported"},
        {apps + "/Ableton Live Lite.app", "its name gives no whole Live version"},
        {apps + "/Ableton Live 12.app.app", "its name is not \"Ableton Live <version> <edition>.app\""},
    };
    LogCapture logs;
    EXPECT_TRUE(core.findAbletonInstallations().empty());
    for (const auto& [path, reason] : cases)
        EXPECT_TRUE(
            logs.containsAt(QtInfoMsg, "Skipping non-installable Ableton bundle candidate: " + path + " (" + reason))
            << path;

    // With Live's scripts folder the same bundle is taken.
    QDir().mkpath(QString::fromStdString(bare + "/Contents/App-Resources/MIDI Remote Scripts"));
    EXPECT_EQ(names(core.findAbletonInstallations()), (std::vector<std::string>{"Ableton Live 12 Suite"}));
}

TEST_F(DiscoveryFixture, FirstSourceWinsForALinkedBundleAndTheFirstFoundIsRegistered) {
    const std::string real = makeLiveBundle(paths.home + "/Elsewhere", "Ableton Live 12 Suite.app");
    QDir().mkpath(QString::fromStdString(paths.applications));
    QFile::link(QString::fromStdString(real),
                QString::fromStdString(paths.applications + "/Ableton Live 12 Suite.app"));
    writeTool(mdfind, "echo '" + real + "'\n");

    LogCapture logs;
    const auto found = core.findAbletonInstallations();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, real);  // Spotlight came before the folder scan
    EXPECT_FALSE(found[0].isDefault);
    EXPECT_EQ(workspace->registered, (std::vector<std::string>{real}));
#ifndef Q_OS_MACOS
    // The log tells what happens here: there is no Launch Services to register with.
    EXPECT_FALSE(logs.contains("Launch Services"));
    EXPECT_TRUE(
        logs.contains("No .als handler is set; Ableton Live 12 Suite is not registered as one on this platform"));
#endif
}

TEST_F(DiscoveryFixture, SpotlightUnavailableFallsBackToFindOneLevelDeeper) {
    const std::string deep = makeLiveBundle(paths.applications + "/Ableton", "Ableton Live 12 Suite.app");
    // A Spotlight that answers with what is no text: its error line, then the fallback.
    writeTool(mdfind, "printf '\\377\\n'\n");
    LogCapture logs;
    const auto found = core.findAbletonInstallations();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, deep);
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "mdfind returned no results (Spotlight may be unavailable)"));
    EXPECT_TRUE(logs.containsAt(QtInfoMsg, "trying find command as fallback"));
    EXPECT_TRUE(logs.containsAt(QtInfoMsg, "Found via find fallback: Ableton Live 12 Suite at " + deep));
}

// Where there is no Spotlight (this platform), or its tool is not there, detection
// starts no tool for it and says nothing at critical level: nothing failed. A
// missing Applications folder is no failure either.
TEST_F(DiscoveryFixture, NoSpotlightStartsNoToolAndLogsNothingCritical) {
    struct Case {
        const char* what;
        std::string spotlight;
        bool withLive;
    };
    const Case cases[] = {
        {"this platform's services", InstallerServices::system().spotlightTool, false},
        {"a Spotlight tool that is not there", mdfind, false},
        {"a folder in its place", paths.home, false},
        {"this platform's services, Live one level deeper", InstallerServices::system().spotlightTool, true},
    };
    EXPECT_EQ(InstallerServices::system().spotlightTool, "");
    QDir(QString::fromStdString(paths.applications)).removeRecursively();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string deep;
        if (c.withLive) deep = makeLiveBundle(paths.applications + "/Ableton", "Ableton Live 12 Suite.app");
        MelkoInstallerCore plain{InstallerServices{workspace, std::make_shared<FakePrivilegedRunner>(), c.spotlight}};
        LogCapture logs;
        const auto found = plain.findAbletonInstallations();
        EXPECT_FALSE(logs.containsAt(QtCriticalMsg, "")) << "a critical line";
        EXPECT_FALSE(logs.contains("Failed to launch"));
        EXPECT_FALSE(logs.contains("Running mdfind search"));
        if (!c.spotlight.empty()) {
            EXPECT_FALSE(logs.contains("Running: " + c.spotlight));
        }
        EXPECT_TRUE(logs.contains("Detection complete"));
#ifndef Q_OS_MACOS
        // The log tells what happens here: no search index is asked, by any name.
        if (c.spotlight.empty()) {
            QStringList lines;
            for (const std::string& line : logs.lines("")) lines << QString::fromStdString(line);
            EXPECT_EQ(test::macOSOnlyWordsIn(lines), QStringList());
        }
#endif
        if (c.withLive) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].path, deep);
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST_F(DiscoveryFixture, SpotlightOutputThatIsNotUtf8OrNotPathsFindsNothingFromIt) {
    writeTool(mdfind, "printf '\\377\\376/x\\n'\n");
    EXPECT_TRUE(core.findAbletonInstallations().empty());
    writeTool(mdfind, "echo 'not a path'; echo; echo '/etc/passwd'\n");
    EXPECT_TRUE(core.findAbletonInstallations().empty());
}

TEST_F(DiscoveryFixture, ScansOtherVolumesButNotTheOneThatIsTheApplicationsFolder) {
    const std::string external = makeLiveBundle(paths.volumes + "/Backup/Applications", "Ableton Live 11 Suite.app");
    makeLiveBundle(paths.applications, "Ableton Live 12 Suite.app");
    QDir().mkpath(QString::fromStdString(paths.volumes + "/Startup"));
    QFile::link(QString::fromStdString(paths.applications),
                QString::fromStdString(paths.volumes + "/Startup/Applications"));
    const auto found = core.findAbletonInstallations();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, external);
    EXPECT_EQ(found[1].path, paths.applications + "/Ableton Live 12 Suite.app");
}

TEST_F(DiscoveryFixture, UserRemoteScriptsFolderOfTheSameMajorVersionLastInTextOrder) {
    for (const char* version : {"Live 12.1.9", "Live 12.1.10", "Live 120.1"})
        QDir().mkpath(QString::fromStdString(paths.abletonPreferences + "/" + version + "/User Remote Scripts"));
    QDir().mkpath(QString::fromStdString(paths.abletonPreferences + "/Live 12.2"));
    EXPECT_EQ(MelkoInstallerCore::findUserRemoteScriptsPath("Ableton Live 12 Suite"),
              paths.abletonPreferences + "/Live 12.1.9/User Remote Scripts");
    EXPECT_FALSE(MelkoInstallerCore::findUserRemoteScriptsPath("Ableton Live 11 Suite"));
    EXPECT_FALSE(MelkoInstallerCore::findUserRemoteScriptsPath("Ableton Live Lite"));
}

// Real processes started from fake bundles, listed from the process table. A copy
// started in another session (another runtime folder: another test, or a Live
// running elsewhere on the machine) is not this run's.
TEST(SystemWorkspaceTest, ListsThisUsersCopiesOfLiveWithTheirBundles) {
    PlatformRoot root;
    const PlatformPaths paths = PlatformPaths::current();
    std::vector<std::unique_ptr<QProcess>> children;
    std::vector<qint64> pids;
    QTemporaryDir elsewhere;
    for (const char* name : {"Ableton Live 12 Suite.app", "Ableton Live 11.app", "Ableton Live 12 Beta.app"}) {
        const std::string folder = children.size() == 2 ? elsewhere.path().toStdString() : paths.applications;
        const std::string bundle = makeLiveBundle(folder, name);
        const QString exe = QString::fromStdString(bundle + "/Contents/MacOS/Live");
        QDir().mkpath(QFileInfo(exe).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
        auto child = std::make_unique<QProcess>();
        if (children.size() == 2) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), elsewhere.path());
            child->setProcessEnvironment(env);
        }
        child->start(exe, {QStringLiteral("30")});
        ASSERT_TRUE(child->waitForStarted());
        pids.push_back(child->processId());
        children.push_back(std::move(child));
    }
    MelkoInstallerCore core(
        InstallerServices{std::make_shared<SystemWorkspace>(), std::make_shared<FakePrivilegedRunner>()});
    const auto running = core.runningAbletonInstances();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].name, "Ableton Live 11");
    EXPECT_EQ(running[0].processIdentifier, pids[1]);
    EXPECT_EQ(running[1].path, paths.applications + "/Ableton Live 12 Suite.app");
    EXPECT_TRUE(core.usesLive11VisualAutomation());

    const auto found = core.findAbletonInstallations();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].runningProcessIDs, (std::vector<int>{static_cast<int>(pids[0])}));

    core.quitAbleton();  // one copy only: the first the workspace lists
    ASSERT_TRUE(waitUntil(
        [&] { return children[0]->state() == QProcess::NotRunning || children[1]->state() == QProcess::NotRunning; }));
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(children[0]->state() == QProcess::Running ? 1 : 0, children[1]->state() == QProcess::Running ? 0 : 1);
    EXPECT_EQ(children[2]->state(), QProcess::Running);
    for (auto& child : children) {
        child->kill();
        child->waitForFinished();
    }
}

// The listing a user's program runs keeps no session filter, platform root or not:
// a Live started under another runtime folder is still this user's Live. Only a test
// run (the test host, or a program started by a test, which carries its switch)
// keeps to its own runtime folder.
TEST(SystemWorkspaceTest, OnlyATestRunKeepsToItsOwnRuntimeFolder) {
    PlatformRoot root;
    QTemporaryDir elsewhere;
    const std::string bundle = makeLiveBundle(elsewhere.path().toStdString(), "Ableton Live 12 Suite.app");
    const QString exe = QString::fromStdString(bundle + "/Contents/MacOS/Live");
    QDir().mkpath(QFileInfo(exe).absolutePath());
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QProcess live;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), elsewhere.path());
    live.setProcessEnvironment(env);
    live.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(live.waitForStarted());

    // The switch turns the filter on only with a value that reads as on.
    struct Case {
        bool testHost;
        const char* switchValue;  // none: not set
        bool seen;
    };
    const Case cases[] = {
        {false, nullptr, true}, {true, nullptr, false}, {false, "1", false}, {false, " TRUE ", false},
        {false, "yes", false},  {false, "on", false},   {false, "0", true},  {false, "false", true},
        {false, "", true},      {false, "off", true},   {false, "no", true}, {true, "0", false},
    };
    for (const Case& c : cases) {
        setTestHost(c.testHost);
        if (c.switchValue) qputenv(testOwnProcessesOnlyVariable, c.switchValue);
        else qunsetenv(testOwnProcessesOnlyVariable);
        bool seen = false;
        for (const RunningApplication& app : SystemWorkspace().runningApplications())
            seen |= app.processIdentifier == live.processId() && app.bundlePath == bundle;
        EXPECT_EQ(seen, c.seen) << "test host " << c.testHost << ", switch "
                                << (c.switchValue ? "\"" + std::string(c.switchValue) + "\"" : "not set");
        EXPECT_EQ(thisRunEnvironmentEntry().has_value(), !c.seen);
    }
    setTestHost(true);
    qputenv(testOwnProcessesOnlyVariable, "1");
    live.kill();
    live.waitForFinished();
}

// A Live that has exited but that its parent has not collected (a zombie) runs no
// more: it is not among the running applications (it would count as Live by its
// name alone), and it is not running.
TEST(SystemWorkspaceTest, AProcessThatHasExitedIsNotRunning) {
    const QString live = home() + QStringLiteral("/Live");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), live));
    ZombieProcess zombie(live);
    ASSERT_TRUE(zombie.ok()) << "a Live that has exited and is not collected";
    SystemWorkspace workspace;
    // As an ordinary run lists them: a test run's filter would pass over it anyway.
    setTestHost(false);
    qunsetenv(testOwnProcessesOnlyVariable);
    const std::vector<RunningApplication> running = workspace.runningApplications();
    setTestHost(true);
    qputenv(testOwnProcessesOnlyVariable, "1");
    for (const RunningApplication& app : running)
        EXPECT_NE(app.processIdentifier, zombie.pid()) << app.localizedName.value_or("");
    EXPECT_FALSE(workspace.isProcessRunning(zombie.pid()));
    EXPECT_TRUE(processIsZombie(zombie.pid()));
    EXPECT_TRUE(workspace.isProcessRunning(QCoreApplication::applicationPid()));
    EXPECT_FALSE(processIsZombie(QCoreApplication::applicationPid()));
}

}  // namespace
}  // namespace melko
