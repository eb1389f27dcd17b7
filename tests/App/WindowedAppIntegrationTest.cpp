// The real Melko, windowed, on a private Xvfb display with the test's HOME and
// fake-live: the window comes up and the launch setup reads the set; a Live Set
// given on the command line selects Project Prep, whose tab has setwright (beside
// the executable) inspect it, write the prepared copy and inspect that, and shows
// its card; a second copy started with a Live Set hands it over and exits 0;
// SIGTERM ends it through the quit sequence, which saves the conversation.

#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "Config/MelkoConfigStore.h"
#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "LiveSetGenerator.h"
#include "Models/ModelSettings.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// A display of its own: the first free number from 140.
class PrivateDisplay {
public:
    PrivateDisplay() {
        for (int n = 140; n < 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_number = n;
            m_server.start(QStringLiteral("Xvfb"),
                           {name(), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(5000)) continue;
            if (test::waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 10s))
                return;
            m_server.kill();
            m_server.waitForFinished(2000);
        }
        m_number = -1;
    }
    ~PrivateDisplay() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) m_server.kill();
        m_server.waitForFinished(2000);
    }
    bool ok() const { return m_number >= 0; }
    QString name() const { return QStringLiteral(":%1").arg(m_number); }

private:
    int m_number = -1;
    QProcess m_server;
};

struct Melko {
    QProcess process;
    QByteArray errors;
    explicit Melko(const QProcessEnvironment& environment, const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.start(test::binary(QStringLiteral("Melko")), arguments);
    }
    ~Melko() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool said(const char* text) const { return errors.contains(text); }
};

TEST(WindowedApplication, WindowLaunchSetupOpenedSetsForwardingAndQuit) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
    fakelive::FakeLive live;
    ASSERT_TRUE(live.listen(0));

    // The wizard is done; the chat runs on LM Studio, so that it exists without credentials.
    UserDefaults().setValue("wizardCompleted", true);
    UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    MelkoConfigStore::update([](Json& config) {
        config["model_provider"] = "lmStudio";
        config["lm_studio_base_url"] = "http://127.0.0.1:9";
    });
    const QString set = test::home() + QStringLiteral("/Song.als");
    const QString other = test::home() + QStringLiteral("/Other.als");
    for (const QString& path : {set, other})
        ASSERT_TRUE(liveset::writeLiveSet(path.toStdString(), liveset::sampleSet()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(live.port()));
    environment.insert(QStringLiteral("HOME"), test::home());
    environment.insert(QStringLiteral("MELKO_ANALYZER_PORTS"),
                       QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));

    Melko first(environment, {set});
    ASSERT_TRUE(first.process.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return first.said("main window shown"); }, 60s)) << first.errors.toStdString();
    // The launch setup's companion reads the set from fake-live.
    EXPECT_TRUE(test::waitUntil([&] { return live.receivedCount("get_session_info") >= 1; }, 60s));
    EXPECT_GE(live.receivedCount("get_all_track_devices"), 1);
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

    // A second copy hands its Live Set over and ends.
    Melko second(environment, {other});
    ASSERT_TRUE(second.process.waitForFinished(30000));
    EXPECT_EQ(second.process.exitCode(), 0) << second.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return first.said("Project Prep card Other.als: Open in Ableton"); }, 60s))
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
}

}  // namespace
}  // namespace melko
