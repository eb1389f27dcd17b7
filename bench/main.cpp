// The benchmarks' main: a sealed run, a Qt application object for the benchmarks
// that need an event loop, then Google Benchmark, then each figure against its budget.

#include <QCoreApplication>

#include "BudgetReport.h"
#include "SealedRun.h"

int main(int argc, char** argv) {
    melko::bench::SealedRun sealed;
    QCoreApplication app(argc, argv);
    return melko::bench::runBenchmarks(argc, argv);
}
