// The benchmarks' main: a Qt application object for the benchmarks that need an
// event loop, then Google Benchmark, then each figure against its budget.

#include <iostream>

#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include "BudgetReport.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    melko::bench::BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printBudgets(std::cout);
    return 0;
}
