// The installer's procedure on real folders: arguments, the carried app, closing
// running copies (real child processes), the copy, the privileged script.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "Installer/InstallError.h"
#include "Models/Update/AppReplacement.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/Workspace.h"
#include "Support/Clock.h"
#include "Support/TestHost.h"
#include "InstallerSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/UpdateArchives.h"
#include "fakes/ZombieProcess.h"

namespace melko {
namespace {

using namespace test;

constexpr uid_t nobodyUser = 65534;

struct InstallerFixture : ::testing::Test {
    PlatformRoot root;
    InstallerHarness harness;
    std::string folder = home().toStdString();
    std::string dest = folder + "/Dest";
    ScopedClock clock{std::make_shared<ScaledClock>(20)};

    Installer installer(const std::optional<std::string>& bundle, QStringList args = {}) {
        if (args.isEmpty())
            args = {QStringLiteral("Install Melko"), QStringLiteral("--dest"), QString::fromStdString(dest)};
        return Installer(args, harness.environment(bundle));
    }
};

TEST_F(InstallerFixture, ArgumentsAndLocations) {
    const std::string applications = PlatformPaths::current().applications;
    const auto plain = installer(std::nullopt, {QStringLiteral("x")});
    EXPECT_EQ(plain.destinationPath(), applications + "/Melko.app");
    EXPECT_TRUE(plain.launchAfterInstall());
    EXPECT_EQ(installer(std::nullopt, {"x", "--dest", "/tmp/x"}).destinationPath(), "/tmp/x/Melko.app");
    EXPECT_EQ(installer(std::nullopt, {"x", "--dest"}).destinationPath(), applications + "/Melko.app");
    const auto odd = installer(std::nullopt, {"x", "--dest", "--no-launch"});
    EXPECT_EQ(odd.destinationDir(), "--no-launch");
    EXPECT_FALSE(odd.launchAfterInstall());
    // What follows the "--" that ends the options is no option; a "--" that is the folder is.
    const auto ended = installer(std::nullopt, {"x", "--", "--dest", "/tmp/x", "--no-launch"});
    EXPECT_EQ(ended.destinationPath(), applications + "/Melko.app");
    EXPECT_TRUE(ended.launchAfterInstall());
    const auto named = installer(std::nullopt, {"x", "--dest", "--", "--no-launch", "--", "--dest", "/tmp/x"});
    EXPECT_EQ(named.destinationDir(), "--");
    EXPECT_FALSE(named.launchAfterInstall());

    const std::string volumes = PlatformPaths::current().volumes;
    EXPECT_EQ(installer(volumes + "/Melko/Install Melko.app").launchArguments(),
              (QStringList{"--eject-installer-volume", QString::fromStdString(volumes + "/Melko")}));
    EXPECT_TRUE(installer(folder + "/Install Melko.app").launchArguments().isEmpty());
    EXPECT_FALSE(installer(std::nullopt).installerVolumePath());
}

TEST_F(InstallerFixture, ErrorTexts) {
    EXPECT_STREQ(InstallError::runningMelkoProcesses({7}).what(),
                 "Could not close the running Melko process (PID 7). Quit Melko and try again.");
    EXPECT_STREQ(InstallError::runningMelkoProcesses({7, 9}).what(),
                 "Could not close the running Melko processes (PIDs 7, 9). Quit Melko and try again.");
    EXPECT_STREQ(InstallError::copyFailed("x").what(), "Could not copy Melko to the Applications folder.\nx");
    EXPECT_TRUE(std::string(InstallError::launchFailed("y").what())
                    .ends_with("\ny\nOpen Melko from your Applications folder to finish setup."));
    // A folder of the user's choice is named, never called the Applications folder.
    EXPECT_STREQ(InstallError::copyFailed("x", "/opt/apps").what(), "Could not copy Melko to /opt/apps.\nx");
    EXPECT_TRUE(std::string(InstallError::launchFailed("y", "/opt/apps").what())
                    .ends_with("\ny\nOpen Melko from /opt/apps to finish setup."));
    EXPECT_EQ(installer(std::nullopt).namedDestination(), dest);
    EXPECT_EQ(installer(std::nullopt, {"x"}).namedDestination(), std::nullopt);
    EXPECT_EQ(
        installer(std::nullopt, {"x", "--dest", QString::fromStdString(PlatformPaths::current().applications + "/")})
            .namedDestination(),
        std::nullopt);
    EXPECT_TRUE(std::string(InstallError::embeddedAppMissing().what()).starts_with("This installer is damaged"));
}

TEST_F(InstallerFixture, CopiesTheCarriedAppReplacingAnOlderOneWhole) {
    const auto bundle = makeInstallerBundle(folder, std::string("2.0"));
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "1.0"));
    writeFile(dest + "/Melko.app/Contents/Resources/stale.txt", "old");
    installer(bundle).install();
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dest + "/Melko.app/Contents/Resources/stale.txt")));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dest + "/Melko.app/Contents/MacOS/Melko")).isExecutable());
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Melko.app")});
    EXPECT_EQ(harness.privilegedRuns, 0);
}

TEST_F(InstallerFixture, AnIncompleteCarriedAppKeepsTheInstalledOne) {
    const auto bundle = makeInstallerBundle(folder, std::nullopt);
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "1.0"));
    try {
        installer(bundle).install();
        FAIL() << "no error";
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not copy Melko to " + dest + ".\nThe copy appeared to succeed but the app is incomplete.");
    }
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("1.0"), std::string::npos);
    EXPECT_THROW(installer(folder + "/nothing.app").install(), InstallError);
}

// Links travel as they are: a relative one keeps pointing into the installed app
// once the disk it came from is gone; one that points outside the carried app is
// refused before anything is replaced (and without asking for administrator rights).
TEST_F(InstallerFixture, LinksStayRelativeAndOnesLeavingTheAppAreRefused) {
    const std::string disk = folder + "/Disk";
    const auto bundle = makeInstallerBundle(disk, std::string("2.0"));
    const std::string app = bundle + "/Contents/Resources/Melko.app";
    writeFile(app + "/Contents/Resources/notes.txt", "plain");
    QFile::link(QStringLiteral("MacOS/Melko"), QString::fromStdString(app + "/Contents/rel-link"));
    installer(bundle).install();
    const std::string link = dest + "/Melko.app/Contents/rel-link";
    EXPECT_EQ(QFileInfo(QString::fromStdString(link)).symLinkTarget(),
              QString::fromStdString(dest + "/Melko.app/Contents/MacOS/Melko"));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), "MacOS/Melko");
    EXPECT_EQ(readFile(dest + "/Melko.app/Contents/Resources/notes.txt"), "plain");
    QDir(QString::fromStdString(disk)).removeRecursively();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isExecutable());

    const std::string escaping[][2] = {
        {"Contents/abs", "/etc/hostname"},
        {"Contents/up", "../.."},
    };
    for (const auto& [where, target] : escaping) {
        const auto next = makeInstallerBundle(disk, std::string("3.0"));
        const std::string carried = next + "/Contents/Resources/Melko.app";
        QFile::link(QString::fromStdString(target), QString::fromStdString(carried + "/" + where));
        try {
            installer(next).install();
            ADD_FAILURE() << "installed with " << where;
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not copy Melko to " + dest + ".\n" + std::string(where) +
                                                 " in Melko.app points outside it (" + target + ").");
        }
        EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
        QDir(QString::fromStdString(disk)).removeRecursively();
    }
    EXPECT_EQ(harness.privilegedRuns, 0);
}

