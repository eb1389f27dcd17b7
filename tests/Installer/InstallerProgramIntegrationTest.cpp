// The built "Install Melko" run as a child from a copied bundle.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Installer/HeadlessInstall.h"
#include "Platform/Install/InstallerFiles.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A running copy of Melko (sleep under Melko's name), started outside the platform
// root; a copy started in another session (another runtime folder) is another
// test's, which this test's installer leaves alone.
struct RunningMelko {
    QTemporaryDir folder;
    QProcess process;

    explicit RunningMelko(bool ownSession = true) {
        const QString executable = folder.path() + QStringLiteral("/Melko");
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), executable));
        if (!ownSession) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
            process.setProcessEnvironment(env);
        }
        process.start(executable, {QStringLiteral("120")});
        EXPECT_TRUE(process.waitForStarted()) << "a running copy of Melko";
    }
    ~RunningMelko() {
        process.kill();
        process.waitForFinished();
    }
    bool running() const { return process.state() == QProcess::Running; }
};

struct ProgramFixture : ::testing::Test {
    PlatformRoot root;  // moves the folders only: the process list and pgrep stay the machine's
    std::string folder = home().toStdString();
    std::string copy = folder + "/Disk/Install Melko.app";
    std::string dest = folder + "/Dest";

    void SetUp() override {
        QDir().mkpath(QString::fromStdString(folder + "/Disk"));
        QString error;
        ASSERT_TRUE(
            installer::copyTree(binary(QStringLiteral("Install Melko.app")), QString::fromStdString(copy), &error))
            << error.toStdString();
    }

    int runInstaller(const QStringList& arguments, QString* output = nullptr) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"), arguments);
        EXPECT_TRUE(child.waitForFinished(60000));
        if (output) *output = QString::fromUtf8(child.readAll());
        return child.exitCode();
    }
};

TEST_F(ProgramFixture, InstallsFromACopiedBundleAndReplacesAnOlderCopyOnlyWhenComplete) {
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "old"));
    QString output;
    EXPECT_EQ(
        runInstaller({QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")}, &output),
        0)
        << output.toStdString();
    EXPECT_EQ(readFile(dest + "/Melko.app/Contents/Info.plist").find("<string>old</string>"), std::string::npos);
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("app.melko"), std::string::npos);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dest + "/Melko.app/Contents/MacOS/Melko")).isExecutable());

    // A carried app without its Info.plist: the installed copy stays as it is.
    QFile::remove(QString::fromStdString(copy + "/Contents/Resources/Melko.app/Contents/Info.plist"));
    const std::string before = readFile(dest + "/Melko.app/Contents/Info.plist");
    RunningMelko running;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    QByteArray said;
    QObject::connect(&child, &QProcess::readyReadStandardError, [&] { said += child.readAllStandardError(); });
    child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                {QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")});
    // The installer looks for running copies, then refuses the incomplete app and
    // shows its alert, which waits for "Quit" (nobody presses it here).
    EXPECT_TRUE(test::waitUntil([&] { return said.contains("Installation failed:"); }, 60s))
        << "waited for the installer's failure: " << said.toStdString();
    EXPECT_TRUE(said.contains("The copy appeared to succeed but the app is incomplete.")) << said.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !running.running(); }, 10s)) << "the installer never closed the running copy";
    EXPECT_EQ(child.state(), QProcess::Running) << "the installer ended instead of showing its alert";
    child.kill();
    child.waitForFinished();
    EXPECT_EQ(readFile(dest + "/Melko.app/Contents/Info.plist"), before);
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Melko.app")});
}

// With MELKO_PLATFORM_ROOT set, the process check still reads the machine's own
// process list with its own pgrep: the running copy is found and closed before
// the copy, and another session's copy is left running.
TEST_F(ProgramFixture, WithAPlatformRootTheProcessCheckFindsACopyRunningOutsideIt) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("MELKO_PLATFORM_ROOT"));
    RunningMelko ours;
    RunningMelko another(false);
    ASSERT_TRUE(ours.running() && another.running());
    // Without a display: the headless run, whose result is on its standard streams.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    child.setProcessEnvironment(env);
    child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                {QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the program to end";
    const std::string errors = child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("Could not check for running Melko processes"), std::string::npos) << errors;
    EXPECT_EQ(child.readAllStandardOutput().toStdString(), "Installed to " + dest + "/Melko.app (launch skipped).\n");
    EXPECT_TRUE(waitUntil([&] { return !ours.running(); }, 10s)) << "the installer to close the running copy";
    EXPECT_EQ(ours.process.exitStatus(), QProcess::CrashExit) << "ended by a signal";
    EXPECT_TRUE(another.running()) << "another session's copy was closed";
}

