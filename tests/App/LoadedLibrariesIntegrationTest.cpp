// What a start of the real executable loads: `Melko --help`, `Melko --mcp` and the
// windowed program up to its first paint load none of the libraries that only one
// later path needs: the Live 11 screen reading's Tesseract, Leptonica and XTest
// (opened with the screen-reading library when that path first runs) and the
// update checks' libcrypto.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "Config/UserDefaults.h"
#include "Support/ProcessRunner.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// Each library by the start of its file name, as the loader and the maps name it.
const char* const laterPathsOnly[] = {"libtesseract.so", "liblept.so", "libXtst.so", "libcrypto.so"};

// The libraries of `laterPathsOnly` that `text` names.
std::vector<std::string> namedIn(const std::string& text) {
    std::vector<std::string> found;
    for (const char* name : laterPathsOnly)
        if (text.find(name) != std::string::npos) found.emplace_back(name);
    return found;
}

QProcessEnvironment ownServices() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto refused = [] { return QStringLiteral("%1").arg(test::freeTcpPort()); };
    env.insert(QStringLiteral("MELKO_API_BASE_URL"), QStringLiteral("http://127.0.0.1:") + refused() + "/");
    env.insert(QStringLiteral("MELKO_ABLETON_PORTS"), refused());
    env.insert(QStringLiteral("MELKO_ANALYZER_PORTS"),
               QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
    return env;
}

// The loader says which file it loads and why (LD_DEBUG=files): the two modes that
// end by themselves, --help at once and --mcp when its input ends.
TEST(LoadedLibraries, HelpAndTheMcpServerLoadNoneOfTheLaterPaths) {
    for (const QStringList& arguments : {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("--mcp")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment env = ownServices();
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        ProcessOptions options;
        options.environment = env;
        options.timeout = 60s;
        const ProcessResult result = test::run(runProcess(test::binary("Melko"), arguments, options));
        ASSERT_TRUE(result.started) << result.errorText.toStdString();
        ASSERT_FALSE(result.timedOut) << "it ran on for 60 s";
        EXPECT_EQ(result.exitCode, 0);
        const std::string loads = result.standardError.toStdString();
        ASSERT_NE(loads.find("file=libQt6Core.so"), std::string::npos) << "the loader said nothing of what it loads";
        EXPECT_EQ(namedIn(loads), std::vector<std::string>{}) << loads;
    }
}

// The windowed program, past the wizard, maps none of them when its window has
// painted (its own memory map says what it has loaded).
TEST(LoadedLibraries, TheWindowLoadsNoneOfTheLaterPathsBeforeItPaints) {
    UserDefaults().setValue("wizardCompleted", true);
    QProcess melko;
    melko.setProcessEnvironment(ownServices());
    melko.setProcessChannelMode(QProcess::SeparateChannels);
    melko.start(test::binary("Melko"), {});
    ASSERT_TRUE(melko.waitForStarted(30000)) << melko.errorString().toStdString();
    QByteArray errors;
    const bool painted = test::waitUntil(
        [&] {
            errors += melko.readAllStandardError();
            return errors.contains("main window painted") || melko.state() == QProcess::NotRunning;
        },
        60s);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(melko.processId()));
    const bool read = maps.open(QIODevice::ReadOnly);
    const std::string mapped = read ? maps.readAll().toStdString() : std::string();
    melko.kill();
    melko.waitForFinished(30000);
    ASSERT_TRUE(painted && errors.contains("main window painted")) << "waited 60 s for its first paint\n"
                                                                   << errors.toStdString();
    ASSERT_TRUE(read);
    ASSERT_NE(mapped.find("libQt6Widgets.so"), std::string::npos) << mapped;
    EXPECT_EQ(namedIn(mapped), std::vector<std::string>{}) << mapped;
}

}  // namespace
}  // namespace melko