TEST_F(InstallerFixture, ClosesRunningCopiesPolitelyOrByForce) {
    const auto bundle = makeInstallerBundle(folder, std::string("2.0"));
    auto start = [] {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        p->waitForStarted();
        return p;
    };
    auto polite = start();
    harness.workspace->running = {FakeWorkspace::app(polite->processId(), "app.melko", "Melko", std::nullopt)};
    harness.workspace->onTerminate = [](qint64 pid) { ::kill(static_cast<pid_t>(pid), SIGTERM); };
    installOffThread(installer(bundle));
    EXPECT_EQ(harness.workspace->terminated.size(), 1u);
    EXPECT_TRUE(harness.workspace->forceTerminated.empty());

    // One that ignores the quit request is killed after the wait.
    auto stubborn = start();
    const qint64 stubbornPid = stubborn->processId();
    harness.workspace->running = {FakeWorkspace::app(stubbornPid, std::nullopt, "Melko", std::nullopt)};
    harness.workspace->running[0].executablePath = "/opt/x/Melko";
    harness.workspace->onTerminate = nullptr;
    installOffThread(installer(bundle));
    EXPECT_EQ(harness.workspace->forceTerminated, (std::vector<qint64>{stubbornPid}));
    EXPECT_TRUE(waitUntil([&] { return stubborn->state() == QProcess::NotRunning; }));
}

// The options the program answers, whatever else is on the line up to the "--"
// that ends them; "--dest" takes the next argument as its folder whatever it
// reads, as the procedure does.
TEST_F(InstallerFixture, TheCommandLineItAnswers) {
    using Outcome = CommandLineCheck::Outcome;
    const struct {
        QStringList arguments;
        Outcome outcome;
        const char* unknown;
    } cases[] = {
        {{"x"}, Outcome::run, ""},
        {{"x", "--dest", "/tmp/x", "--no-launch"}, Outcome::run, ""},
        {{"x", "--help"}, Outcome::help, ""},
        {{"x", "--dest", "/tmp/x", "-h"}, Outcome::help, ""},
        {{"x", "--bogus", "--help"}, Outcome::help, ""},
        {{"x", "--dest", "--help"}, Outcome::run, ""},
        {{"x", "--dest", "--bogus"}, Outcome::run, ""},
        {{"x", "-platform", "offscreen", "--no-launch"}, Outcome::run, ""},
        {{"x", "--platform", "xcb", "-display", ":1", "-reverse", "-style=fusion"}, Outcome::run, ""},
        {{"x", "stray"}, Outcome::run, ""},
        {{"x", "--bogus"}, Outcome::unknownOption, "--bogus"},
        {{"x", "--no-launch", "-n", "--other"}, Outcome::unknownOption, "-n"},
        {{"x", "--no-launch=1"}, Outcome::unknownOption, "--no-launch=1"},
        {{"x", "--DEST", "/tmp/x"}, Outcome::unknownOption, "--DEST"},
        {{"x", "--no-launch", "--", "--bogus", "-h"}, Outcome::run, ""},
        {{"x", "--dest", "--", "--bogus"}, Outcome::unknownOption, "--bogus"},
        {{"x", "-x", "--", "--help"}, Outcome::unknownOption, "-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLineCheck check = checkCommandLine(c.arguments, Installer::commandLineOptions());
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.option.toStdString(), c.unknown);
    }
    const QString usage = Installer::usageText();
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: Install Melko [--dest <folder>] [--no-launch]\n")));
    EXPECT_TRUE(usage.contains(QString::fromStdString(PlatformPaths::current().applications))) << usage.toStdString();
}

