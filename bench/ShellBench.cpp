// The windowed application: from process start to the first painted main window,
// against a bare QApplication showing one empty window (target: at most 3x, the
// middle of nine starts of each, side by side); and a
// tab switch with 1,000 stored conversations against one with 10 (target: at most 2x).

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "App/AppState.h"
#include "BudgetReport.h"
#include "SealedRun.h"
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

// The sealed run's environment (its home, services and ports), drawn offscreen.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QProcessEnvironment offscreen() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

void BM_ColdStartToFirstPaint(benchmark::State& state) {
    const bench::ScopedHome home;
    // The wizard is done: the working layout, the launch setup and the sidebar all start.
    UserDefaults().setValue("wizardCompleted", true);
    const QProcessEnvironment environment = offscreen();
    const QString bin = QStringLiteral(MELKO_BIN_DIR);
    std::vector<double> melko, bare, ratios;
    for (auto _ : state) {
        melko.push_back(startToMarker(bin + QStringLiteral("/Melko"), {}, environment, "main window painted"));
        bare.push_back(startToMarker(bin + QStringLiteral("/melko-bare-window"), {}, environment, "painted"));
        ratios.push_back(melko.back() / bare.back());
    }
    // Each start beside the bare one right after it, so that both saw the same load;
    // the middle of the pairs, which a start slowed by a burst of other work leaves
    // where it is.
    state.counters["melko_ms"] = median(melko);
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_ColdStartToFirstPaint)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_TabSwitch(benchmark::State& state) {
    const bench::ScopedHome home;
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
    services.serviceBaseURL = QUrl(QString::fromStdString(bench::SealedRun::serviceURL()));
    services.isAbletonRunning = [] { return false; };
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
    melko::bench::SealedRun sealed;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return melko::bench::runBenchmarks(argc, argv);
}
