// The built "Install Melko" run as a child from a copied bundle.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Installer/HeadlessInstall.h"
#include "Installer/Installer.h"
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

// What follows the "--" that ends the options is read as no option, by the program
// or by Qt: the program takes no operands, so it is refused as one, nothing
// installed; a "--" with nothing after it changes nothing.
TEST_F(ProgramFixture, OptionsEndAtDoubleDash) {
    QString output;
    EXPECT_EQ(runInstaller({QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch"),
                            QStringLiteral("--"), QStringLiteral("--help"), QStringLiteral("-x"),
                            QStringLiteral("-platform"), QStringLiteral("bogus")},
                           &output),
              2)
        << output.toStdString();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Install Melko: unexpected argument \"--help\"")))
        << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dest)));
    EXPECT_EQ(runInstaller({QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch"),
                            QStringLiteral("--")},
                           &output),
              0)
        << output.toStdString();
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("app.melko"), std::string::npos);
}

// A failed install says its cause and names the folder it was given: a file given
// as the folder, a folder whose parent does not exist in one the user owns. Rights
// would change neither, and neither message speaks of them.
TEST_F(ProgramFixture, AFailedInstallSaysItsCauseWithoutAWordOfRights) {
    writeFile(folder + "/plain-file", "x");
    const struct {
        std::string dest;
        std::string cause;
    } cases[] = {
        {folder + "/plain-file", folder + "/plain-file is not a folder."},
        {folder + "/missing/Apps", folder + "/missing does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        child.setProcessEnvironment(env);
        child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                    {QStringLiteral("--dest"), QString::fromStdString(c.dest), QStringLiteral("--no-launch")});
        ASSERT_TRUE(child.waitForFinished(60000)) << "waited 60 s for the program to end";
        EXPECT_EQ(child.exitCode(), 1);
        EXPECT_EQ(child.readAllStandardError().toStdString(),
                  "Could not copy Melko to " + c.dest + ".\n" + c.cause + "\n");
        EXPECT_EQ(child.readAllStandardOutput().toStdString(), "");
    }
    EXPECT_EQ(readFile(folder + "/plain-file"), "x");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/missing")));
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

// Asked for help, or given an option it does not know, "--dest" without a folder
// (none, an empty name, an option in its place) or twice, or an argument it takes no such
// thing as, the program says how to use it and ends, with a display to show a
// window on and a copy of Melko running: the copy keeps running and nothing is
// installed, not in the working folder either.
TEST_F(ProgramFixture, HelpAndAnUnknownOptionAnswerAndTouchNothing) {
    RunningMelko running;
    ASSERT_TRUE(running.running());
    const std::string usage = Installer::usageText().toStdString();
    const std::string emptyDest =
        "Install Melko: --dest needs a folder to install into; it was given an empty name\n\n";
    const std::string noDest = "Install Melko: --dest needs a folder to install into; none was given\n\n";
    const std::string optionDest = "Install Melko: --dest needs a folder to install into; \"--no-launch\" is an option "
                                   "(write ./--no-launch for a folder of that name)\n\n";
    const std::string stray = "Install Melko: unexpected argument \"stray\"; the folder to install into follows "
                              "--dest\n\n";
    const struct {
        QStringList arguments;
        int status;
        std::string output;
        std::string errors;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, usage, ""},
        {{QStringLiteral("-h")}, 0, usage, ""},
        {{QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--help")}, 0, usage, ""},
        {{QStringLiteral("--bogus")}, 2, "", "Install Melko: unknown option \"--bogus\"\n\n" + usage},
        {{QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch"), QStringLiteral("-x")},
         2,
         "",
         "Install Melko: unknown option \"-x\"\n\n" + usage},
        // An empty name is no folder: it would aim at the file system's root.
        {{QStringLiteral("--dest"), QString(), QStringLiteral("--no-launch")}, 2, "", emptyDest + usage},
        {{QStringLiteral("--dest"), QString()}, 2, "", emptyDest + usage},
        {{QStringLiteral("--no-launch"), QStringLiteral("--dest")}, 2, "", noDest + usage},
        {{QStringLiteral("--dest"), QStringLiteral("--no-launch")}, 2, "", optionDest + usage},
        {{QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch"),
          QStringLiteral("stray")},
         2,
         "",
         stray + usage},
        {{QStringLiteral("stray")}, 2, "", stray + usage},
        // Two folders: neither is dropped without a word.
        {{QStringLiteral("--dest"), QStringLiteral("./x"), QStringLiteral("--dest"), QStringLiteral("./y")},
         2,
         "",
         "Install Melko: --dest was given more than once; give the one folder to install into\n\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QString::fromStdString(folder));
        child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"), c.arguments);
        ASSERT_TRUE(child.waitForFinished(60000)) << "waited 60 s for the program to end; it runs on";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), c.status);
        EXPECT_EQ(child.readAllStandardOutput().toStdString(), c.output);
        EXPECT_EQ(child.readAllStandardError().toStdString(), c.errors);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dest)));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Melko.app")));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/--no-launch")));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/Melko.app")));
        EXPECT_TRUE(running.running()) << "the running copy was closed";
    }
}