// What the program refuses among arguments it would otherwise run with: "--dest"
// without a folder, and anything that is no option and no option's value.
TEST_F(InstallerFixture, TheCommandLineItRefuses) {
    const std::string none = "--dest needs a folder to install into; none was given";
    const std::string empty = "--dest needs a folder to install into; it was given an empty name";
    const auto option = [](const char* name) {
        return std::string("--dest needs a folder to install into; \"") + name + "\" is an option (write ./" + name +
               " for a folder of that name)";
    };
    const auto stray = [](const char* name) {
        return std::string("unexpected argument \"") + name + "\"; the folder to install into follows --dest";
    };
    const struct {
        QStringList arguments;
        std::optional<std::string> problem;
    } cases[] = {
        {{"x"}, std::nullopt},
        {{"x", "--dest", "/tmp/x", "--no-launch"}, std::nullopt},
        {{"x", "--dest", "./--no-launch"}, std::nullopt},
        {{"x", "--no-launch", "-platform", "offscreen", "-display", ":1", "-reverse"}, std::nullopt},
        {{"x", "--dest", "/tmp/x", "--"}, std::nullopt},
        {{"x", "--no-launch", "--dest"}, none},
        {{"x", "--dest", ""}, empty},
        {{"x", "--dest", "--no-launch"}, option("--no-launch")},
        {{"x", "--dest", "--"}, option("--")},
        {{"x", "--dest", "-platform", "offscreen"}, option("-platform")},
        {{"x", "stray"}, stray("stray")},
        {{"x", "--dest", "/tmp/x", "--no-launch", "/tmp/y"}, stray("/tmp/y")},
        {{"x", "-platform", "offscreen", ""}, stray("")},
        {{"x", "--dest", "/tmp/x", "--", "--help"}, stray("--help")},
        {{"x", "--dest", "./x", "--dest", "./y"},
         "--dest was given more than once; give the one folder to install into"},
        {{"x", "--dest", "./x", "--", "--dest"}, stray("--dest")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(Installer::commandLineProblem(c.arguments), c.problem);
    }
}

// A copy that has exited but that its parent (an MCP host, say) has not collected
// yet is gone: not counted from either source, not waited for, and no reason to
// refuse the install, in the procedure and in the administrator script alike.
TEST_F(InstallerFixture, ACopyThatHasExitedButIsNotCollectedCountsAsGone) {
    const QString program = QString::fromStdString(folder) + QStringLiteral("/Melko");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ZombieProcess zombie(program);
    ASSERT_TRUE(zombie.ok()) << "a copy of Melko that has exited and is not collected";
    const int pid = static_cast<int>(zombie.pid());
    ASSERT_EQ(::kill(pid, 0), 0) << "signal 0 still reaches it";

    writeExecutable(harness.pgrep, "#!/bin/sh\necho " + std::to_string(pid) + "\n");
    harness.workspace->running = {FakeWorkspace::app(pid, "app.melko", "Melko", std::nullopt)};
    const auto bundle = makeInstallerBundle(folder, std::string("2.0"));
    const Installer inst = installer(bundle);
    EXPECT_TRUE(inst.runningMelkoProcessIdentifiers().empty());
    EXPECT_TRUE(inst.waitForProcessesToExit({pid}, 0.0));
    installOffThread(inst);
    EXPECT_TRUE(harness.workspace->terminated.empty());
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
    EXPECT_EQ(harness.environment(bundle).runPrivileged(inst.privilegedScript()), std::nullopt);
    EXPECT_TRUE(ZombieProcess::isZombie(pid)) << "the copy stayed as it was, uncollected";
}

// The administrator script closes the copies the procedure counts: in a test run
// only those of its own session (started with its runtime folder), in an ordinary
// run every copy of its user, and never waits on one that has exited.
TEST_F(InstallerFixture, TheAdministratorScriptClosesTheCopiesTheProcedureCounts) {
    const auto bundle = makeInstallerBundle(folder, std::string("2.0"));
    QDir().mkpath(QString::fromStdString(dest));
    const QString program = QString::fromStdString(folder) + QStringLiteral("/Melko");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ZombieProcess zombie(program);
    ASSERT_TRUE(zombie.ok());
    QTemporaryDir otherRuntime;
    auto start = [&](bool ownSession) {
        auto copy = std::make_unique<QProcess>();
        if (!ownSession) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
            copy->setProcessEnvironment(env);
        }
        copy->start(program, {QStringLiteral("60")});
        EXPECT_TRUE(copy->waitForStarted()) << "a running copy of Melko";
        return copy;
    };
    const struct {
        const char* what;
        bool testRun;
        bool otherClosed;
    } cases[] = {{"a test run", true, false}, {"an ordinary run", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ours = start(true);
        auto other = start(false);
        writeExecutable(harness.pgrep, "#!/bin/sh\nprintf '%s\\n' " + std::to_string(ours->processId()) + " " +
                                           std::to_string(other->processId()) + " " + std::to_string(zombie.pid()) +
                                           "\n");
        setTestHost(c.testRun);
        if (!c.testRun) qunsetenv(testOwnProcessesOnlyVariable);
        const std::string script = installer(bundle).privilegedScript();
        setTestHost(true);
        qputenv(testOwnProcessesOnlyVariable, "1");
        EXPECT_EQ(harness.environment(bundle).runPrivileged(script), std::nullopt);
        // The script has ended: a copy it closed has exited by now (SIGTERM ends sleep).
        const auto running = [](const QProcess& copy) {
            const qint64 pid = copy.processId();
            return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 && !ZombieProcess::isZombie(pid);
        };
        EXPECT_FALSE(running(*ours)) << "this run's copy was left running";
        EXPECT_EQ(running(*other), !c.otherClosed);
        other->kill();
        other->waitForFinished();
        ours->waitForFinished();
    }
}

// Runs inside InstallerReadOnlyOldCopy, as a user the folders' permissions bind.
struct ReadOnlyOldCopyProbe : InstallerFixture {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("MELKO_INSTALLER_READ_ONLY_PROBE"))
            GTEST_SKIP() << "runs inside InstallerReadOnlyOldCopy";
    }
};

// An installed copy whose folders are read-only (as a copy from a read-only disk
// keeps them) is replaced, and nothing of it stays beside the new one.
TEST_F(ReadOnlyOldCopyProbe, ReplacesItAndLeavesNothingBehind) {
    const auto bundle = makeInstallerBundle(folder, std::string("2.0"));
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "1.0"));
    writeFile(dest + "/Melko.app/Contents/Resources/stale.txt", "old");
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
    for (const char* inside : {"/Contents/Resources", "/Contents", ""})
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(dest + "/Melko.app" + inside), readOnly));
    ASSERT_FALSE(QFile::remove(QString::fromStdString(dest + "/Melko.app/Contents/Resources/stale.txt")))
        << "the folders do not bind this user";
    EXPECT_EQ(installer(bundle).install(), std::nullopt);
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Melko.app")});
}

TEST(InstallerReadOnlyOldCopy, ReplacesItAndLeavesNothingBehind) {
    const test::Probe probe =
        test::runProbe(QStringLiteral("ReadOnlyOldCopyProbe.ReplacesItAndLeavesNothingBehind"),
                       "MELKO_INSTALLER_READ_ONLY_PROBE", QStringLiteral("1"), true, std::chrono::seconds(120));
    if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_TRUE(probe.ended) << "waited 120 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

// Runs inside InstallerReadOnlyCarriedApp, as a user the folders' permissions bind.
struct ReadOnlyCarriedAppProbe : InstallerFixture {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("MELKO_INSTALLER_READ_ONLY_PROBE"))
            GTEST_SKIP() << "runs inside InstallerReadOnlyCarriedApp";
    }
};

