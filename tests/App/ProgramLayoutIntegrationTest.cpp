// One program layout for every way of starting Melko: the program scripts/run
// starts and a copy that "Install Melko" puts into an Applications folder each find
// what their bundle carries (setwright for Project Prep, the device calibrations
// for display values); and without a display the window says what it needs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "App/RunMode.h"
#include "LiveSetGenerator.h"
#include "Support/Json.h"
#include "Tools/DeviceCalibration/CalibrationStore.h"
#include "WindowedMelko.h"
#include "common/McpPrograms.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using test::Melko;
using test::PrivateDisplay;

// "Install Melko" from the build's Install Melko.app into ~/Applications; the
// platform root has no process table and a pgrep that finds nothing, so the
// installer closes no Melko that other tests run.
struct InstalledCopy : ::testing::Test {
    QString root = test::home() + QStringLiteral("/root");
    QString applications = test::home() + QStringLiteral("/Applications");
    QString installed = applications + QStringLiteral("/Melko.app/Contents/MacOS/Melko");

    void SetUp() override {
        QDir().mkpath(root + QStringLiteral("/usr/bin"));
        test::writeShellScript(root + QStringLiteral("/usr/bin/pgrep"), QStringLiteral("exit 1"));
        QProcess installer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), test::home());
        environment.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);
        installer.setProcessEnvironment(environment);
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(test::binary(QStringLiteral("Install Melko.app/Contents/MacOS/Install Melko")),
                        {QStringLiteral("--dest"), applications, QStringLiteral("--no-launch")});
        ASSERT_TRUE(installer.waitForFinished(120000)) << "the installer did not finish";
        ASSERT_EQ(installer.exitCode(), 0) << installer.readAll().toStdString();
        ASSERT_TRUE(QFileInfo(installed).isExecutable());
    }
};

TEST_F(InstalledCopy, CarriesEverythingItReadsAndPreparesALiveSetInProjectPrep) {
    const QString resources = applications + QStringLiteral("/Melko.app/Contents/Resources");
    EXPECT_TRUE(QFileInfo(resources + QStringLiteral("/setwright")).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(resources + QStringLiteral("/calibration/Eq8.json")));
    EXPECT_TRUE(QFileInfo::exists(resources + QStringLiteral("/AppIcon.icns")));
    EXPECT_TRUE(QFileInfo::exists(resources + QStringLiteral("/Melko.vst3/Contents/Info.plist")));

    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    test::completeFirstRunOnLMStudio();
    const QString set = test::home() + QStringLiteral("/Song.als");
    ASSERT_TRUE(liveset::writeLiveSet(set.toStdString(), liveset::sampleSet()));

    Melko melko(test::windowedEnvironment(display), {set}, installed);
    ASSERT_TRUE(melko.process.waitForStarted(10000));
    EXPECT_TRUE(test::waitUntil([&] { return melko.said("Project Prep card Song.als: Open in Ableton"); }, 60s))
        << melko.errors.toStdString();
    EXPECT_TRUE(QFile::exists(test::home() + QStringLiteral("/Song - with melko.als")));
    EXPECT_FALSE(melko.said("setwright binary not found"));
}

// EQ Eight's band frequency set by display value: one write of the calibrated raw
// value, no sweep, from the staged bundle and from the installed copy alike.
TEST_F(InstalledCopy, StagedAndInstalledProgramsSetDisplayValuesByTheirCalibrations) {
    const CalibrationStore shipped(test::binary(QStringLiteral("../share/melko/calibration")));
    const CalibratedParameter* frequency = shipped.parameter("Eq8", "1 Frequency A");
    ASSERT_TRUE(frequency);
    const std::optional<double> expected = frequency->displayToRaw(1000);
    ASSERT_TRUE(expected);

    for (const auto& [what, program] : {std::pair{"staged", test::melkoProgram()}, std::pair{"installed", installed}}) {
        SCOPED_TRACE(what);
        test::McpPrograms::Options options;
        options.program = program;
        test::McpPrograms p(options);
        const Json init = p.rpc("initialize", {{"protocolVersion", "2025-03-26"},
                                               {"capabilities", Json::object()},
                                               {"clientInfo", {{"name", "layout-test"}, {"version", "1"}}}});
        ASSERT_TRUE(init.contains("result")) << init.dump();
        p.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        const auto call = [&p](const std::string& tool, Json arguments) -> std::string {
            const Json reply = p.rpc("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
            const Json result = reply.value("result", Json::object());
            if (!result.contains("content") || result["content"].empty()) return reply.dump();
            return result["content"][0].value("text", "");
        };
        ASSERT_EQ(call("load_device", {{"category", "audio_effect"}, {"name", "eq eight"}, {"track_index", 3}}),
                  "Loaded EQ Eight on track 3");
        const std::string text = call(
            "set_device_parameter",
            {{"track_index", 3}, {"device_index", 2}, {"parameter_name", "1 Frequency A"}, {"display_value", "1 kHz"}});
        const std::optional<Json> result = parseJson(text);
        ASSERT_TRUE(result && result->is_object()) << text;
        EXPECT_EQ(result->value("calibration_method", ""), "calibrated") << text;

        const std::string& log = p.settledLog();
        EXPECT_EQ(log.find("received sweep_parameter"), std::string::npos) << log;
        std::vector<double> written;
        const std::string marker = "received set_device_parameter ";
        for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            // The command's parameters, then " (id ..., connection ...)".
            const std::size_t start = at + marker.size();
            const std::string line = log.substr(start, log.find('\n', start) - start);
            const std::optional<Json> params = parseJson(line.substr(0, line.rfind(" (id ")));
            if (params && params->contains("value")) written.push_back((*params)["value"].get<double>());
        }
        ASSERT_EQ(written.size(), 1u) << log;
        EXPECT_NEAR(written[0], *expected, 1e-12);
    }
}

// Over ssh or on a server: one line on what the window needs, status 1, no
// abort; a platform that Qt has no plugin for is named as that, not as a missing
// display.
TEST(ProgramLayout, WithoutADisplayTheWindowSaysWhatItNeedsAndExits) {
    int unusedDisplay = 4242;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unusedDisplay))) ++unusedDisplay;
    const std::string needsDisplay = std::string(windowedNeedsDisplayMessage) + "\n";
    struct Case {
        const char* what;
        QString display;   // empty: none set
        QString platform;  // empty: none asked for
        std::string errors;
    };
    const Case cases[] = {
        {"no DISPLAY", {}, {}, needsDisplay},
        {"a DISPLAY nobody serves", QStringLiteral(":%1").arg(unusedDisplay), {}, needsDisplay},
        {"an unknown platform",
         {},
         QStringLiteral("bogus"),
         "Melko cannot start: Qt has no platform plugin named \"bogus\" (QT_QPA_PLATFORM or -platform picks it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!c.display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), c.display);
        if (!c.platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        environment.insert(QStringLiteral("HOME"), test::home());
        QProcess melko;
        melko.setProcessEnvironment(environment);
        melko.start(test::melkoProgram(), {});
        ASSERT_TRUE(melko.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(melko.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(melko.exitCode(), 1);
        const std::string errors = melko.readAllStandardError().toStdString();
        if (c.platform.isEmpty()) EXPECT_EQ(errors, c.errors);
        else EXPECT_TRUE(errors.starts_with(c.errors) && errors.find('\n') == errors.size() - 1) << errors;
        EXPECT_TRUE(melko.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
}  // namespace melko
