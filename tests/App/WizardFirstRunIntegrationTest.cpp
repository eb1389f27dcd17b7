// A first run of the program scripts/run starts, on a private Xvfb display, tried
// as a new user who has signed in would: a fake Live 12 bundle in ~/Applications, the screen read
// with the automation's text recognition and clicked through XTest. The wizard
// finds Live, installs the components the bundle carries into it, offers the
// manual guide, and the last button ends the first run and shows the main window;
// a Live Set then given on the command line is inspected and prepared in Project
// Prep with the setwright the bundle carries.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include "Config/UserDefaults.h"
#include "LiveSetGenerator.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using test::Melko;
using test::PrivateDisplay;
using test::Screen;

TEST(WizardFirstRun, FromWelcomeThroughInstallToTheMainWindowThenProjectPrep) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    Screen screen(display.name());
    ASSERT_TRUE(screen.ok());

    const QString root = test::home() + QStringLiteral("/platform");
    QDir().mkpath(root);
    const QString bundle = test::makeFakeLiveUiBundle(QStringLiteral("Ableton Live 12 Suite"));
    // Live ships its control surface scripts inside the bundle; detection looks for them.
    QDir().mkpath(bundle + QStringLiteral("/Contents/App-Resources/MIDI Remote Scripts"));
    // A user who has run Live has its User Library.
    const QString userLibrary = test::home() + QStringLiteral("/Music/Ableton/User Library");
    QDir().mkpath(userLibrary);
    UserDefaults().remove("wizardCompleted");
    // A user who has signed in to the hosted service: the chat is ready when the first run ends.
    ASSERT_TRUE(test::storeAccountToken(display, QStringLiteral("header.payload.signature")));

    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);

    Melko melko(environment, {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));

    ASSERT_TRUE(screen.find(QStringLiteral("Welcome to Melko"))) << screen.m_lastSeen << melko.errors.toStdString();
    ASSERT_TRUE(screen.press(QStringLiteral("Get Started"))) << screen.m_lastSeen;
    ASSERT_TRUE(screen.find(QStringLiteral("Ready to Install"))) << screen.m_lastSeen << melko.errors.toStdString();
    // Detection found the bundle. The picker row's own text is not read: the recogniser
    // runs its name into the path below it, which changes with the temporary HOME.
    // The stored choice below shows which installation the picker held.
    ASSERT_TRUE(screen.find(QStringLiteral("Found Ableton Live"))) << screen.m_lastSeen;
    ASSERT_TRUE(screen.press(QStringLiteral("Install"))) << screen.m_lastSeen;
    ASSERT_TRUE(screen.find(QStringLiteral("Connect Melko to Ableton"), 120s))
        << screen.m_lastSeen << melko.errors.toStdString();

    // The remote script went into the User Library, the plug-in into a VST3 folder, the choice was kept.
    EXPECT_TRUE(QFileInfo::exists(userLibrary + QStringLiteral("/Remote Scripts/Melko")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/usr/lib/vst3/Melko.vst3")) ||
                QFileInfo::exists(test::home() + QStringLiteral("/.vst3/Melko.vst3")));
    EXPECT_EQ(UserDefaults().string("abletonApplicationPath"), QFileInfo(bundle).absoluteFilePath().toStdString());

    // The recogniser can misread the label's first word ("Sat Up..."): its end finds the button.
    const auto manually = screen.find(QStringLiteral("Up Manually Instead"));
    ASSERT_TRUE(manually) << screen.m_lastSeen;
    screen.click(*manually);
    ASSERT_TRUE(screen.find(QStringLiteral("Enable Melko Manually"))) << screen.m_lastSeen;
    // The finish button is below the three steps: scroll until it shows, then press
    // it once the scrolling has left it in place.
    std::optional<Live11Point> finish;
    for (int i = 0; i < 12 && !finish; ++i) {
        screen.scrollDown(5);
        QThread::msleep(300);
        finish = screen.find(QStringLiteral("Finish Setup"), 2s);
    }
    ASSERT_TRUE(finish) << "no finish button after scrolling; the screen read: " << screen.m_lastSeen;
    ASSERT_TRUE(screen.pressWhereItStays(QStringLiteral("Done \u2014 Finish Setup"))) << screen.m_lastSeen;
    ASSERT_TRUE(screen.find(QStringLiteral("Setup Complete"))) << screen.m_lastSeen << melko.errors.toStdString();
    ASSERT_TRUE(screen.press(QStringLiteral("Start Making Music"))) << screen.m_lastSeen;

    EXPECT_TRUE(test::waitUntil([] { return UserDefaults().boolean("wizardCompleted"); }, 30s));
    // The first run ends on the chat tab, and the wizard gives way to the main window.
    EXPECT_TRUE(test::waitUntil([&] { return melko.said("tab chat selected"); }, 60s)) << melko.errors.toStdString();
    // The window shows the chat once it has painted; the wizard's last button is gone then.
    EXPECT_TRUE(screen.find(QStringLiteral("Kick off a session"))) << screen.m_lastSeen;
    EXPECT_FALSE(screen.find(QStringLiteral("Start Making Music"), 0s)) << screen.m_lastSeen;
    EXPECT_TRUE(test::windowHasIcon(display, QStringLiteral("Melko"))) << "the main window carries no icon";

    // A Live Set on a second copy's command line goes to this one, whose Project Prep
    // inspects it and writes the prepared copy.
    const QString set = test::home() + QStringLiteral("/Song.als");
    ASSERT_TRUE(liveset::writeLiveSet(set.toStdString(), liveset::sampleSet()));
    Melko second(environment, {set});
    ASSERT_TRUE(second.process.waitForFinished(30000)) << "the second copy did not hand the set over and end";
    EXPECT_EQ(second.process.exitCode(), 0) << second.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return melko.said("Project Prep card Song.als: Open in Ableton"); }, 60s))
        << melko.errors.toStdString();
    EXPECT_TRUE(QFile::exists(test::home() + QStringLiteral("/Song - with melko.als")));
    EXPECT_FALSE(melko.said("setwright binary not found"));
    test::stopFakeLiveUis();
}

}  // namespace
}  // namespace melko