// A carried app whose folders are read-only (as install media keep them) installs
// as the ordinary user, no administrator asked, its folders keeping their mode but
// for the owner's write (the copy is the user's), and the next install replaces that
// copy. A copy that fails partway (a file the user cannot read, after a folder
// already made read-only) leaves the installed copy as it was and nothing beside it.
// The updater's swap then replaces the installed copy, and a removal takes it, as
// the same user: no rights asked, nothing left behind.
TEST_F(ReadOnlyCarriedAppProbe, InstallsWithoutAdministratorRights) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const std::string app = bundle + "/Contents/Resources/Melko.app";
    writeFile(app + "/Contents/Resources/Deep/notes.txt", "plain");
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const auto writable = readOnly | QFile::WriteOwner;
    const auto thisUser = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;  // not part of a mode
    setFolderModes(QString::fromStdString(folder + "/Disk"), readOnly);
    ASSERT_FALSE(QFile(QString::fromStdString(app + "/Contents/new")).open(QIODevice::WriteOnly))
        << "the folders do not bind this user";
    // Whatever the test leaves, its temporary HOME can go.
    const auto openUp = qScopeGuard([&] { setFolderModes(QString::fromStdString(folder), writable); });
    harness.privilegedAnswer = std::string("pkexec is not installed");

    for (const char* round : {"first", "over the read-only copy"}) {
        SCOPED_TRACE(round);
        EXPECT_EQ(installer(bundle).install(), std::nullopt);
        EXPECT_EQ(harness.privilegedRuns, 0);
        EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
        EXPECT_EQ(readFile(dest + "/Melko.app/Contents/Resources/Deep/notes.txt"), "plain");
        EXPECT_TRUE(QFileInfo(QString::fromStdString(dest + "/Melko.app/Contents/MacOS/Melko")).isExecutable());
        for (const char* inside : {"", "/Contents", "/Contents/Resources/Deep"})
            EXPECT_EQ(QFile::permissions(QString::fromStdString(dest + "/Melko.app" + inside)) & ~thisUser, writable)
                << inside;
        EXPECT_EQ(QFile::permissions(QString::fromStdString(dest + "/Melko.app/Contents/Resources/Deep/notes.txt")) &
                      QFile::WriteOwner,
                  QFile::WriteOwner);
        EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("Melko.app")});
    }

    // "Deep" is copied, and made read-only, before "Secret" refuses to be read.
    setFolderModes(QString::fromStdString(folder + "/Disk"), writable);
    writeFile(app + "/Contents/Resources/Secret", "mine");
    QFile::setPermissions(QString::fromStdString(app + "/Contents/Resources/Secret"), QFile::Permissions());
    writeFile(app + "/Contents/Info.plist", plist(plistEntry("CFBundleShortVersionString", "3.0")));
    setFolderModes(QString::fromStdString(folder + "/Disk"), readOnly);
    EXPECT_THROW(installer(bundle).install(), InstallError);
    EXPECT_EQ(harness.privilegedRuns, 1);
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Melko.app")});

    // An update whose bundle has read-only folders too, swapped in by the updater.
    const QString installed = QString::fromStdString(dest + "/Melko.app");
    const SigningKey key = SigningKey::generate(QString::fromStdString(folder) + QStringLiteral("/keys"));
    const QString update = QString::fromStdString(folder) + QStringLiteral("/Update/Melko.app");
    BundleSpec fresh;
    fresh.extraFiles = {{"Contents/Resources/which", "new"}};
    writeBundle(update, fresh, &key);
    setFolderModes(QString::fromStdString(folder) + QStringLiteral("/Update"), readOnly);
    auto runner = std::make_shared<FakePrivilegedRunner>();
    EXPECT_NO_THROW(run(AppReplacement::replaceApp(
        AppReplacement::Paths::make(update.toStdString(), installed.toStdString(), key.publicKeyFile.toStdString()),
        runner, {})));
    EXPECT_EQ(runner->prompts, 0) << "rights asked for the user's own copy";
    EXPECT_EQ(readFile(installed + QStringLiteral("/Contents/Resources/which")), "new");
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Melko.app")});
    EXPECT_EQ(QFile::permissions(installed + QStringLiteral("/Contents")) & ~thisUser, writable);

    EXPECT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), installed}), 0);
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
}

TEST(InstallerReadOnlyCarriedApp, InstallsWithoutAdministratorRights) {
    const test::Probe probe =
        test::runProbe(QStringLiteral("ReadOnlyCarriedAppProbe.InstallsWithoutAdministratorRights"),
                       "MELKO_INSTALLER_READ_ONLY_PROBE", QStringLiteral("1"), true, std::chrono::seconds(120));
    if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_TRUE(probe.ended) << "waited 120 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

TEST_F(InstallerFixture, ReadsPgrepLinesAndItsFailures) {
    writeExecutable(harness.pgrep, "#!/bin/sh\nprintf '12\\n\\nabc\\n 13\\n+14\\n4242424\\n99999999999\\n12\\n7\\n'\n");
    EXPECT_EQ(installer(std::nullopt).runningMelkoProcessIdentifiers(), (std::vector<int>{7, 12}));
    writeExecutable(harness.pgrep, "#!/bin/sh\necho 'pgrep: bad user' >&2\nexit 2\n");
    try {
        installer(std::nullopt).runningMelkoProcessIdentifiers();
        FAIL() << "no error";
    } catch (const InstallError& e) {
        EXPECT_STREQ(e.what(), "Could not check for running Melko processes.\npgrep: bad user");
    }
    writeExecutable(harness.pgrep, "#!/bin/sh\nexit 3\n");
    EXPECT_THROW(
        {
            try {
                installer(std::nullopt).runningMelkoProcessIdentifiers();
            } catch (const InstallError& e) {
                EXPECT_STREQ(e.what(), "Could not check for running Melko processes.\nThe process check failed.");
                throw;
            }
        },
        InstallError);
    harness.pgrep = folder + "/missing-pgrep";
    EXPECT_THROW(installer(std::nullopt).runningMelkoProcessIdentifiers(), InstallError);

    // A process check that never ends is stopped at its bound (30 s of program time).
    ScopedClock fast(std::make_shared<ScaledClock>(100.0));
    harness.pgrep = folder + "/hung-pgrep";
    writeExecutable(harness.pgrep, "#!/bin/sh\nexec sleep 600\n");
    try {
        installer(std::nullopt).runningMelkoProcessIdentifiers();
        FAIL() << "a hung process check passed";
    } catch (const InstallError& e) {
        EXPECT_STREQ(e.what(),
                     "Could not check for running Melko processes.\nThe process check did not finish in time.");
    }
}

TEST_F(InstallerFixture, PrivilegedScriptCopiesThroughQuotedPathsAndStopsWhileMelkoRuns) {
    const std::string odd = folder + "/Music's \"Apps\" $(touch pwned) \\";
    const auto bundle = makeInstallerBundle(odd, std::string("3.0"));
    const auto inst = installer(bundle, {"x", "--dest", QString::fromStdString(odd + "/Dest")});
    makeBundle(odd + "/Dest/Melko.app", plistEntry("CFBundleShortVersionString", "1.0"));
    EXPECT_FALSE(harness.environment(bundle).runPrivileged(inst.privilegedScript()));
    EXPECT_NE(readFile(odd + "/Dest/Melko.app/Contents/Info.plist").find("3.0"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));

    // A copy that is back each time it is looked for: still running after both signals.
    const std::string started = folder + "/started";
    writeExecutable(harness.pgrep, "#!/bin/sh\nsleep 30 >/dev/null 2>&1 &\necho $! >> '" + started + "'\necho $!\n");
    EXPECT_EQ(harness.environment(bundle).runPrivileged(inst.privilegedScript()),
              "Melko is still running. Quit it and try again.");
    for (const QString& pid : QString::fromStdString(readFile(started)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ::kill(static_cast<pid_t>(pid.toInt()), SIGKILL);
}

// The administrator step through the program that asks for the rights: its
// dismissed prompt, the script's own error, and no such program at all.
TEST_F(InstallerFixture, AdministratorRightsThroughTheLauncher) {
    const std::string launcher = folder + "/bin/pkexec";
    const std::string forwards = "#!/bin/sh\nexec \"$@\"\n";
    const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
        {forwards, "true", std::nullopt},
        {forwards, "echo 'cp: No space left' >&2; exit 1", "cp: No space left"},
        {"#!/bin/sh\nexit 126\n", "true", "User canceled."},
        {"", "true", "Administrator rights are needed, but they could not be asked for: pkexec is not installed."},
    };
    for (const auto& [program, script, expected] : cases) {
        QFile::remove(QString::fromStdString(launcher));
        if (!program.empty()) writeExecutable(launcher, program);
        EXPECT_EQ(Installer::runAsAdministrator(script, launcher, false), expected) << program << script;
    }
}

// Runs inside InstallerRightsOnlyWhereTheyHelp, as a user the folders' permissions bind.
struct RightsProbe : InstallerFixture {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("MELKO_INSTALLER_RIGHTS_PROBE"))
            GTEST_SKIP() << "runs inside InstallerRightsOnlyWhereTheyHelp";
    }
};

