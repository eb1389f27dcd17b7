// The remote script and the VST3: versions, staleness, installation into real
// folders, privileged scripts through real bash, and the batch update.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"
#include "Support/Clock.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"
#include "fakes/SimulatedClock.h"

namespace melko {
namespace {

using namespace test;

// Stands in for the automation worker and answers "true" to any request at once.
QCoro::Task<std::string> liveIsReady(AutomationAppleScriptRequest, double) {
    co_return "true";
}

bool fileExists(const std::string& path) {
    return QFileInfo::exists(QString::fromStdString(path));
}

TEST(RemoteScriptVersion, VersionLineRules) {
    // The version is the first double-quoted text on a line that begins, after blanks, with
    // MELKO_VERSION. A line without such text is passed over, so '1.0' in single quotes gives way
    // to "2.0" on the next line. Only the beginning of the name is compared, so MELKO_VERSION_NAME
    // matches and yields "x". An empty version is still a version, and a quote closed on a later
    // line does not count.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"MELKO_VERSION = \"1.4.2\"\n", "1.4.2"},
        {" \t MELKO_VERSION \"1.4.2\" # note\n", "1.4.2"},
        {"MELKO_VERSION = '1.0'\nMELKO_VERSION = \"2.0\"\n", "2.0"},
        {"MELKO_VERSION = \"\"\n", ""},
        {"MELKO_VERSION_NAME = \"x\"\nMELKO_VERSION = \"2\"\n", "x"},
        {"x = 1\r\nMELKO_VERSION = \"3\"\r\n", "3"},
        {"MELKO_VERSION = \"unterminated\n\"", std::nullopt},
        {"melko_version = \"1\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MelkoInstallerCore::scriptVersion(text), expected) << text;
    // Each line break character ends a line by itself, so "\r\n" becomes two newlines and U+2028
    // becomes one. The version is replaced by a fixed word, which lets two scripts that differ
    // only in version compare equal.
    EXPECT_EQ(MelkoInstallerCore::normalizedRemoteScriptContent("a\r\nMELKO_VERSION = \"1\"\u2028b"),
              "a\n\nMELKO_VERSION = \"<component-version>\"\nb");
}

// Members are built in the order they are declared, so workspace and runner must stand before
// core, which receives them, and paths before bundle, which is made from it. The core shares the
// two fakes with the test, so a test can change their behaviour or read their records after the
// core exists.
struct ComponentsFixture : ::testing::Test {
    PlatformRoot root;
    PlatformPaths paths = PlatformPaths::current();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakePrivilegedRunner> runner = std::make_shared<FakePrivilegedRunner>();
    MelkoInstallerCore core{150, liveIsReady, InstallerServices{workspace, runner}};
    std::string bundle = paths.home + "/build/Melko.app";

    // Each test starts with a carried script of version 2.0 and no carried plug-in. A test that
    // needs the plug-in makes it itself.
    void SetUp() override { writeFile(bundle + "/Contents/Resources/__init__.py", script("2.0")); }

    // Puts a Live bundle into the applications folder and describes it. The user library and the
    // legacy root are only named here, not created, so a test that wants a script there has to
    // write it. With a user library, remoteScriptInstallPath() differs from remoteScriptsPath
    // inside the app.
    AbletonInstallation live(const std::string& name, bool userLibrary = true, bool legacy = false) {
        const std::string path = makeLiveBundle(paths.applications, name + ".app");
        std::optional<std::string> legacyRoot;
        if (legacy) legacyRoot = paths.abletonPreferences + "/Live 12.1/User Remote Scripts";
        std::optional<std::string> library;
        if (userLibrary) library = paths.home + "/Music/Ableton/User Library/Remote Scripts";
        return AbletonInstallation(name, path, path + "/Contents/App-Resources/MIDI Remote Scripts", legacyRoot,
                                   library, false, {});
    }

    template <typename T>
    T run(QCoro::Task<T>&& task) {
        return test::run(std::move(task));
    }
};

TEST_F(ComponentsFixture, SourceSearchNeverUsesTheWorkingFolderOrTheSharedTemporaryFolder) {
    const std::string planted = paths.home + "/cwd";
    writeFile(planted + "/__init__.py", script("evil"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(planted));
    // No bundle is given and the home folder holds no script yet, so the planted file is the only
    // one that could be found.
    EXPECT_FALSE(core.findSourceFile(std::nullopt));
    // The working folder belongs to the whole process, so it is put back at once. Otherwise
    // relative paths in later tests would resolve inside this test's tree.
    QDir::setCurrent(previous);
    EXPECT_EQ(core.findSourceFile(bundle), bundle + "/Contents/Resources/__init__.py");
    writeFile(paths.home + "/Melko/__init__.py", script("home"));
    EXPECT_EQ(core.findSourceFile(std::nullopt), paths.home + "/Melko/__init__.py");
    // The development layout: the script beside the bundle.
    const std::string dev = paths.home + "/dev/Melko.app";
    writeFile(paths.home + "/dev/__init__.py", script("dev"));
    // The script in the home folder still exists at this point, so this also shows that the one
    // beside the bundle comes first.
    EXPECT_EQ(core.findSourceFile(dev), paths.home + "/dev/__init__.py");
}

TEST_F(ComponentsFixture, StalenessComparesEverythingButTheVersionLine) {
    auto a = live("Ableton Live 12 Suite");
    const std::string installed = a.remoteScriptInstallPath() + "/Melko/__init__.py";
    EXPECT_FALSE(core.installedScriptNeedsUpdate({a}, bundle));  // not installed: missing, not stale
    EXPECT_FALSE(core.installedScriptNeedsUpdate({}, bundle));
    writeFile(installed, script("1.0"));
    // Installed 1.0 and carried 2.0 have the same body, and the version line is left out of the
    // comparison, so nothing is stale.
    EXPECT_FALSE(core.installedScriptNeedsUpdate({a}, bundle));
    EXPECT_EQ(core.installedScriptVersion({a}), "1.0");
    EXPECT_EQ(core.bundledScriptVersion(bundle), "2.0");
    // The version is still 1.0; only the body has changed, and that is enough.
    writeFile(installed, script("1.0", "def create_instance(c):\n    return 1\n"));
    EXPECT_TRUE(core.installedScriptNeedsUpdate({a}, bundle));
    std::string crlf = script("2.0");
    // Puts "\r" before each "\n". For "a\nb" the newline is found at 1 and moves to 2, so the
    // search goes on from 3. Going on from 2 would find the same newline forever.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    writeFile(installed, crlf);
    // The text is the same as the carried one apart from line ends. Since "\r\n" normalizes to two
    // newlines, the copy counts as changed.
    EXPECT_TRUE(core.installedScriptNeedsUpdate({a}, bundle));
    // These bytes are not valid UTF-8. An installed script that cannot be read as text is not
    // reported as stale.
    writeFile(installed, "\xff\xfe not text");
    EXPECT_FALSE(core.installedScriptNeedsUpdate({a}, bundle));
    EXPECT_FALSE(core.installedScriptNeedsUpdate({a}, paths.home + "/none/Melko.app"));
}

TEST_F(ComponentsFixture, ACopyOnlyInALegacyRootIsStaleAndTheSecondInstallationsVersionCounts) {
    auto a = live("Ableton Live 12 Suite");
    writeFile(a.remoteScriptsPath + "/Melko/__init__.py", script("2.0"));
    // The content equals the carried script, so it is the place that makes this copy stale: it
    // lies inside the app, not in the user library where a installs.
    EXPECT_TRUE(core.installedScriptNeedsUpdate({a}, bundle));
    auto b = live("Ableton Live 11 Suite", false);
    // The copy found for a has no version line, so the search goes on to b instead of ending
    // without an answer.
    writeFile(a.remoteScriptsPath + "/Melko/__init__.py", "no version here\n");
    writeFile(b.remoteScriptInstallPath() + "/Melko/__init__.py", script("1.1"));
    EXPECT_EQ(core.installedScriptVersion({a, b}), "1.1");
    EXPECT_FALSE(core.installedScriptVersion({}));
}

TEST_F(ComponentsFixture, InstallingTwiceLeavesOneScriptAndNoCache) {
    auto a = live("Ableton Live 12 Suite");
    const std::string folder = a.remoteScriptInstallPath() + "/Melko";
    core.installRemoteScript(a.remoteScriptInstallPath(), bundle + "/Contents/Resources/__init__.py", false);
    // Python keeps compiled files in this folder. The second installation has to remove it along
    // with the old script.
    QDir().mkpath(QString::fromStdString(folder + "/__pycache__"));
    core.installRemoteScript(a.remoteScriptInstallPath(), bundle + "/Contents/Resources/__init__.py", false);
    // The whole folder is listed, so a leftover temporary file would fail the test as well as a
    // surviving cache.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("__init__.py")});
    EXPECT_EQ(readFile(folder + "/__init__.py"), script("2.0"));
    EXPECT_THROW(core.installRemoteScript(a.remoteScriptInstallPath(), std::nullopt, false), InstallerError);
    // A source that cannot be read leaves the installed script as it was.
    EXPECT_THROW(core.installRemoteScript(a.remoteScriptInstallPath(), paths.home + "/missing.py", false),
                 InstallerError);
    EXPECT_EQ(readFile(folder + "/__init__.py"), script("2.0"));
    // The failed attempts must not leave a partly written file beside the script either.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(ComponentsFixture, QuorvixFoldersAndAdvice) {
    auto a = live("Ableton Live 12 Suite");
    QDir().mkpath(QString::fromStdString(a.remoteScriptsPath + "/Quorvix"));
    QDir().mkpath(QString::fromStdString(paths.abletonPreferences + "/Live 12.1/User Remote Scripts/Quorvix"));
    QDir().mkpath(QString::fromStdString(paths.abletonPreferences + "/Other/User Remote Scripts/Quorvix"));
    // The installation a names no legacy root, so the second hit comes from looking through the
    // Live folders under the preferences. The folder under "Other" is left out because it does not
    // belong to a Live version.
    const auto found = core.findExistingQuorvix({a});
    EXPECT_EQ(found, (std::vector<std::string>{a.remoteScriptsPath + "/Quorvix",
                                               paths.abletonPreferences + "/Live 12.1/User Remote Scripts/Quorvix"}));
    // No folder gives no advice at all. One folder gets the plain sentence and several get their
    // number in it.
    EXPECT_FALSE(MelkoInstallerCore::quorvixAdvice({}));
    EXPECT_EQ(*MelkoInstallerCore::quorvixAdvice({"a"}),
              "Quorvix is also installed. It won't conflict with Melko (they use different ports), but you may want "
              "to disable it in Ableton's Preferences > Link, Tempo & MIDI to avoid confusion.");
    EXPECT_TRUE(MelkoInstallerCore::quorvixAdvice({"a", "b"})->starts_with("Quorvix is installed in 2 locations. It"));
}

TEST_F(ComponentsFixture, Vst3VersionsAndStaleness) {
    EXPECT_EQ(MelkoInstallerCore::vst3ComponentVersion({{"CFBundleShortVersionString", "v2.0.1-beta"}}), "v2.0.1-beta");
    // The short version string is taken as it stands, but CFBundleVersion loses a leading "v" and
    // everything from the "-" on, so "v2.0.1-beta" becomes "2.0.1".
    EXPECT_EQ(MelkoInstallerCore::vst3ComponentVersion({{"CFBundleVersion", "v2.0.1-beta"}}), "2.0.1");
    // After the same trimming nothing is left of "v-1". That is an empty version, not a missing
    // one; a value that is no string counts as missing.
    EXPECT_EQ(MelkoInstallerCore::vst3ComponentVersion({{"CFBundleVersion", "v-1"}}), "");
    EXPECT_FALSE(MelkoInstallerCore::vst3ComponentVersion({{"CFBundleShortVersionString", 3}}));

    EXPECT_FALSE(core.installedVST3NeedsUpdate(bundle));  // neither carried nor installed
    makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.3.0");
    makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", "v1.3.0-rc1");
    // For the comparison "v1.3.0-rc1" and "1.3.0" are the same version.
    EXPECT_FALSE(core.installedVST3NeedsUpdate(bundle));
    makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", "1.3.1");
    // The installed 1.3.1 is higher than the carried 1.3.0 and still asks for an update: a
    // different version is enough, it need not be older.
    EXPECT_TRUE(core.installedVST3NeedsUpdate(bundle));
    EXPECT_FALSE(core.installedVST3NeedsUpdate(std::nullopt));
    QDir(QString::fromStdString(paths.systemVST3 + "/Melko.vst3")).removeRecursively();
    QDir().mkpath(QString::fromStdString(paths.systemVST3 + "/Melko.vst3"));  // no Info.plist
    // A plug-in folder without Info.plist counts as installed but has no version, so it is never
    // compared and never stale.
    EXPECT_TRUE(core.isVST3InstalledAnywhere());
    EXPECT_TRUE(core.allInstalledVST3Info().empty());
    EXPECT_FALSE(core.installedVST3NeedsUpdate(bundle));
    // This is a readable property list whose root is an array, so there are no keys to look a
    // version up in.
    writeFile(paths.systemVST3 + "/Melko.vst3/Contents/Info.plist", "<plist><array/></plist>");
    EXPECT_FALSE(core.installedVST3Version());
    makeVersionedBundle(paths.systemVST3 + "/MelkoVST3.vst3", "0.9");
    // Melko.vst3 still exists without a usable version, so it is passed over and the plug-in under
    // the second file name is reported.
    EXPECT_EQ(core.installedVST3Info(), (VST3Info{"0.9", paths.systemVST3 + "/MelkoVST3.vst3"}));
    // The carried copy beside the bundle (development layout).
    const std::string dev = paths.home + "/dev/Melko.app";
    makeVersionedBundle(paths.home + "/dev/Melko.vst3", "5");
    EXPECT_EQ(core.bundledVST3Version(dev), "5");
}

TEST_F(ComponentsFixture, Vst3SystemInstallReplacesTheBundleWithOnePromptAndKeepsItWhenCancelled) {
    makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
    makeVersionedBundle(paths.systemVST3 + "/MelkoVST3.vst3", "0.9");
    run(core.installVST3PluginSystem(bundle));
    EXPECT_EQ(runner->prompts, 1);
    EXPECT_EQ(core.installedVST3Version(), "1.4.0");
    // Only Melko.vst3 is replaced. The plug-in under the other name stays at 0.9, yet the version
    // reported above is that of Melko.vst3.
    EXPECT_TRUE(fileExists(paths.systemVST3 + "/MelkoVST3.vst3"));

    makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.5.0");
    runner->dismissPrompt = true;
    // EXPECT_THROW cannot look at the message, so the tests that need it catch the error
    // themselves. FAIL() ends the test if the call returns normally.
    try {
        run(core.installVST3PluginSystem(bundle));
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_STREQ(e.what(), "Installation failed: Installation cancelled by user.");
    }
    // The carried plug-in is 1.5.0 by now, so 1.4.0 shows that the cancelled installation did not
    // touch the installed bundle.
    EXPECT_EQ(core.installedVST3Version(), "1.4.0");

    runner->dismissPrompt = false;
    const int before = runner->prompts;
    EXPECT_THROW(run(core.installVST3PluginSystem(std::nullopt)), InstallerError);
    EXPECT_EQ(runner->prompts, before);  // no prompt without a carried plug-in
}

TEST_F(ComponentsFixture, AnIncompleteCarriedPluginLeavesTheInstalledOneAndNoLeftovers) {
    // The carried bundle has a Contents folder but no Info.plist, which is enough for the
    // installation to be refused.
    QDir().mkpath(QString::fromStdString(bundle + "/Contents/Resources/Melko.vst3/Contents"));
    makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", "1.0");
    EXPECT_THROW(run(core.installVST3PluginSystem(bundle)), InstallerError);
    EXPECT_EQ(core.installedVST3Version(), "1.0");
    // The listing covers the whole folder, so a staged or set-aside copy beside the plug-in would
    // show.
    EXPECT_EQ(QDir(QString::fromStdString(paths.systemVST3)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Melko.vst3")});
}

TEST_F(ComponentsFixture, QuotedPathsReachBashIntact) {
    // The folder name holds characters that are special to a shell: both kinds of quotes, a
    // backslash, two forms of command substitution and a line break. With one of them badly
    // quoted, cp would get other paths or bash would run part of the name.
    const std::string odd = paths.home + "/it's \"odd\" \\ $(touch pwned) `x`\nline";
    writeFile(odd + "/in.txt", "payload");
    run(core.runPrivilegedShellScript("cp " + PrivilegedRunner::quote(odd + "/in.txt") + " " +
                                      PrivilegedRunner::quote(odd + "/out.txt")));
    EXPECT_EQ(readFile(odd + "/out.txt"), "payload");
    // If the name had been run as a command, touch would have left this file in the script's
    // working folder. Both the home folder and the folder of this process are looked at.
    EXPECT_FALSE(fileExists(paths.home + "/pwned"));
    EXPECT_FALSE(fileExists("pwned"));
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote is added and the text is opened again: it's becomes 'it', then \', then 's'.
    EXPECT_EQ(PrivilegedRunner::quote("it's"), "'it'\\''s'");
    try {
        // The commands are joined with plain semicolons, yet the failing one stops the script
        // before "never" is printed. The output up to that point, trimmed, becomes the error
        // message.
        run(core.runPrivilegedShellScript("echo first; false; echo never"));
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_STREQ(e.what(), "Installation failed: first");
    }
}

// The system runner asks through its launcher (here a stand-in for pkexec that
// runs what it is given): success, a dismissed prompt, the script's own output,
// and a machine without the launcher.
TEST_F(ComponentsFixture, TheSystemRunnerAsksThroughItsLauncher) {
    const std::string launcher = paths.home + "/bin/pkexec";
    // exec puts the given command in place of the shell, so its output and exit status reach the
    // runner unchanged.
    const std::string forwards = "#!/bin/sh\nexec \"$@\"\n";
    // Each row holds the launcher's text, the script and the expected error, where nullopt means
    // success. The second script writes its complaint to standard output, which is used as the
    // message. Status 126 is how pkexec reports a dismissed prompt. An empty launcher text means
    // that the file is not made at all.
    const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
        {forwards, "echo ok > \"$HOME/ran\"", std::nullopt},
        {forwards, "echo 'mkdir: Permission denied'; exit 1", "Installation failed: mkdir: Permission denied"},
        {"#!/bin/sh\nexit 126\n", "true", "Installation failed: Installation cancelled by user."},
        {"", "true",
         "Installation failed: Administrator rights are needed, but they could not be asked for: pkexec is not "
         "installed."},
    };
    for (const auto& [program, script, expected] : cases) {
        // The launcher of the row before has no write permission, so it is removed instead of
        // being written over. This also leaves the last row without a launcher.
        QFile::remove(QString::fromStdString(launcher));
        if (!program.empty()) {
            writeFile(launcher, program);
            QFile::setPermissions(QString::fromStdString(launcher), QFile::ReadOwner | QFile::ExeOwner);
        }
        // Hides the fixture's fake runner of the same name, so these cases go through the real
        // SystemPrivilegedRunner.
        SystemPrivilegedRunner runner(launcher, false);
        std::optional<std::string> failure;
        try {
            run(runner.runShellScript(script));
        } catch (const InstallerError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, expected) << script;
    }
    // Shows that the first script really ran and saw the test's home folder as HOME. Without it, a
    // runner that did nothing would pass that row.
    EXPECT_EQ(readFile(paths.home + "/ran"), "ok\n");
}

TEST_F(ComponentsFixture, PrivilegedScriptsOfSeveralCoresRunOneAtATime) {
    // The second core has a runner of its own, so whatever keeps the scripts apart cannot belong
    // to one core or one runner.
    MelkoInstallerCore other{InstallerServices{workspace, std::make_shared<FakePrivilegedRunner>()}};
    const std::string log = paths.home + "/order.log";
    // Each script logs its start, sleeps 0.3 s and logs its end. If both ran together, the second
    // start would appear before the first end.
    auto step = [&](const char* name) {
        return "echo start-" + std::string(name) + " >> " + PrivilegedRunner::quote(log) + "; sleep 0.3; echo end-" +
               name + " >> " + PrivilegedRunner::quote(log);
    };
    // Both tasks are made before either is awaited, and a QCoro task starts running when it is
    // made, so the second script is asked for while the first is at work. The lambda is kept in a
    // variable because a coroutine reads its captures from the lambda object, which must outlive
    // the task.
    auto both = [&]() -> QCoro::Task<void> {
        auto first = core.runPrivilegedShellScript(step("a"));
        auto second = other.runPrivilegedShellScript(step("b"));
        co_await first;
        co_await second;
    };
    run(both());
    EXPECT_EQ(readFile(log), "start-a\nend-a\nstart-b\nend-b\n");
}

TEST_F(ComponentsFixture, WritabilityWalksUpToTheNearestExistingFolder) {
    const std::string folder = paths.home + "/w";
    QDir().mkpath(QString::fromStdString(folder));
    writeFile(folder + "/file", "x");
    EXPECT_TRUE(core.canInstallWithoutElevatedPermissions(folder));
    // An existing file is refused although it can be written, since nothing can be installed
    // inside a file.
    EXPECT_FALSE(core.canInstallWithoutElevatedPermissions(folder + "/file"));
    // Missing folders can be created on the way, so the nearest folder that exists decides. Below
    // a file the same walk ends at the file, and the answer is no.
    EXPECT_TRUE(core.canInstallWithoutElevatedPermissions(folder + "/missing/deeper"));
    EXPECT_FALSE(core.canInstallWithoutElevatedPermissions(folder + "/file/below"));
    EXPECT_TRUE(core.canInstallWithoutElevatedPermissions("/nonexistent-melko-root/a/b"));  // home decides
}

// Run inside an unprivileged child (below): a folder it cannot write needs elevation.
TEST(WritabilityProbe, FoldersOfAnotherUser) {
    // The variable carries the path of the locked folder from WritabilityTest. In an ordinary run
    // it is not set and the test skips itself.
    const QByteArray locked = qgetenv("MELKO_WRITABILITY_PROBE");
    if (locked.isEmpty()) GTEST_SKIP() << "runs inside WritabilityTest only";
    MelkoInstallerCore core{
        InstallerServices{std::make_shared<FakeWorkspace>(), std::make_shared<FakePrivilegedRunner>()}};
    EXPECT_FALSE(core.canInstallWithoutElevatedPermissions(locked.toStdString()));
    EXPECT_FALSE(core.canInstallWithoutElevatedPermissions(locked.toStdString() + "/missing/deeper"));
    // The counterpart to the refusals: the same child does get a yes for its own home, so the
    // answers above are not just those of a process that can write nowhere.
    EXPECT_TRUE(core.canInstallWithoutElevatedPermissions(test::home().toStdString() + "/new"));
}

// Root may write everywhere, so the refusals are checked by a child running as nobody.
TEST(WritabilityTest, FoldersTheUserCannotWriteNeedElevation) {
    QTemporaryDir probe(QStringLiteral("/tmp/melko-writability-XXXXXX"));
    ASSERT_TRUE(probe.isValid());
    const QString locked = probe.path() + QStringLiteral("/locked");
    QDir().mkpath(locked);
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther;
    // QTemporaryDir makes its folder for the owner alone. Without this step a child running as
    // another user could not even reach the locked folder inside it.
    QFile::setPermissions(probe.path(), open);
    // As root the probe runs as nobody, for whom an open folder owned by root is
    // locked; as anyone else the folder is locked for its owner.
    QFile::setPermissions(locked, geteuid() == 0 ? open : QFile::ReadOwner | QFile::ExeOwner);
    const test::Probe run = test::runProbe(QStringLiteral("WritabilityProbe.*"), "MELKO_WRITABILITY_PROBE", locked,
                                           true, std::chrono::seconds(60));
    // A probe that could not be started is a skip, but one that started and did not end in time is
    // a failure. The ASSERT comes before passed(), so a verdict is only read from a run that
    // ended.
    if (!run.started) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_TRUE(run.ended) << "waited 60 s for the probe\n" << run.output;
    EXPECT_TRUE(run.passed()) << run.output;
}

TEST_F(ComponentsFixture, BatchUpdatesBothComponentsWithOnePromptAndVerifiesThem) {
    makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
    makeVersionedBundle(paths.systemVST3 + "/Melko.vst3", "1.0");
    // This installation has a legacy root too, so the script is written to the user library and
    // the old copy at the legacy place has to be removed.
    auto a = live("Ableton Live 12 Suite", true, true);
    writeFile(*a.userRemoteScriptsPath + "/Melko/__init__.py", script("0.1"));
    // The first flag asks for the plug-in and the second for the script. Work on both must fit
    // into the single prompt counted below.
    const DeployResult result = run(core.installAllStaleComponents(bundle, {a}, true, true));
    EXPECT_TRUE(result.success()) << (result.errors.empty() ? "" : result.errors.front());
    EXPECT_TRUE(result.vst3Updated);
    EXPECT_TRUE(result.scriptUpdated);
    EXPECT_EQ(runner->prompts, 1);
    EXPECT_EQ(core.installedVST3Version(), "1.4.0");
    // The flags in the result only say what the core believes, so the files are read back as well.
    EXPECT_EQ(readFile(a.remoteScriptInstallPath() + "/Melko/__init__.py"), script("2.0"));
    EXPECT_FALSE(fileExists(*a.userRemoteScriptsPath + "/Melko"));  // the legacy copy is gone
}

TEST_F(ComponentsFixture, BatchWithOnlyDirectWorkNeverPromptsAndReportsWhatIsMissing) {
    auto a = live("Ableton Live 12 Suite");
    // The script goes into the user library below the home folder, which can be written directly,
    // so no administrator prompt is needed.
    DeployResult direct = run(core.installAllStaleComponents(bundle, {a}, false, true));
    EXPECT_TRUE(direct.success());
    EXPECT_TRUE(direct.scriptUpdated);
    EXPECT_FALSE(direct.vst3Updated);
    EXPECT_EQ(runner->prompts, 0);

    // With neither component asked for there is nothing to do, and that counts as success.
    DeployResult nothing = run(core.installAllStaleComponents(bundle, {a}, false, false));
    EXPECT_TRUE(nothing.success());
    EXPECT_FALSE(nothing.scriptUpdated);

    // Where the components travel: the app bundle on macOS, Melko.app here.
#ifdef Q_OS_MACOS
    const std::string carrier = "app bundle";
#else
    const std::string carrier = "Melko.app";
#endif
    DeployResult none = run(core.installAllStaleComponents(bundle, {}, true, true));
    // This test never makes a carried plug-in, and the list of installations is empty. Both
    // problems are reported together, the plug-in first, instead of the batch stopping at the
    // first one.
    EXPECT_EQ(none.errors, (std::vector<std::string>{"Melko.vst3 not found in " + carrier,
                                                     "No installation target found for Remote Script"}));
    DeployResult noSource = run(core.installAllStaleComponents(paths.home + "/empty/Melko.app", {a}, false, true));
    EXPECT_EQ(noSource.errors, (std::vector<std::string>{"__init__.py not found in " + carrier}));
    // The count covers all four batches, so what is missing is noticed before the user is asked
    // for a password.
    EXPECT_EQ(runner->prompts, 0);
}

TEST_F(ComponentsFixture, CancellingTheBatchPromptKeepsTheDirectInstallation) {
    makeVersionedBundle(bundle + "/Contents/Resources/Melko.vst3", "1.4.0");
    auto a = live("Ableton Live 12 Suite");
    runner->dismissPrompt = true;
    // The script can be written directly while the plug-in needs the prompt, so a dismissed prompt
    // costs only the plug-in.
    const DeployResult result = run(core.installAllStaleComponents(bundle, {a}, true, true));
    EXPECT_FALSE(result.vst3Updated);
    EXPECT_TRUE(result.scriptUpdated);
    // In a batch the cancellation is not thrown but listed among the errors, so the caller still
    // learns that the script was updated.
    EXPECT_EQ(result.errors, (std::vector<std::string>{"Installation failed: Installation cancelled by user."}));
    EXPECT_FALSE(core.isVST3InstalledAnywhere());
}

TEST_F(ComponentsFixture, LaunchPrefersTheGivenPathThenTheIdentifierThenTheHandlerThenTheFolder) {
    // Several sources are set at once and then taken away one by one, so each launch shows which
    // of those still left comes first.
    workspace->byBundleIdentifier["com.ableton.live"] = "/by/identifier.app";
    workspace->liveSetHandler = "/by/handler.app";
    // The given path is used as it is. It does not exist on disk, and the fake only records what
    // it was asked to open.
    run(core.launchAbleton(std::optional<std::string>("/given/Ableton Live 12.app")));
    EXPECT_EQ(workspace->opened.back().first, "/given/Ableton Live 12.app");
    run(core.launchAbleton(std::optional<std::string>()));
    EXPECT_EQ(workspace->opened.back().first, "/by/identifier.app");
    workspace->byBundleIdentifier.clear();
    run(core.launchAbleton(std::optional<std::string>()));
    EXPECT_EQ(workspace->opened.back().first, "/by/handler.app");
    workspace->liveSetHandler.reset();
    // An app named Live.app lies in the applications folder here and is still not accepted. The
    // bundle made by makeLiveBundle further down is.
    makeBundle(paths.applications + "/Live.app", "");
    try {
        run(core.launchAbleton(std::optional<std::string>()));
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_STREQ(e.what(), "Installation failed: Could not find Ableton Live application");
    }
    makeLiveBundle(paths.applications, "Ableton Live 12 Suite.app");
    run(core.launchAbleton(std::optional<std::string>()));
    EXPECT_EQ(workspace->opened.back().first, paths.applications + "/Ableton Live 12 Suite.app");
    // A returned text means that the launch failed, and it ends up behind the fixed part of the
    // message.
    workspace->openOutcome = [](const std::string&) { return std::optional<std::string>("no such file"); };
    try {
        run(core.launchAbleton(std::optional<std::string>("/x.app")));
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_STREQ(e.what(), "Installation failed: Failed to launch Ableton: no such file");
    }
}

TEST_F(ComponentsFixture, RestartQuitsWaitsAndLaunchesTheChosenEdition) {
    // The restart waits on the program's clock, so a ScaledClock is put in place for this scope
    // instead of sitting out the waits in real time.
    ScopedClock clock(std::make_shared<ScaledClock>(100));
    auto a = live("Ableton Live 12 Suite");
    // The running Live is another edition in another folder than a. It is the one to be quit, but
    // a is the one to be started.
    workspace->running = {FakeWorkspace::app(5, "com.ableton.live", "Live", "/other/Ableton Live 11.app")};
    // Emptying the list is how the fake shows that Live has quit. Without it the restart would
    // keep seeing process 5.
    workspace->onTerminate = [this](qint64) { workspace->running.clear(); };
    run(core.restartAbleton(a, CancellationToken::none()));
    EXPECT_EQ(workspace->terminated, (std::vector<qint64>{5}));
    EXPECT_EQ(workspace->opened.back().first, a.path);

    workspace->running = {FakeWorkspace::app(6, "com.ableton.live", "Live", a.path)};
    // With no handler, process 6 stays in the list after the quit request. The restart then has to
    // give up with an error and not start a second Live.
    workspace->onTerminate = nullptr;  // Live refuses to quit
    try {
        run(core.restartAbleton(a, CancellationToken::none()));
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_STREQ(e.what(), "Installation failed: Could not safely quit Ableton Live. Save or close the open Live "
                               "Set, then try again.");
    }
}

// Live that goes away only `quitTakes` of program time after the quit request,
// noting when a check first found it gone and when it was started again.
class SlowQuitWorkspace : public FakeWorkspace {
public:
    Clock::Duration quitTakes{};
    std::optional<Clock::TimePoint> quitAsked;
    // Mutable because runningApplications() is const but has to note the time of the first check
    // that finds Live gone.
    mutable std::optional<Clock::TimePoint> firstSeenGone;
    std::optional<Clock::TimePoint> openedAt;

    std::vector<RunningApplication> runningApplications() const override {
        const auto now = Clock::current().now();
        // Live counts as running until quitTakes has fully passed. At exactly that moment it is
        // gone, so a duration of 0 is seen as gone by the first check after the request.
        if (!quitAsked || now < *quitAsked + quitTakes) return running;
        // Only the first sighting is kept; later checks must not move the time from which the
        // pause is measured.
        if (!firstSeenGone) firstSeenGone = now;
        return {};
    }
    bool terminate(qint64 pid) override {
        quitAsked = Clock::current().now();
        return FakeWorkspace::terminate(pid);
    }
    std::optional<std::string> openApplication(const std::string& path, const QStringList& arguments,
                                               bool activate) override {
        openedAt = Clock::current().now();
        return FakeWorkspace::openApplication(path, arguments, activate);
    }
};

// Live is started again 2 s after it is seen gone, however long it took to quit.
TEST_F(ComponentsFixture, RestartPausesTwoSecondsAfterLiveHasQuit) {
    // The differences below are compared for exact equality, which needs simulated time. On a real
    // clock, scheduling delays would add to them.
    auto clock = std::make_shared<SimulatedClock>();
    ScopedClock scoped(clock);
    using std::chrono::milliseconds;
    // Each pair holds how long Live takes to quit and when that is noticed. With 1200 ms the
    // checks at 500 and 1000 ms still find it running and the one at 1500 ms does not. 14500 ms is
    // 29 steps of 500 ms, so there nothing is added.
    const std::pair<milliseconds, milliseconds> cases[] = {
        {milliseconds(0), milliseconds(0)},        // gone at the first check
        {milliseconds(1200), milliseconds(1500)},  // found gone at the third 500 ms check
        {milliseconds(14500), milliseconds(14500)},
    };
    for (const auto& [quitTakes, seenGoneAfter] : cases) {
        // Each case gets a workspace of its own, because the noted times have to start out empty.
        auto slow = std::make_shared<SlowQuitWorkspace>();
        slow->quitTakes = quitTakes;
        MelkoInstallerCore restarting{150, liveIsReady, InstallerServices{slow, runner}};
        auto a = live("Ableton Live 12 Suite");
        slow->running = {FakeWorkspace::app(5, "com.ableton.live", "Live", a.path)};
        run(restarting.restartAbleton(a, CancellationToken::none()));
        // Ends the test before the lines below would read an empty optional.
        ASSERT_TRUE(slow->quitAsked && slow->firstSeenGone && slow->openedAt) << quitTakes.count();
        EXPECT_EQ(*slow->firstSeenGone - *slow->quitAsked, seenGoneAfter) << quitTakes.count();
        // The pause counts from the moment Live is seen gone, not from the quit request. In the
        // 1200 ms case Live is opened 1500 + 2000 = 3500 ms after the request.
        EXPECT_EQ(*slow->openedAt - *slow->firstSeenGone, std::chrono::seconds(2)) << quitTakes.count();
        EXPECT_EQ(slow->opened.back().first, a.path);
    }
}

TEST(RunCommandTest, OutputStatusTimeoutAndBadText) {
    MelkoInstallerCore core{
        InstallerServices{std::make_shared<FakeWorkspace>(), std::make_shared<FakePrivilegedRunner>()}};
    EXPECT_EQ(core.runCommand("/bin/true", {}, 10), "");
    // Only standard output is returned. The line on standard error and the exit status 1 do not
    // turn the result into a failure; no result means that the program did not start, ran too long
    // or wrote bad text.
    EXPECT_EQ(core.runCommand("/bin/sh", {"-c", "echo a; echo b; echo err >&2; exit 1"}, 10), "a\nb\n");
    EXPECT_FALSE(core.runCommand("/nonexistent/tool", {}, 10));
    // Octal 377 is the byte 0xFF, which never occurs in valid UTF-8, so the whole output is
    // refused.
    EXPECT_FALSE(core.runCommand("/bin/sh", {"-c", "printf '\\377'"}, 10));
    // One mebibyte is more than a pipe usually holds, so the output has to be read while the child
    // runs. A parent that only waited for the end would leave the child blocked on writing until
    // the limit.
    const std::string mebibyte = *core.runCommand("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a"}, 10);
    EXPECT_EQ(mebibyte.size(), 1048576u);
    // The arguments go straight to the program with no shell between, so the star is not expanded
    // and the quotes stay part of the text.
    EXPECT_EQ(core.runCommand("/bin/echo", {"Ableton Live*.app", "'q'"}, 10), "Ableton Live*.app 'q'\n");

    // A child that ignores SIGTERM still ends: SIGKILL follows one second later.
    const std::string pidFile = test::home().toStdString() + "/pid";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(core.runCommand(
        "/bin/sh", {"-c", "trap '' TERM; echo $$ > '" + pidFile + "'; while :; do sleep 0.05; done"}, 0.3));
    // The 0.3 s limit and the one second before SIGKILL make about 1.3 s, so 5 s leaves room for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const int pid = std::stoi(readFile(pidFile));
    // Signal 0 only tests whether the process exists, and an ended child that nobody has reaped
    // still does. The wait therefore also covers the cleaning up after the kill.
    EXPECT_TRUE(test::waitUntil([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace melko
