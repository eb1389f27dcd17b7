#pragma once
// The budgets the benchmarks are held to: one table for every benchmark program,
// a reporter that keeps each program's figures, and the rows it makes of them.
//
// A program run alone prints its rows after the usual console output and exits 1
// when one is missed. Under scripts/bench (MELKO_BENCH_BUDGET_ROWS naming a file)
// it appends its rows to that file instead, and melko-bench-budgets prints the rows
// of every program as one final table. MELKO_BENCH_LIMITS="<benchmark>[:<counter>]=<limit>;..."
// replaces the limits of the rows it names for one run (a limit of 0 makes a row
// miss, to see what a miss does).

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace melko::bench {

// One row of the table, as a run found it.
struct BudgetRow {
    enum class Verdict { met, missed, reported };
    std::string program;  // the benchmark program that ran it
    Verdict verdict = Verdict::reported;
    std::string area;
    std::string what;
    std::string figure;  // with its unit; empty when not measured
    std::string limit;   // "<= 3.00x"; empty for a figure that is only reported
    std::string error;   // why there is no figure

    // One line of the file MELKO_BENCH_BUDGET_ROWS names, and back.
    std::string record() const;
    static bool fromRecord(const std::string& line, BudgetRow& row);
};

class BudgetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // The rows of the budgets whose benchmarks ran, in the table's order.
    std::vector<BudgetRow> rows() const;

private:
    struct Measured {
        double secondsPerIteration = 0;
        std::map<std::string, double> counters;
        // Set when the benchmark ended with an error: its budgets are missed, not left out.
        std::string error;
    };
    std::map<std::string, Measured> m_runs;
};

// Prints the rows as a table under `title`; returns how many were missed.
int printBudgets(std::ostream& out, const std::vector<BudgetRow>& rows,
                 const std::string& title = "Budgets (each figure from this run)");

// A benchmark program's run after its main has made what the benchmarks need (the
// sealed run, an application object): the benchmarks named on the command line,
// then their budgets. The program's exit status: 1 when a budget was missed or an
// argument is unknown.
int runBenchmarks(int argc, char** argv);

}  // namespace melko::bench
