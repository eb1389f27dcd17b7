// The real Melko on a private Xvfb display, with Live 12 found in ~/Applications
// and an older Melko remote script in the User Library: the update banner offers
// "Update Now", a click replaces the script with the bundled one, and the banner
// gives way to the one asking for Live to be restarted.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Config/UserDefaults.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ComponentUpdate, UpdateNowReplacesAnOutdatedScriptAndAsksForARestart) {
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    test::Screen screen(display.name());
    ASSERT_TRUE(screen.ok());

    const QString root = test::home() + QStringLiteral("/platform");
    QDir().mkpath(root);
    const QString bundle = test::makeFakeLiveUiBundle(QStringLiteral("Ableton Live 12 Suite"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/App-Resources/MIDI Remote Scripts"));
    // An earlier Melko installed its script; this build carries a newer one.
    const QString script =
        test::home() + QStringLiteral("/Music/Ableton/User Library/Remote Scripts/Melko/__init__.py");
    QDir().mkpath(QFileInfo(script).absolutePath());
    {
        QFile old(script);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("MELKO_VERSION = \"0.0.1\"\n# an older remote script\n");
    }
    const QByteArray bundled = fileBytes(test::binary(QStringLiteral("Melko.app/Contents/Resources/__init__.py")));
    ASSERT_FALSE(bundled.isEmpty());
    UserDefaults().setValue("wizardCompleted", true);

    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);

    test::Melko melko(environment, {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));

    ASSERT_TRUE(screen.find(QStringLiteral("Melko components are outdated")))
        << screen.m_lastSeen << melko.errors.toStdString();
    EXPECT_NE(fileBytes(script), bundled);
    ASSERT_TRUE(screen.press(QStringLiteral("Update Now"))) << screen.m_lastSeen;

    ASSERT_TRUE(screen.find(QStringLiteral("Restart Ableton to load the new version")))
        << screen.m_lastSeen << melko.errors.toStdString();
    EXPECT_EQ(fileBytes(script), bundled);
    EXPECT_FALSE(screen.find(QStringLiteral("Melko components are outdated"), 3s));
}

}  // namespace
}  // namespace melko