// A failed install says its cause and names the folder it was given. Rights are
// asked for (here: nobody to ask, pkexec missing) only where they would let the
// copy through: the folder, or the parent it must be made in, another user's and
// closed to this one. A file given as the folder, a folder whose parent does not
// exist (under one the user owns), the user's own read-only folder (theirs to open)
// and the kernel's process list (nobody writes there) are said as such, without a
// word of rights; the folder is made when its parent exists and is the user's.
TEST_F(RightsProbe, AskedForOnlyWhereTheyHelp) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    writeFile(folder + "/plain-file", "x");
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
    QDir().mkpath(QString::fromStdString(folder + "/closed"));
    QDir().mkpath(QString::fromStdString(folder + "/closed-parent"));
    QFile::setPermissions(QString::fromStdString(folder + "/closed"), readOnly);
    QFile::setPermissions(QString::fromStdString(folder + "/closed-parent"), readOnly);
    const auto openUp = qScopeGuard([&] {
        for (const char* name : {"/closed", "/closed-parent"})
            QFile::setPermissions(QString::fromStdString(folder + name), readOnly | QFile::WriteOwner);
    });
    const std::string launcher = folder + "/bin/pkexec";  // not there
    const std::string noRights =
        "Administrator rights are needed, but they could not be asked for: pkexec is not installed.";
    const auto ownClosed = [](const std::string& where) {
        return where + " is your own folder, but it is not writable (mode 0500): make it writable, or install into "
                       "another folder.";
    };
    const struct {
        std::string dest;
        std::string detail;
        bool rightsAsked;
    } cases[] = {
        {folder + "/plain-file", folder + "/plain-file is not a folder.", false},
        {folder + "/missing/Apps", folder + "/missing does not exist.", false},
        {folder + "/plain-file/Apps", folder + "/plain-file is not a folder.", false},
        {folder + "/closed", ownClosed(folder + "/closed"), false},
        {folder + "/closed-parent/Apps", ownClosed(folder + "/closed-parent"), false},
        {"/proc/melko-install", "/proc/melko-install could not be made: No such file or directory.", false},
        // The administrator's folders, closed to this user.
        {"/usr", noRights, true},
        {"/usr/melko-install", noRights, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        harness.privilegedRuns = 0;
        auto env = harness.environment(bundle);
        env.runPrivileged = [&](const std::string& script) {
            ++harness.privilegedRuns;
            return Installer::runAsAdministrator(script, launcher, false);
        };
        const Installer inst({QStringLiteral("x"), QStringLiteral("--dest"), QString::fromStdString(c.dest)}, env);
        try {
            inst.install();
            ADD_FAILURE() << "installed";
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not copy Melko to " + c.dest + ".\n" + c.detail);
        }
        EXPECT_EQ(harness.privilegedRuns, c.rightsAsked ? 1 : 0);
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/missing")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/melko-install")));

    // A folder to be made in one of the user's own: made, and installed into.
    EXPECT_EQ(installer(bundle, {"x", "--dest", QString::fromStdString(folder + "/Apps")}).install(), std::nullopt);
    EXPECT_NE(readFile(folder + "/Apps/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
}

TEST(InstallerRightsOnlyWhereTheyHelp, AskedForOnlyWhereTheyHelp) {
    const test::Probe probe =
        test::runProbe(QStringLiteral("RightsProbe.AskedForOnlyWhereTheyHelp"), "MELKO_INSTALLER_RIGHTS_PROBE",
                       QStringLiteral("1"), true, std::chrono::seconds(120));
    if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_TRUE(probe.ended) << "waited 120 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

// Nothing installed is writable by group or others, whatever the carried app's
// modes (a carried setwright of mode 0777, set-id besides, folders 0777, files
// 0666): not the user's own copy, not the administrator's, not the updater's swap;
// and nothing the installer copies runs as another user (no set-id bit stays). The
// owner's write and the execute bits stay as they were.
TEST_F(InstallerFixture, NothingInstalledIsWritableByOthers) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const std::string app = bundle + "/Contents/Resources/Melko.app";
    writeFile(app + "/Contents/Resources/setwright", "#!/bin/sh\n");
    writeFile(app + "/Contents/Resources/Open/notes.txt", "plain");
    writeFile(app + "/Contents/Resources/Open/tight.txt", "mine");
    const auto setMode = [](const std::string& path, mode_t mode) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    const auto openUp = [&](const std::string& tree) {
        setMode(tree + "/Contents/Resources/setwright", 06777);
        setMode(tree + "/Contents/Resources/Open/notes.txt", 0666);
        setMode(tree + "/Contents/Resources/Open/tight.txt", 0600);
        for (const char* inside : {"/Contents/Resources/Open", "/Contents/Resources", "/Contents", ""})
            setMode(tree + inside, 0777);
    };
    openUp(app);
    // Every entry's mode, links aside.
    const auto modes = [](const std::string& tree) {
        std::map<std::string, mode_t> found;
        QDirIterator it(QString::fromStdString(tree), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        struct stat entry {};
        if (::lstat(tree.c_str(), &entry) == 0) found[""] = entry.st_mode & 07777;
        while (it.hasNext()) {
            const std::string path = it.next().toStdString();
            if (::lstat(path.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode))
                found[path.substr(tree.size())] = entry.st_mode & 07777;
        }
        return found;
    };
    const auto closedToOthers = [&](const std::string& tree) {
        const auto found = modes(tree);
        for (const auto& [path, mode] : found) EXPECT_EQ(mode & (S_IWGRP | S_IWOTH), 0u) << path << " " << mode;
        EXPECT_EQ(found.at("/Contents/Resources/setwright"), 0755u);
        EXPECT_EQ(found.at("/Contents/Resources/Open/notes.txt"), 0644u);
        EXPECT_EQ(found.at("/Contents/Resources/Open/tight.txt"), 0600u);
        EXPECT_EQ(found.at("/Contents/Resources/Open"), 0755u);
        EXPECT_EQ(found.at(""), 0755u);
        // The folder the copy was made in, closed to others, is gone with it.
        EXPECT_EQ(QFileInfo(QString::fromStdString(tree))
                      .dir()
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("Melko.app")});
    };
    const Installer inst = installer(bundle);
    {
        SCOPED_TRACE("the user's copy");
        EXPECT_EQ(inst.install(), std::nullopt);
        EXPECT_EQ(harness.privilegedRuns, 0);
        closedToOthers(dest + "/Melko.app");
    }
    {
        SCOPED_TRACE("the administrator's copy");
        EXPECT_EQ(harness.environment(bundle).runPrivileged(inst.privilegedScript()), std::nullopt);
        closedToOthers(dest + "/Melko.app");
    }
    {
        SCOPED_TRACE("the updater's swap");
        const SigningKey key = SigningKey::generate(QString::fromStdString(folder) + QStringLiteral("/keys"));
        const QString update = QString::fromStdString(folder) + QStringLiteral("/Update/Melko.app");
        BundleSpec fresh;
        fresh.extraFiles = {{"Contents/Resources/setwright", "#!/bin/sh\n"},
                            {"Contents/Resources/Open/notes.txt", "plain"},
                            {"Contents/Resources/Open/tight.txt", "mine"}};
        writeBundle(update, fresh, &key);
        openUp(update.toStdString());
        // A signed update's own set-id bits are the vendor's matter: only the carried app's are checked.
        setMode(update.toStdString() + "/Contents/Resources/setwright", 0777);
        auto runner = std::make_shared<FakePrivilegedRunner>();
        EXPECT_NO_THROW(run(AppReplacement::replaceApp(
            AppReplacement::Paths::make(update.toStdString(), dest + "/Melko.app", key.publicKeyFile.toStdString()),
            runner, {})));
        EXPECT_EQ(runner->prompts, 0);
        closedToOthers(dest + "/Melko.app");
    }
}

}  // namespace
}  // namespace melko

