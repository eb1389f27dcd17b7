// The installer's procedure on real folders: arguments, the carried app, closing
// running copies (real child processes), the copy, the privileged script.

#include <gtest/gtest.h>

#include <filesystem>

#include <QDir>
#include <QFile>

#include "Installer/InstallError.h"
#include "Support/Clock.h"
#include "InstallerSupport.h"

namespace melko {
namespace {

using namespace test;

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
        EXPECT_STREQ(e.what(), "Could not copy Melko to the Applications folder.\nThe copy appeared to succeed but the "
                               "app is incomplete.");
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
            EXPECT_EQ(std::string(e.what()), "Could not copy Melko to the Applications folder.\n" + std::string(where) +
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

    writeExecutable(harness.pgrep, "#!/bin/sh\necho 999999\n");  // "still running" after both signals
    EXPECT_EQ(harness.environment(bundle).runPrivileged(inst.privilegedScript()),
              "Melko is still running. Quit it and try again.");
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

    // A folder the user's copy cannot reach (for root too: its parent is a file)
    // and nobody to ask for the rights: the copy error says so.
    writeFile(folder + "/plain-file", "x");
    const auto bundle = makeInstallerBundle(folder, std::string("2.0"));
    auto env = harness.environment(bundle);
    env.runPrivileged = [launcher](const std::string& script) {
        return Installer::runAsAdministrator(script, launcher, false);
    };
    const Installer blocked(
        {QStringLiteral("x"), QStringLiteral("--dest"), QString::fromStdString(folder + "/plain-file")}, env);
    try {
        blocked.install();
        FAIL() << "no error";
    } catch (const InstallError& e) {
        EXPECT_STREQ(e.what(), "Could not copy Melko to the Applications folder.\nAdministrator rights are needed, but "
                               "they could not be asked for: pkexec is not installed.");
    }
}

}  // namespace
}  // namespace melko
