// The windowed application: from process start to the first painted main window,
// against a bare QApplication showing one empty window (target: at most 3x); and a
// tab switch with 1,000 stored conversations against one with 10 (target: at most 2x).

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "App/AppState.h"
#include "Config/UserDefaults.h"
#include "Models/Chat/ChatHistoryStore.h"
#include "Platform/AccessibilityPermission.h"
#include "Support/IsoDate.h"
#include "Views/Shell/MainView.h"

namespace {

using namespace melko;

// Milliseconds from start to the first line holding `marker`, then the process is ended.
double startToMarker(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                     const QByteArray& marker) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // The markers come on standard error; waiting on the default channel would sit out the whole time-out.
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray errors;
    while (!errors.contains(marker)) {
        if (!process.waitForReadyRead(30000)) break;
        errors += process.readAllStandardError();
    }
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    process.kill();
    process.waitForFinished(5000);
    return elapsed;
}

QProcessEnvironment offscreen(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QStringLiteral("9"));
    environment.insert(QStringLiteral("MELKO_ANALYZER_PORTS"), QStringLiteral("39879,39880"));
    return environment;
}

void BM_ColdStartToFirstPaint(benchmark::State& state) {
    QTemporaryDir home;
    // The wizard is done: the working layout, the launch setup and the sidebar all start.
    qputenv("HOME", home.path().toUtf8());
    UserDefaults().setValue("wizardCompleted", true);
    const QProcessEnvironment environment = offscreen(home.path());
    const QString bin = QStringLiteral(MELKO_BIN_DIR);
    double melko = 0;
    double bare = 0;
    for (auto _ : state) {
        melko += startToMarker(bin + QStringLiteral("/Melko"), {}, environment, "main window painted");
        bare += startToMarker(bin + QStringLiteral("/melko-bare-window"), {}, environment, "painted");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["melko_ms"] = melko / runs;
    state.counters["bare_ms"] = bare / runs;
    state.counters["ratio"] = melko / bare;  // target: at most 3
}
BENCHMARK(BM_ColdStartToFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TabSwitch(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    UserDefaults().setValue("wizardCompleted", true);
    {
        ChatHistoryStore store;
        const WallClockTime now = wallClockTime(std::chrono::system_clock::now());
        for (int i = 0; i < state.range(0); ++i)
            store.save(SavedConversation(QUuid::createUuid(), "Take " + std::to_string(i), std::nullopt,
                                         now - std::chrono::minutes(i), now - std::chrono::minutes(i), {},
                                         std::vector<AnyJSON>{}, 0, 0, DAW::ableton));
    }
    AppStateServices services;
    services.accessibility = std::make_shared<ScriptedAccessibilityPermission>(true);
    services.serviceBaseURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    services.isAbletonRunning = [] { return false; };
    services.analyzer = AnalyzerState::Options{.udpPort = 39881, .brokerPort = 39882};
    AppState appState(services);
    PaneTable panes;
    MainView view(appState, panes);
    view.resize(1000, 640);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        appState.setSelectedTab(AppTab::settings);
        QCoreApplication::processEvents();
        appState.setSelectedTab(AppTab::chat);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_TabSwitch)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