namespace melko {
namespace {

// Runs an administrator script as the harness does, with `beforeEachStep` run by
// bash before every command of it (a DEBUG trap): another user acting in the
// folder between any two steps, or a step that fails. Its error text, or none.
std::optional<std::string> runStepByStep(const std::string& script, const std::string& beforeEachStep,
                                         const QString& path = {}) {
    QProcess bash;
    if (!path.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), path + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        bash.setProcessEnvironment(env);
    }
    const std::string traced = "melko_step() { " + beforeEachStep + "; }; trap melko_step DEBUG; " + script;
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QString::fromStdString(traced)});
    if (!bash.waitForFinished(60000)) {
        bash.kill();
        bash.waitForFinished();
        return std::string("the script did not finish within 60 s");
    }
    if (bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0) return std::nullopt;
    return QString::fromUtf8(bash.readAllStandardError()).trimmed().toStdString();
}

QStringList entriesOf(const std::string& folder) {
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// In a shared sticky folder another user may put anything under any name they can
// guess, at any moment of the administrator's copy: a folder or a link named like
// the staged copy, or a folder of their own in the application's place once the old
// copy is set aside. What ends installed is the copy the installer made, or nothing
// new at all; never what was planted.
TEST_F(InstallerFixture, WhatAnotherUserPlantsDuringTheAdministratorCopyIsNeverInstalled) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const std::string planted = folder + "/theirs";
    makeBundle(planted, plistEntry("CFBundleShortVersionString", "planted"));
    const std::string app = dest + "/Melko.app";
    const auto Q = [](const std::string& path) { return PrivilegedRunner::quote(path); };
    const struct {
        const char* what;
        std::string plant;  // run before every step, until it has planted
        bool installs;      // the copy goes in despite it
    } cases[] = {
        {"a folder named like the staged copy",
         "[ -e " + Q(app + ".melko-new") + " ] || cp -a " + Q(planted) + " " + Q(app + ".melko-new"), true},
        {"a link named like the staged copy",
         "[ -L " + Q(app + ".melko-new") + " ] || ln -s " + Q(planted) + " " + Q(app + ".melko-new"), true},
        {"a link named like the held copy",
         "[ -L " + Q(app + ".melko-hold") + " ] || ln -s " + Q(planted) + " " + Q(app + ".melko-hold"), true},
        {"a folder of theirs in the application's place, once the old copy is set aside",
         "[ -e " + Q(app) + " ] || [ -L " + Q(app) + " ] || cp -a " + Q(planted) + " " + Q(app), false},
        {"a link in the application's place, once the old copy is set aside",
         "[ -e " + Q(app) + " ] || [ -L " + Q(app) + " ] || ln -s " + Q(planted) + " " + Q(app), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(QString::fromStdString(dest)).removeRecursively();
        makeBundle(app, plistEntry("CFBundleShortVersionString", "1.0"));
        const std::optional<std::string> error = runStepByStep(installer(bundle).privilegedScript(), c.plant);
        if (c.installs) {
            EXPECT_EQ(error, std::nullopt);
            const std::string installed = readFile(app + "/Contents/Info.plist");
            EXPECT_NE(installed.find("2.0"), std::string::npos) << installed;
        } else {
            // Theirs stays theirs, in the place they took; the install fails, so
            // nothing is started from there.
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->ends_with("Could not put " + app + " in place")) << *error;
        }
        // Nothing of the copy stays behind, whatever happened.
        for (const QString& entry : entriesOf(dest))
            EXPECT_FALSE(entry.contains(QLatin1String("melko-hold-"))) << entry.toStdString();
    }
}

// A step that fails ends the script at once, with its reason, and takes away what
// it made: the held copy, a folder it made for the application; the installed copy
// stays as it was. Each step fails in turn (a program of its name that fails, first
// on the path).
TEST_F(InstallerFixture, AFailedAdministratorStepLeavesNothingBehind) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const std::string app = dest + "/Melko.app";
    const QString shims = QString::fromStdString(folder + "/shims");
    const auto failing = [&](const char* program, int call) {
        QDir().mkpath(shims);
        const std::string counter = folder + "/calls-" + program;
        QFile::remove(QString::fromStdString(counter));
        writeExecutable(shims.toStdString() + "/" + program,
                        "#!/bin/sh\nn=$(( $(cat '" + counter + "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" +
                            counter + "'\nif [ $n -eq " + std::to_string(call) +
                            " ]; then exit 1; fi\nPATH=/usr/bin:/bin exec " + program + " \"$@\"\n");
    };
    const std::string source = bundle + "/Contents/Resources/Melko.app";
    const std::string copyFailed = "Could not copy " + source + " to " + app;
    const struct {
        const char* program;
        int call;
        bool oldCopy;  // an installed copy to replace (else the folder is made too)
        std::string error;
    } steps[] = {
        {"mkdir", 1, false, dest + " could not be made"},
        {"mktemp", 1, true, copyFailed},
        {"mktemp", 1, false, copyFailed},
        {"chmod", 1, true, copyFailed},
        {"chmod", 1, false, copyFailed},
        {"mv", 1, true, "Could not move aside " + app},
        {"mv", 2, true, "Could not put " + app + " in place"},
        {"mv", 1, false, "Could not put " + app + " in place"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.program) + " failing at call " + std::to_string(step.call) +
                     (step.oldCopy ? ", replacing a copy" : ", into a folder to be made"));
        QDir(QString::fromStdString(dest)).removeRecursively();
        QDir(shims).removeRecursively();
        if (step.oldCopy) makeBundle(app, plistEntry("CFBundleShortVersionString", "1.0"));
        failing(step.program, step.call);
        EXPECT_EQ(runStepByStep(installer(bundle).privilegedScript(), "true", shims), step.error);
        if (step.oldCopy) {
            EXPECT_EQ(entriesOf(dest), QStringList{QStringLiteral("Melko.app")});
            EXPECT_NE(readFile(app + "/Contents/Info.plist").find("1.0"), std::string::npos);
        } else {
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dest))) << "the folder it made stayed";
        }
    }
    // An incomplete carried app fails its check; the same holds.
    QDir(shims).removeRecursively();
    QDir(QString::fromStdString(dest)).removeRecursively();
    QFile::remove(QString::fromStdString(source + "/Contents/Info.plist"));
    EXPECT_EQ(runStepByStep(installer(bundle).privilegedScript(), "true"), copyFailed);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dest)));
}

