// The installer window offscreen: its texts in each state, the alert, and the
// installer-<state> pictures for the screens gallery.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include "Installer/InstallerWindow.h"
#include "Support/Clock.h"
#include "InstallerSupport.h"
#include "common/MacOSWords.h"

namespace melko {
namespace {

using namespace test;

// Takes an installer window through whole installs and checks the texts, the alert and the ending
// a user would meet, saving a picture of several states on the way. The fixture builds the window
// over the harness's environment, and its tests then call runInstall and wait up to 30 seconds for
// a visible change before they read any text. What the installer launches is read back from the
// harness's workspace, which also supplies the launch failures. The case of an old copy in use
// needs a real mount, so a plain test starts it again as a probe in namespaces of its own,
// switched on by an environment variable.
void savePicture(QWidget& widget, const char* state) {
    const QString folder = test::binary(QStringLiteral("../screens"));
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/installer-%1.png").arg(QLatin1String(state))));
}

// The words only macOS has among what the window shows: its title, its labels and
// the alert over it. Off macOS there are none.
QStringList macOSWordsShown(const InstallerWindow& window) {
#ifdef Q_OS_MACOS
    (void)window;
    // An empty list makes the comparisons with QStringList() hold on macOS, where these words
    // belong.
    return {};
#else
    QStringList texts{window.windowTitle()};
    for (const QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
    // The alert exists only in some states, so its texts join the check only when there is one.
    if (const QMessageBox* alert = window.alert()) texts << alert->text() << alert->informativeText();
    return macOSOnlyWordsIn(texts);
#endif
}

// Members are initialised in the order they are declared: root is in place before home() is asked,
// and dest is built from the finished folder.
struct WindowFixture : ::testing::Test {
    PlatformRoot root;
    InstallerHarness harness;
    std::string folder = home().toStdString();
    std::string dest = folder + "/Applications";

    // Shows the window without starting the install, so a test can check the copying state and
    // connect its signals before it calls runInstall. The arguments are built from dest at the
    // time of the call, so a test that wants another destination must change dest first.
    std::unique_ptr<InstallerWindow> window(const std::optional<std::string>& bundle, bool launch) {
        QStringList args{QStringLiteral("Install Melko"), QStringLiteral("--dest"), QString::fromStdString(dest)};
        if (!launch) args << QStringLiteral("--no-launch");
        auto w = std::make_unique<InstallerWindow>(Installer(args, harness.environment(bundle)));
        w->show();
        return w;
    }
};

TEST_F(WindowFixture, ShowsCopyingThenTheSkippedLaunchAndEndsByItself) {
    auto w = window(makeInstallerBundle(folder, std::string("2.0")), false);
    EXPECT_EQ(w->size(), QSize(460, 220));
    EXPECT_EQ(w->windowTitle(), "Install Melko");
    EXPECT_EQ(w->statusText(), QString::fromUtf8("Copying Melko to your Applications folder\u2026"));
    EXPECT_TRUE(w->progressRunning());
    EXPECT_EQ(macOSWordsShown(*w), QStringList());
    savePicture(*w, "copying");
    bool finished = false;
    // Connected before runInstall, so the signal cannot be missed however quickly the install
    // ends.
    QObject::connect(w.get(), &InstallerWindow::finished, [&] { finished = true; });
    w->runInstall();
    ASSERT_TRUE(waitUntil([&] { return !w->progressRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(w->statusText().toStdString(), "Installed to " + dest + "/Melko.app (launch skipped).");
    EXPECT_EQ(macOSWordsShown(*w), QStringList());
    savePicture(*w, "installed");
    // The end is waited for separately, because the progress stops before the test can count on
    // the signal having come.
    EXPECT_TRUE(waitUntil([&] { return finished; }));
    // With --no-launch nothing may reach the workspace.
    EXPECT_TRUE(harness.workspace->opened.empty());
}

// The installed application is started with the disk to eject whenever the
// installer runs from one; the window promises the eject only where it will happen.
TEST_F(WindowFixture, LaunchesTheInstalledAppAndPromisesOnlyAnEjectThatWillHappen) {
    const std::string volumes = PlatformPaths::current().volumes;
    // The arguments depend only on where the installer runs from, the status also on whether the
    // disk can be ejected. The second row shows the difference: the same --eject-installer-volume
    // argument as the first, but no promise in the text.
    const struct {
        const char* what;
        std::string from;
        bool ejectable;
        QStringList arguments;
        QString status;
    } cases[] = {
        {"from a disk",
         volumes + "/Melko",
         true,
         {"--eject-installer-volume", QString::fromStdString(volumes + "/Melko")},
         QString::fromUtf8("Launching Melko\u2026 It will eject this installer disk for you.")},
        {"from a disk nothing here can eject",
         volumes + "/Melko",
         false,
         {"--eject-installer-volume", QString::fromStdString(volumes + "/Melko")},
         QString::fromUtf8("Launching Melko\u2026")},
        {"from a folder", folder + "/Downloads", true, {}, QString::fromUtf8("Launching Melko\u2026")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness.ejectable = c.ejectable;
        // The harness serves all the rows. An entry left from the row before would end the wait
        // below at once, and opened[0] would describe the wrong launch.
        harness.workspace->opened.clear();
        auto w = window(makeInstallerBundle(c.from, std::string("2.0")), true);
        w->runInstall();
        ASSERT_TRUE(waitUntil([&] { return !harness.workspace->opened.empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(w->statusText(), c.status);
        EXPECT_EQ(macOSWordsShown(*w), QStringList());
        EXPECT_EQ(harness.workspace->opened[0].first, dest + "/Melko.app");
        EXPECT_EQ(harness.workspace->opened[0].second, c.arguments);
        // Only the first row is both ejectable and started with arguments, so one picture is saved
        // and no later row overwrites it.
        if (c.ejectable && !c.arguments.isEmpty()) savePicture(*w, "launching");
    }
}

TEST_F(WindowFixture, AFailureShowsTheProblemTwiceAndQuitEnds) {
    // The path is handed over without makeInstallerBundle, so the test itself puts no bundle
    // there.
    auto w = window(folder + "/Broken Install Melko.app", true);
    bool finished = false;
    QObject::connect(w.get(), &InstallerWindow::finished, [&] { finished = true; });
    w->runInstall();
    ASSERT_TRUE(waitUntil([&] { return w->alert() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("This installer is damaged")));
    EXPECT_FALSE(w->progressRunning());
    QMessageBox* alert = w->alert();
    EXPECT_EQ(alert->text(), "Installation Problem");
    EXPECT_EQ(alert->informativeText(), w->statusText());
    // An assertion that stops the test, since buttons()[0] is read next and must exist.
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "Quit");
    EXPECT_EQ(macOSWordsShown(*w), QStringList());
    savePicture(*w, "problem");
    savePicture(*alert, "problem-alert");
    alert->buttons()[0]->click();
    EXPECT_TRUE(waitUntil([&] { return finished; }));
}

TEST_F(WindowFixture, AFailedLaunchIsReportedAfterTheCopy) {
    // The returned string is the reason for the failed launch, and it comes back word for word as
    // the second line of the status.
    harness.workspace->openOutcome = [](const std::string&) { return std::optional<std::string>("Permission denied"); };
    auto w = window(makeInstallerBundle(folder, std::string("2.0")), true);
    w->runInstall();
    ASSERT_TRUE(waitUntil([&] { return w->alert() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(w->statusText(), QStringLiteral("Melko was installed, but could not be launched automatically.\n"
                                              "Permission denied\nOpen Melko from your Applications folder to finish "
                                              "setup."));
    EXPECT_EQ(macOSWordsShown(*w), QStringList());
    // A failed launch does not undo the copy: the installed bundle is still in place.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dest + "/Melko.app/Contents/Info.plist")));
    savePicture(*w, "launch-failed");
}

// A folder of the user's choice is named where the default one is "your
// Applications folder": while copying, and when the launch fails.
TEST_F(WindowFixture, AFolderOfTheUsersChoiceIsNamed) {
    // Changed before window() is called, which puts it into --dest.
    dest = folder + "/Apps";
    harness.workspace->openOutcome = [](const std::string&) { return std::optional<std::string>("Permission denied"); };
    auto w = window(makeInstallerBundle(folder, std::string("2.0")), true);
    EXPECT_EQ(w->statusText().toStdString(), "Copying Melko to " + dest + "\u2026");
    w->runInstall();
    ASSERT_TRUE(waitUntil([&] { return w->alert() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(w->statusText().toStdString(), "Melko was installed, but could not be launched automatically.\n"
                                             "Permission denied\nOpen Melko from " +
                                                 dest + " to finish setup.");
}

// Runs inside InstallerWindowOldCopy, as the owner of a mount namespace of its own.
struct OldCopyInUseProbe : WindowFixture {
    void SetUp() override {
        // In an ordinary run the variable is unset and the test body is skipped, so no mount is
        // tried outside the namespaces.
        if (qEnvironmentVariableIsEmpty("MELKO_INSTALLER_WINDOW_PROBE"))
            GTEST_SKIP() << "runs inside InstallerWindowOldCopy";
    }
};

// The old copy that the swap sets aside and that cannot be removed (a folder in it
// is in use) is named in a note the window shows once installed, and the program
// ends only when the note has been read.
TEST_F(OldCopyInUseProbe, TheNoteIsShownUntilRead) {
    // An earlier install must be at the destination, or the swap would have nothing to set aside.
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "old"));
    const QString inUse = QString::fromStdString(dest + "/Melko.app/Contents/in-use");
    ASSERT_TRUE(QDir().mkpath(inUse));
    // A mount point cannot be removed while something is mounted on it, which gives "Device or
    // resource busy" even to root. QProcess::execute returns a negative number if mount cannot be
    // started, so comparing with 0 covers that too.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("melko-in-use"), inUse}),
              0);
    auto w = window(makeInstallerBundle(folder, std::string("2.0")), false);
    bool finished = false;
    QObject::connect(w.get(), &InstallerWindow::finished, [&] { finished = true; });
    w->runInstall();
    ASSERT_TRUE(waitUntil([&] { return w->alert() != nullptr; }, std::chrono::seconds(30)))
        << "waited for the note; status: " << w->statusText().toStdString();
    EXPECT_EQ(w->statusText().toStdString(), "Installed to " + dest + "/Melko.app (launch skipped).");
    QMessageBox* alert = w->alert();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), "Melko Is Installed");
    // The first group captures the full path of the set-aside copy, whose name ends in eight
    // hexadecimal digits, as in Melko.app.melko-old-0a1b2c3d.
    static const QRegularExpression note(
        QStringLiteral("^Melko was installed, but its previous copy could not be removed: (.*/Melko\\.app\\.melko-old-"
                       "[0-9a-f]{8}) \\(Device or resource busy\\)\\. The next install tries again; you can also "
                       "delete it yourself\\.$"));
    const QRegularExpressionMatch named = note.match(alert->informativeText());
    ASSERT_TRUE(named.hasMatch()) << alert->informativeText().toStdString();
    // The folder in use is found under the new name, which shows that the note names the copy
    // really set aside.
    EXPECT_TRUE(QFileInfo::exists(named.captured(1) + QStringLiteral("/Contents/in-use")));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "OK");
    EXPECT_FALSE(finished) << "the program ends before the note was read";
    alert->buttons()[0]->click();
    EXPECT_TRUE(waitUntil([&] { return finished; }));
    // The mount moved along with the renamed bundle, so it is released at the captured path and
    // not at inUse.
    EXPECT_EQ(QProcess::execute(QStringLiteral("umount"), {named.captured(1) + QStringLiteral("/Contents/in-use")}), 0);
}

// Mapping the user to root in a new user namespace allows the probe to mount, and the mount
// namespace keeps that mount away from the rest of the machine.
TEST(InstallerWindowOldCopy, TheNoteIsShownUntilRead) {
    const test::Probe probe = test::runProbeInNamespaces(
        QStringLiteral("OldCopyInUseProbe.TheNoteIsShownUntilRead"), "MELKO_INSTALLER_WINDOW_PROBE",
        QStringLiteral("1"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")},
        QStringLiteral(":"), {}, std::chrono::seconds(120));
    // The order matters: a machine that refuses namespaces skips the test, a probe that overran
    // its time is reported as such, and only a finished one is judged by its result.
    if (!probe.started) GTEST_SKIP() << "this machine makes no namespaces for this user: " << probe.output;
    ASSERT_TRUE(probe.ended) << "waited 120 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

}  // namespace
}  // namespace melko
