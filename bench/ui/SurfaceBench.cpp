// Panel surfaces: a whole panel (all layers, cached shadow) against filling the
// same rounded rectangle with its gradient alone; the ratio should stay at or
// under 5. The shadow's blur runs once per size, radius, blur and colour.

#include <chrono>

#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "Views/Design/SurfacePainter.h"
#include "../BudgetReport.h"
#include "../SealedRun.h"

namespace {

using namespace melko;

constexpr QRectF kPlate(40, 30, 480, 160);

QImage canvas() {
    QImage image(560, 260, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void fillOnly(QPainter& painter, const SurfaceSpec& spec) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(spec.fill.over(kPlate));
    painter.drawPath(SurfacePainter::outline(kPlate, 20));
}

template <typename F>
double secondsPer(int rounds, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_GradientFillOnly(benchmark::State& state) {
    QImage image = canvas();
    QPainter painter(&image);
    const SurfaceSpec spec = panelSpec(MelkoPanelStyle::display, false);
    for (auto _ : state) fillOnly(painter, spec);
}
BENCHMARK(BM_GradientFillOnly);

void BM_PanelSurfaceAllLayers(benchmark::State& state) {
    QImage image = canvas();
    QPainter painter(&image);
    const SurfaceSpec spec = panelSpec(MelkoPanelStyle::display, true);
    SurfacePainter::paint(painter, kPlate, 20, spec, true);  // warms the shadow cache
    const int blurs = SurfacePainter::shadowBlurCount();
    for (auto _ : state) SurfacePainter::paint(painter, kPlate, 20, spec, true);
    state.counters["blurs_while_painting"] = SurfacePainter::shadowBlurCount() - blurs;
}
BENCHMARK(BM_PanelSurfaceAllLayers);

// Both in one run, so the ratio compares like with like on a busy machine.
void BM_PanelToFillRatio(benchmark::State& state) {
    QImage image = canvas();
    QPainter painter(&image);
    const SurfaceSpec spec = panelSpec(MelkoPanelStyle::display, true);
    SurfacePainter::paint(painter, kPlate, 20, spec, true);
    double ratio = 0;
    for (auto _ : state) {
        const double fill = secondsPer(200, [&] { fillOnly(painter, spec); });
        const double panel = secondsPer(200, [&] { SurfacePainter::paint(painter, kPlate, 20, spec, true); });
        ratio = panel / fill;
    }
    state.counters["panel_over_fill"] = ratio;
}
BENCHMARK(BM_PanelToFillRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ShadowBlurCacheMiss(benchmark::State& state) {
    int width = 200;
    for (auto _ : state) {
        // A new size each time: the blur itself.
        benchmark::DoNotOptimize(SurfacePainter::shadowImage(QSize(width++ % 400 + 100, 120), 20, 20, Qt::black));
    }
}
BENCHMARK(BM_ShadowBlurCacheMiss)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    melko::bench::SealedRun sealed;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return melko::bench::runBenchmarks(argc, argv);
}