TEST_F(ProgramFixture, DestLastAndDestFollowedByAFlag) {
    // "--dest --no-launch": the folder is named "--no-launch" (relative to the working folder) and launching is off.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QString::fromStdString(folder));
    child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                {QStringLiteral("--dest"), QStringLiteral("--no-launch")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/--no-launch/Melko.app/Contents/Info.plist")));
}

// The staged copies beside the destination, by the name a run gives them.
QStringList stagedCopies(const std::string& folder) {
    static const QRegularExpression staged(QStringLiteral("^Melko\\.app\\.melko-new-[0-9a-f]{8}$"));
    QStringList found;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (staged.match(name).hasMatch()) found << name;
    return found;
}

// An install killed (SIGKILL) during its copy: the installed copy stays as it
// was, and the next run leaves nothing of the killed one behind. The copy is
// held at a named pipe in the carried app until the kill, so the kill lands
// inside it whatever the machine's speed; a folder of another owner that merely
// looks like a staged copy stays.
TEST_F(ProgramFixture, AnInstallKilledDuringItsCopyLeavesNothingAfterTheNextRun) {
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "old"));
    writeFile(dest + "/Melko.app.melko-new-backup/mine", "keep");
    const std::string pipe = copy + "/Contents/Resources/Melko.app/Contents/zz-held";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    QProcess killed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    killed.setProcessEnvironment(env);
    killed.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                 {QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")});
    ASSERT_TRUE(waitUntil([&] { return !stagedCopies(dest).isEmpty(); }, 60s)) << "the copy to start";
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    EXPECT_EQ(stagedCopies(dest).size(), 1);
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("<string>old</string>"), std::string::npos);

    ASSERT_TRUE(QFile::remove(QString::fromStdString(pipe)));
    QString output;
    ASSERT_EQ(
        runInstaller({QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")}, &output),
        0)
        << output.toStdString();
    EXPECT_EQ(QDir(QString::fromStdString(dest))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)
                  .join(QStringLiteral(", "))
                  .toStdString(),
              "Melko.app, Melko.app.melko-new-backup");
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("app.melko"), std::string::npos);
    EXPECT_EQ(readFile(dest + "/Melko.app.melko-new-backup/mine"), "keep");
}

// Without a display: a window-bound run says what it needs and ends with status
// 1, installing nothing; with --no-launch nothing needs a window and the install
// runs without one. A platform Qt has no plugin for is named as such.
TEST_F(ProgramFixture, WithoutADisplayItSaysWhatItNeedsOrInstallsWithoutAWindow) {
    int unusedDisplay = 4242;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unusedDisplay))) ++unusedDisplay;
    struct Case {
        const char* what;
        QString display;   // empty: none
        QString platform;  // empty: none asked for
        bool noLaunch;
        int status;
        std::string errors;  // standard error starts with it
    };
    const Case cases[] = {
        {"no display", {}, {}, false, 1, std::string(HeadlessInstall::needsDisplayMessage) + "\n"},
        {"no display, no launch", {}, {}, true, 0, ""},
        {"X11 asked for, no display, no launch", {}, QStringLiteral("xcb"), true, 0, ""},
        {"a display nobody serves, no launch", QStringLiteral(":%1").arg(unusedDisplay), {}, true, 0, ""},
        {"an unknown platform",
         {},
         QStringLiteral("bogus"),
         false,
         1,
         "Install Melko cannot start: Qt has no platform plugin named \"bogus\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(QString::fromStdString(dest)).removeRecursively();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (!c.display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), c.display);
        if (!c.platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        QStringList arguments{QStringLiteral("--dest"), QString::fromStdString(dest)};
        if (c.noLaunch) arguments << QStringLiteral("--no-launch");
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"), arguments);
        ASSERT_TRUE(child.waitForFinished(60000)) << "the program to end";
        const std::string errors = child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), c.status) << errors;
        const bool installed = QFileInfo::exists(QString::fromStdString(dest + "/Melko.app/Contents/Info.plist"));
        if (c.status == 0) {
            EXPECT_TRUE(installed);
            EXPECT_EQ(child.readAllStandardOutput().toStdString(),
                      "Installed to " + dest + "/Melko.app (launch skipped).\n");
        } else {
            EXPECT_FALSE(installed);
            EXPECT_TRUE(errors.starts_with(c.errors)) << errors;
        }
    }
}

}  // namespace
}  // namespace melko