// The user's own copy into a folder it made: a copy that fails takes the folder away.
TEST_F(InstallerFixture, AFolderMadeForACopyThatFailsIsRemoved) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    // Something no copy can take: a socket inside the carried app.
    const std::string socketPath = bundle + "/Contents/Resources/Melko.app/Contents/Resources/socket";
    QDir().mkpath(QString::fromStdString(bundle + "/Contents/Resources/Melko.app/Contents/Resources"));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    const std::string made = folder + "/New Apps";
    try {
        installer(bundle, {"x", "--dest", QString::fromStdString(made)}).install();
        ADD_FAILURE() << "installed";
    } catch (const InstallError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Could not copy Melko to " + made + ".\n")) << e.what();
    }
    ::close(socket);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(made)));
    EXPECT_EQ(harness.privilegedRuns, 0);
}

// An entry named like an old copy set aside, but of another user's (made while
// the folder was open to others), is theirs: the install leaves it and does not
// call it the user's.
TEST_F(InstallerFixture, AnotherUsersEntryNamedLikeAnOldCopyIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "an entry of another user's needs root to make";
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    QDir().mkpath(QString::fromStdString(dest));
    const std::string theirs = dest + "/Melko.app.melko-old-0123abcd";
    makeBundle(theirs, plistEntry("CFBundleShortVersionString", "theirs"));
    ::chown(theirs.c_str(), 65534, 65534);
    const std::string ownOld = dest + "/Melko.app.melko-old-89abcdef";
    makeBundle(ownOld, plistEntry("CFBundleShortVersionString", "mine"));
    const Installer inst = installer(bundle);
    EXPECT_EQ(inst.install(), std::nullopt) << "nothing of the user's stayed behind";
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(theirs)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ownOld)));
    // The administrator's copy leaves it too.
    EXPECT_EQ(runStepByStep(inst.privilegedScript(), "true"), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(theirs)));
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
}

// Another user's entry in the application's place, left from when the folder was
// open to others: it is set aside and kept, never removed, and the install says
// so, naming where it went.
TEST_F(InstallerFixture, AnotherUsersEntryInTheApplicationsPlaceIsSetAsideKeptAndNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "an entry of another user's needs root to make";
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    QDir().mkpath(QString::fromStdString(dest));
    const std::string theirs = dest + "/Melko.app";
    makeBundle(theirs, plistEntry("CFBundleShortVersionString", "theirs"));
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::optional<std::string> note = installer(bundle).install();
    ASSERT_TRUE(note);
    static const std::regex said(
        R"(^Melko was installed\. What stood in its place was set aside, not removed: (.*/Melko\.app\.melko-old-[0-9a-f]{8}) \(another user's, uid 65534\)\.$)");
    std::smatch aside;
    ASSERT_TRUE(std::regex_match(*note, aside, said)) << *note;
    EXPECT_NE(readFile(aside[1].str() + "/Contents/Info.plist").find("theirs"), std::string::npos);
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
    EXPECT_EQ(harness.privilegedRuns, 0);
}

// The administrator's copy removes what this user's ended runs left beside the
// application (staged and set-aside copies), never another owner's entries of
// those names: not nobody's, and not root's, whose rights the script runs with.
TEST_F(InstallerFixture, TheAdministratorCopyRemovesOnlyTheActingUsersLeftovers) {
    if (::geteuid() != 0) GTEST_SKIP() << "entries of several users need root to make";
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    QDir().mkpath(QString::fromStdString(dest));
    ::chmod(dest.c_str(), 01777);
    const Installer inst = installer(bundle);
    const uid_t user = harness.environment(bundle).effectiveUserId;  // whom the script acts for
    const struct {
        const char* name;
        uid_t owner;
        bool stays;
    } entries[] = {
        {"/Melko.app.melko-new-0123abcd", user, false},      {"/Melko.app.melko-old-89abcdef", user, false},
        {"/Melko.app.melko-new-fedcba98", 0, true},          {"/Melko.app.melko-old-76543210", 0, true},
        {"/Melko.app.melko-old-0f0f0f0f", nobodyUser, true},
    };
    for (const auto& entry : entries) {
        makeBundle(dest + entry.name, plistEntry("CFBundleShortVersionString", "left"));
        ASSERT_EQ(::chown((dest + entry.name).c_str(), entry.owner, entry.owner), 0);
    }
    EXPECT_EQ(runStepByStep(inst.privilegedScript(), "true"), std::nullopt);
    for (const auto& entry : entries)
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(dest + entry.name)), entry.stays) << entry.name;
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("2.0"), std::string::npos);
}