// A shell script run with unshare inside namespaces of its own: a process table
// of its own always (whatever an installer there finds and closes is the script's
// own, never a copy of Melko that anyone else runs on this machine), and what
// `options` add. Its arguments are $1, $2, ...
struct Contained {
    bool available = false;  // the machine lets this user make the namespaces
    std::string refusal;     // unshare's words when it does not
    bool ended = false;
    int status = -1;
    std::string output;
    std::string errors;
};

Contained runContained(QStringList options, const QString& script, const QStringList& arguments,
                       const QProcessEnvironment& environment) {
    options << QStringLiteral("--pid") << QStringLiteral("--fork") << QStringLiteral("--mount-proc")
            << QStringLiteral("--kill-child");
    Contained run;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"), options + QStringList{QStringLiteral("/bin/true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        run.refusal = probe.errorString().toStdString() + ": " + probe.readAll().toStdString();
        return run;
    }
    run.available = true;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("unshare"),
                options + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh")} +
                    arguments);
    run.ended = child.waitForFinished(120000);
    if (!run.ended) {
        child.kill();
        child.waitForFinished();
    }
    run.status = child.exitCode();
    run.output = child.readAllStandardOutput().toStdString();
    run.errors = child.readAllStandardError().toStdString();
    return run;
}

// An ordinary run (the test-run switch removed, or set to a value that reads as
// off) closes every copy of its user, also one started in another session, and a
// copy that has exited but that its parent never collects does not hold it up; a
// test run's switch keeps it to the copies of its own session. Run where the
// process table is the script's own.
TEST_F(ProgramFixture, AnOrdinaryRunClosesEveryCopyOfItsUser) {
    const QString melko = QString::fromStdString(folder) + QStringLiteral("/Melko");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), melko));
    QTemporaryDir otherSession;
    // $1 the copy of Melko (sleep under its name), $2 the installer, $3 the folder
    // to install into, $4 another session's runtime folder, $5 "unset" or "set", $6
    // the switch's value.
    const QString script = QStringLiteral(R"(
XDG_RUNTIME_DIR="$4" "$1" 120 & copy=$!
/bin/sh -c '"$0" 0 & exec sleep 120' "$1" &
i=0
until grep -qs '^[0-9]* (Melko) Z' /proc/[0-9]*/stat; do
  i=$((i + 1)); if [ "$i" -gt 300 ]; then echo "no uncollected copy within 30 s"; exit 3; fi; sleep 0.1
done
if [ "$5" = unset ]; then unset MELKO_TEST_OWN_PROCESSES_ONLY; else MELKO_TEST_OWN_PROCESSES_ONLY="$6"; export MELKO_TEST_OWN_PROCESSES_ONLY; fi
"$2" --dest "$3" --no-launch
echo "installer: $?"
if [ -e "/proc/$copy" ] && ! grep -qs '^State:[[:space:]]*Z' "/proc/$copy/status"; then echo "copy: running"; else echo "copy: closed"; fi
)");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    const struct {
        const char* mode;
        const char* value;
        bool closed;
    } cases[] = {
        {"unset", "", true}, {"set", "0", true},  {"set", "false", true},
        {"set", "", true},   {"set", "1", false}, {"set", "yes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("switch ") + c.mode + " \"" + c.value + "\"");
        QDir(QString::fromStdString(dest)).removeRecursively();
        const Contained run = runContained(
            {QStringLiteral("--user"), QStringLiteral("--map-current-user")}, script,
            {melko, QString::fromStdString(copy + "/Contents/MacOS/Install Melko"), QString::fromStdString(dest),
             otherSession.path(), QLatin1String(c.mode), QLatin1String(c.value)},
            env);
        if (!run.available) GTEST_SKIP() << "this machine makes no namespaces for this user: " << run.refusal;
        ASSERT_TRUE(run.ended) << "waited 120 s for the contained run";
        EXPECT_EQ(run.output, "Installed to " + dest + "/Melko.app (launch skipped).\ninstaller: 0\ncopy: " +
                                  (c.closed ? "closed" : "running") + "\n")
            << run.errors;
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dest + "/Melko.app/Contents/Info.plist")));
    }
}

