// The real Melko, windowed, on a private Xvfb display with the test's HOME and
// fake-live: the window comes up, the launch setup reads the set and asks the
// product service (fake-provider) for an update; a Live Set given on the command
// line selects Project Prep, whose tab has setwright (beside the executable)
// inspect it, write the prepared copy and inspect that, and shows its card; a
// second copy started with a Live Set (after "--", its name beginning with "-")
// hands it over and exits 0; SIGTERM ends it
// through the quit sequence, which saves the conversation and sends the usage
// batch before the process ends.

#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "Agent/KeychainStore.h"
#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "FakeProvider.h"
#include "LiveSetGenerator.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"

// Last: it brings in Xlib, whose macros clash with Qt's names.
#include "ScreenHand.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using test::Melko;
using test::PrivateDisplay;

TEST(WindowedApplication, WindowLaunchSetupOpenedSetsForwardingAndQuit) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    fakelive::FakeLive live;
    ASSERT_TRUE(live.listen(0));
    fake::FakeProvider service;
    ASSERT_GT(service.start(), 0);
    const auto asked = [&service](const std::string& endpoint) { return test::requestBodies(service, endpoint); };

    test::completeFirstRunOnLMStudio();
    const QString set = test::home() + QStringLiteral("/Song.als");
    const QString other = test::home() + QStringLiteral("/-Other.als");
    for (const QString& path : {set, other})
        ASSERT_TRUE(liveset::writeLiveSet(path.toStdString(), liveset::sampleSet()));

    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(live.port()));
    environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QString::fromStdString(service.baseUrl()));

    Melko first(environment, {set});
    ASSERT_TRUE(first.process.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return first.said("main window shown"); }, 60s)) << first.errors.toStdString();
    // The launch setup's companion reads the set from fake-live.
    EXPECT_TRUE(test::waitUntil([&] { return live.receivedCount("get_session_info") >= 1; }, 60s));
    EXPECT_GE(live.receivedCount("get_all_track_devices"), 1);
    EXPECT_TRUE(test::waitUntil([&] { return !asked("v1/version/latest").empty(); }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return first.said("tab projectPrep selected"); }, 30s))
        << first.errors.toStdString();
    // The set is inspected, prepared and inspected again; its card offers the copy.
    EXPECT_TRUE(test::waitUntil([&] { return first.said("Project Prep card Song.als: Open in Ableton"); }, 60s))
        << first.errors.toStdString();
    EXPECT_TRUE(QFile::exists(test::home() + QStringLiteral("/Song - with melko.als")));

    QProcess windows;
    windows.setProcessEnvironment(environment);
    windows.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    ASSERT_TRUE(windows.waitForFinished(10000));
    EXPECT_TRUE(windows.readAllStandardOutput().contains("\"Melko\""));

    // A second copy hands its Live Set over and ends; its name begins with "-", so
    // it follows the "--" that ends the options.
    Melko second(environment, {QStringLiteral("--"), QStringLiteral("-Other.als")}, {}, test::home());
    ASSERT_TRUE(second.process.waitForFinished(30000));
    EXPECT_EQ(second.process.exitCode(), 0) << second.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return first.said("Project Prep card -Other.als: Open in Ableton"); }, 60s))
        << first.errors.toStdString();

    // SIGTERM: the quit sequence keeps the conversation.
    ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
    ASSERT_TRUE(first.process.waitForFinished(20000));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
    const QStringList saved =
        QDir(test::home() + QStringLiteral("/.config/melko/chats")).entryList({QStringLiteral("*.json")}, QDir::Files);
    EXPECT_TRUE(saved.contains(QStringLiteral("index.json")));
    EXPECT_GE(saved.size(), 2) << saved.join(QLatin1Char(',')).toStdString();
    // The launch event, well before the 15-second batch timer, went out with the quit.
    bool launched = false;
    for (const std::string& body : asked("v1/events")) launched |= body.find("\"app_launched\"") != std::string::npos;
    EXPECT_TRUE(launched) << first.errors.toStdString();
}

// Launch setup asks the product service for the model catalogue and for an update on
// every launch; a user without an account credential is told so where the chat would be.
TEST(WindowedApplication, LaunchReachesTheServiceAndAChatWithoutCredentialSaysSo) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    test::Screen screen(display.name());
    ASSERT_TRUE(screen.ok());
    fake::FakeProvider service;
    ASSERT_GT(service.start(), 0);
    const auto asked = [&service](const std::string& endpoint) {
        return !test::requestBodies(service, endpoint).empty();
    };

    UserDefaults().setValue("wizardCompleted", true);
    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QString::fromStdString(service.baseUrl()));
    Melko melko(environment, {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window shown"); }, 60s)) << melko.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return asked("/api/models"); }, 30s)) << "waited for the catalogue request";
    EXPECT_TRUE(test::waitUntil([&] { return asked("/v1/version/latest"); }, 30s)) << "waited for the update check";

    ASSERT_TRUE(screen.find(QStringLiteral("Patch Bay Unpowered"))) << screen.m_lastSeen << melko.errors.toStdString();
    EXPECT_TRUE(screen.find(QStringLiteral("could not find your account credential"), 0s)) << screen.m_lastSeen;
    EXPECT_FALSE(screen.find(QStringLiteral("Kick off a session"), 0s)) << screen.m_lastSeen;
}

// Run by storeAccountToken (WindowedMelko.h) on the session bus of a test's display:
// stores the account credential there, as signing in does.
TEST(AccountTokenProbe, StoresTheTokenItIsGiven) {
    const QByteArray token = qgetenv("MELKO_TEST_ACCOUNT_TOKEN");
    if (token.isEmpty()) GTEST_SKIP() << "runs inside the windowed tests of a signed-in user";
    auto keychain = makeSystemKeychainBackend();
    const KeychainItem& item = KeychainStore::accountTokenItem();
    keychain->remove(item);
    ASSERT_EQ(keychain->add(item, token), keychain_status::success);
    const KeychainBackend::Copy stored = keychain->copy(item);
    ASSERT_EQ(stored.status, keychain_status::success);
    EXPECT_EQ(stored.data, token);
}

}  // namespace
}  // namespace melko