// A folder that another user controls never takes the copy: one that is theirs,
// one others may write in (also sticky, also reached through a link), the parent
// a new one would be made in, and a folder above it where others may rename what
// lies in it. Each is named with why; nothing is made or installed there.
TEST_F(InstallerFixture, ADestinationAnotherUserControlsIsRefused) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const bool root = ::geteuid() == 0;
    const std::string shared = folder + "/shared";
    const std::string open = folder + "/open";
    const std::string theirs = folder + "/theirs";
    const auto mkdir = [](const std::string& path, mode_t mode) {
        QDir().mkpath(QString::fromStdString(path));
        ::chmod(path.c_str(), mode);
    };
    const std::string tail = ": Melko is not installed where another user controls what runs.";
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void()> place;
        std::string dest;
        std::string why;
    } cases[] = {
        {"a folder everyone writes in", false, [&] { mkdir(open, 0777); }, open,
         open + " may be written by other users (mode 0777)"},
        {"a sticky folder everyone writes in", false, [&] { mkdir(shared, 01777); }, shared,
         shared + " may be written by other users (mode 1777)"},
        {"a link in a sticky folder to a folder everyone writes in", false,
         [&] {
             mkdir(shared, 01777);
             mkdir(shared + "/evil", 0777);
             ::symlink((shared + "/evil").c_str(), (shared + "/link").c_str());
         },
         shared + "/link", shared + "/link (a link to " + shared + "/evil) may be written by other users (mode 0777)"},
        {"a folder to be made where everyone writes", false, [&] { mkdir(open, 0777); }, open + "/Apps",
         open + " may be written by other users (mode 0777)"},
        {"the user's folder inside one where everyone may rename it", false,
         [&] {
             mkdir(open, 0777);
             mkdir(open + "/mine", 0755);
         },
         open + "/mine", open + " may be written by other users (mode 0777)"},
        {"a link to another user's folder", true,
         [&] {
             mkdir(theirs, 0755);
             ::chown(theirs.c_str(), nobodyUser, nobodyUser);
             mkdir(shared, 01777);
             ::symlink(theirs.c_str(), (shared + "/link").c_str());
         },
         shared + "/link", shared + "/link (a link to " + theirs + ") belongs to another user (uid 65534)"},
        {"the user's folder inside another user's", true,
         [&] {
             mkdir(theirs + "/mine", 0755);
             ::chown(theirs.c_str(), nobodyUser, nobodyUser);
         },
         theirs + "/mine", theirs + " belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("%s needs root to make\n", c.what);
            continue;
        }
        for (const std::string& path : {shared, open, theirs}) QDir(QString::fromStdString(path)).removeRecursively();
        c.place();
        try {
            installer(bundle, {"x", "--dest", QString::fromStdString(c.dest)}).install();
            ADD_FAILURE() << "installed";
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not copy Melko to " + c.dest + ".\n" + c.why + tail);
        }
        EXPECT_EQ(harness.privilegedRuns, 0);
        for (const std::string& path : {shared, open, theirs}) {
            QDirIterator it(QString::fromStdString(path), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) EXPECT_FALSE(it.next().contains(QLatin1String("Melko.app"))) << "installed there";
        }
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(open + "/Apps")));
    }
}

// A folder that appears where the installer is about to make one (after its check,
// before its mkdir) is checked as any folder there: one others may write in, or
// another user's, is refused and named, and nothing goes into it.
TEST_F(InstallerFixture, AFolderPlantedBetweenTheCheckAndTheMkdirIsRefused) {
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const std::string apps = folder + "/Apps";
    const struct {
        const char* what;
        bool needsRoot;
        mode_t mode;
        uid_t owner;
        std::string why;
    } cases[] = {
        {"one others may write in", false, 0777, ::geteuid(), apps + " may be written by other users (mode 0777)"},
        {"another user's", true, 0755, nobodyUser, apps + " belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("%s needs root to make\n", c.what);
            continue;
        }
        QDir(QString::fromStdString(apps)).removeRecursively();
        auto env = harness.environment(bundle);
        int planted = 0;
        env.folderChecked = [&] {
            ++planted;
            ::mkdir(apps.c_str(), c.mode);
            ::chmod(apps.c_str(), c.mode);
            ::chown(apps.c_str(), c.owner, c.owner);
        };
        const Installer inst({QStringLiteral("x"), QStringLiteral("--dest"), QString::fromStdString(apps)}, env);
        try {
            inst.install();
            ADD_FAILURE() << "installed";
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Could not copy Melko to " + apps + ".\n" + c.why +
                          ", made there while the installer was checking it: Melko is not installed where another "
                          "user controls what runs.");
        }
        EXPECT_EQ(planted, 1);
        EXPECT_TRUE(entriesOf(apps).isEmpty()) << "something was put into the planted folder";
        EXPECT_EQ(harness.privilegedRuns, 0);
    }
}

// Runs inside InstallerReadOnlyDisk, in a mount namespace of its own where the
// folder it is given is a read-only disk: a shared folder on it holding another
// user's copy (where the tests run as root), and no room for a new folder.
struct ReadOnlyDiskProbe : InstallerFixture {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("MELKO_INSTALLER_READ_ONLY_DISK"))
            GTEST_SKIP() << "runs inside InstallerReadOnlyDisk";
    }
};

// Nothing can be made on a read-only disk, with rights or without: the install
// fails naming the disk's folder as read-only, and no rights are asked for.
TEST_F(ReadOnlyDiskProbe, NamesTheDiskAndAsksNoRights) {
    const std::string disk = qEnvironmentVariable("MELKO_INSTALLER_READ_ONLY_DISK").toStdString();
    const auto bundle = makeInstallerBundle(folder + "/Disk", std::string("2.0"));
    const struct {
        std::string dest;
        std::string detail;
    } cases[] = {
        {disk + "/Apps", disk + "/Apps is on a read-only disk."},
        {disk + "/New", disk + " is on a read-only disk."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        harness.privilegedRuns = 0;
        try {
            installer(bundle, {"x", "--dest", QString::fromStdString(c.dest)}).install();
            ADD_FAILURE() << "installed";
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not copy Melko to " + c.dest + ".\n" + c.detail);
        }
        EXPECT_EQ(harness.privilegedRuns, 0);
    }
}

TEST(InstallerReadOnlyDisk, NamesTheDiskAndAsksNoRights) {
    QTemporaryDir disk;
    // Root makes its mount namespace as it is; anyone else as the root of a user namespace.
    const QStringList options =
        ::geteuid() == 0
            ? QStringList{QStringLiteral("--mount")}
            : QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")};
    const QString setup =
        QStringLiteral("set -e\n"
                       "mount -t tmpfs melko-read-only \"$1\"\n"
                       "mkdir -m 1777 \"$1/Apps\"\n"
                       "mkdir -p \"$1/Apps/Melko.app/Contents\"\n"
                       "echo '<plist><dict></dict></plist>' > \"$1/Apps/Melko.app/Contents/Info.plist\"\n"
                       "chown -R 65534:65534 \"$1/Apps/Melko.app\" 2>/dev/null || true\n"
                       "mount -o remount,ro \"$1\"\n");
    const test::Probe probe = test::runProbeInNamespaces(
        QStringLiteral("ReadOnlyDiskProbe.NamesTheDiskAndAsksNoRights"), "MELKO_INSTALLER_READ_ONLY_DISK", disk.path(),
        options, setup, {disk.path()}, std::chrono::seconds(120));
    if (!probe.started) GTEST_SKIP() << "this machine makes no namespaces for this user: " << probe.output;
    ASSERT_TRUE(probe.ended) << "waited 120 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

}  // namespace
}  // namespace melko