// The old copy that the swap sets aside and that cannot be removed (a folder in it
// is in use) is named, the install succeeding all the same, in the headless run
// and in the window; every later run tries again, and once it can be removed,
// nothing stays. Run as the owner of a namespace of its own, where it may mount.
TEST_F(ProgramFixture, AnOldCopyThatCannotBeRemovedIsNamedAndTriedAgain) {
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "old"));
    QDir().mkpath(QString::fromStdString(dest + "/Melko.app/Contents/in-use"));
    // $1 the installer, $2 the folder to install into, $3 a folder for its words.
    const QString script = QStringLiteral(R"(
mount -t tmpfs melko-in-use "$2/Melko.app/Contents/in-use" || exit 3
"$1" --dest "$2" --no-launch 2>"$3/first"; echo "first: $?"
"$1" --dest "$2" --no-launch 2>"$3/second"; echo "second: $?"
QT_QPA_PLATFORM=offscreen "$1" --dest "$2" --no-launch 2>"$3/window" & window=$!
i=0
until grep -qs 'could not be removed' "$3/window"; do
  i=$((i + 1)); if [ "$i" -gt 600 ]; then echo "window: no note within 60 s"; break; fi; sleep 0.1
done
if kill -0 "$window" 2>/dev/null; then echo "window: waits for the note to be read"; kill "$window"; fi
wait "$window"
umount "$2"/Melko.app.melko-old-*/Contents/in-use || exit 4
"$1" --dest "$2" --no-launch 2>"$3/third"; echo "third: $?"
)");
    const QString words = QString::fromStdString(folder) + QStringLiteral("/words");
    QDir().mkpath(words);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    const Contained run = runContained(
        {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")}, script,
        {QString::fromStdString(copy + "/Contents/MacOS/Install Melko"), QString::fromStdString(dest), words}, env);
    if (!run.available) GTEST_SKIP() << "this machine makes no namespaces for this user: " << run.refusal;
    ASSERT_TRUE(run.ended) << "waited 120 s for the contained run";
    const std::string installed = "Installed to " + dest + "/Melko.app (launch skipped).\n";
    EXPECT_EQ(run.output, installed + "first: 0\n" + installed + "second: 0\nwindow: waits for the note to be read\n" +
                              installed + "third: 0\n")
        << run.errors;

    static const QRegularExpression leftover(
        QStringLiteral("^Melko was installed, but its previous copy could not be removed: (.*/Melko\\.app\\.melko-old-"
                       "[0-9a-f]{8}) \\(Device or resource busy\\)\\. The next install tries again; you can also "
                       "delete it yourself\\.\n$"));
    const QString first = QString::fromStdString(readFile(words.toStdString() + "/first"));
    const QRegularExpressionMatch named = leftover.match(first);
    ASSERT_TRUE(named.hasMatch()) << first.toStdString();
    EXPECT_EQ(named.captured(1).toStdString().rfind(dest + "/", 0), 0u);
    // The next run names the same copy again, and nothing else.
    EXPECT_EQ(readFile(words.toStdString() + "/second"), first.toStdString());
    EXPECT_TRUE(readFile(words.toStdString() + "/window").find(named.captured(1).toStdString()) != std::string::npos);
    EXPECT_EQ(readFile(words.toStdString() + "/third"), "");
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Melko.app")});
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("app.melko"), std::string::npos);
}

}  // namespace
}  // namespace melko
