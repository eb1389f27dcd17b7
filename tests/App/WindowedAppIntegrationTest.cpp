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
#include <memory>
#include <optional>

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

// A window of the test's own on the display, covering it, and where Melko's main
// window stands against it (the display has no window manager: the windows the
// programs make are the root's children, listed from the bottom up).
class CoveringWindow {
public:
    explicit CoveringWindow(const QString& display) : m_display(XOpenDisplay(display.toLatin1().constData())) {
        if (!m_display) return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 0, 0, 1280, 800, 0, 0, 0);
        XStoreName(m_display, m_window, "cover");
        XMapRaised(m_display, m_window);
        XSync(m_display, 0);
    }
    ~CoveringWindow() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display && m_window; }
    void raise() {
        XRaiseWindow(m_display, m_window);
        XSync(m_display, 0);
    }
    // Whether the top-level window titled "Melko" stands above this one; none when there is no such window.
    std::optional<bool> melkoAbove() {
        XSync(m_display, 0);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return {};
        std::optional<unsigned> melko, cover;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == m_window) cover = i;
            char* name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name) {
                if (std::string(name) == "Melko") melko = i;
                XFree(name);
            }
        }
        if (children) XFree(children);
        if (!melko || !cover) return {};
        return *melko > *cover;
    }

private:
    Display* m_display;
    Window m_window = 0;
};

// One Melko per home folder. A start that names only paths that are not Live Sets
// (nothing there, a folder, another kind of file) says so and ends with status 1,
// opening nothing. Two starts at the same moment leave one running. A later start
// without a Live Set brings the running window forward and ends; one naming paths
// that are not Live Sets also has the running window report them, and ends with
// status 1. A copy with another home runs beside it.
TEST(WindowedApplication, OneMelkoPerHomeFolder) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    test::completeFirstRunOnLMStudio();
    const QProcessEnvironment environment = test::windowedEnvironment(display);
    const QString gone = test::home() + QStringLiteral("/Gone.als");
    const QString folder = test::home() + QStringLiteral("/Folder.als");
    const QString text = test::home() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    QString said;
    for (const QString& path : {gone, folder, text}) said += QStringLiteral("Melko: no Live Set at %1\n").arg(path);

    Melko alone(environment, {QStringLiteral("--"), gone, folder, text});
    ASSERT_TRUE(alone.process.waitForFinished(60000)) << "waited 60 s for a start with nothing to open to end";
    EXPECT_EQ(alone.process.exitCode(), 1);
    EXPECT_TRUE(alone.errors.contains(said.toUtf8())) << alone.errors.toStdString();
    EXPECT_FALSE(alone.said("main window shown"));

    auto a = std::make_unique<Melko>(environment, QStringList{});
    auto b = std::make_unique<Melko>(environment, QStringList{});
    const auto ended = [](const std::unique_ptr<Melko>& m) { return m->process.state() == QProcess::NotRunning; };
    ASSERT_TRUE(test::waitUntil([&] { return ended(a) || ended(b); }, 60s))
        << "waited 60 s for one of two starts to end";
    if (ended(a)) std::swap(a, b);  // `a` runs on
    EXPECT_EQ(b->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(b->process.exitCode(), 0) << b->errors.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return a->said("main window shown"); }, 60s)) << a->errors.toStdString();
    Melko& running = *a;

    CoveringWindow cover(display.name());
    ASSERT_TRUE(cover.ok());
    ASSERT_EQ(cover.melkoAbove(), false) << "the test's window covers Melko's";
    Melko again(environment, {});
    ASSERT_TRUE(again.process.waitForFinished(60000)) << "waited 60 s for the second start to end";
    EXPECT_EQ(again.process.exitCode(), 0) << again.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return running.said("main window brought forward"); }, 30s))
        << running.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return cover.melkoAbove() == true; }, 10s)) << "Melko's window brought forward";
    EXPECT_EQ(running.process.state(), QProcess::Running);

    cover.raise();
    Melko missing(environment, {QStringLiteral("--"), gone, folder, text});
    ASSERT_TRUE(missing.process.waitForFinished(60000)) << "waited 60 s for the start with a missing Live Set to end";
    EXPECT_EQ(missing.process.exitCode(), 1);
    EXPECT_TRUE(missing.errors.contains(said.toUtf8())) << missing.errors.toStdString();
    const QString reported =
        QStringLiteral("reported Live Sets not found: ") + QStringList{gone, folder, text}.join(", ");
    EXPECT_TRUE(test::waitUntil([&] { return running.said(qPrintable(reported)); }, 30s))
        << running.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return cover.melkoAbove() == true; }, 10s));

    // Another home folder is another user's Melko.
    const QString otherHome = test::home() + QStringLiteral("/other-home");
    ASSERT_TRUE(QDir().mkpath(otherHome));
    QProcessEnvironment elsewhere = environment;
    elsewhere.insert(QStringLiteral("HOME"), otherHome);
    Melko other(elsewhere, {});
    EXPECT_TRUE(test::waitUntil([&] { return other.said("main window shown"); }, 60s)) << other.errors.toStdString();
    EXPECT_EQ(other.process.state(), QProcess::Running);
    for (Melko* m : {&other, &running}) {
        ::kill(static_cast<pid_t>(m->process.processId()), SIGTERM);
        EXPECT_TRUE(m->process.waitForFinished(30000)) << "waited 30 s for the quit";
    }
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
