#pragma once
// The budgets the benchmarks are held to, and a reporter that prints each figure
// of the run against its budget after the usual console output.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace melko::bench {

class BudgetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints the budget table for what ran; returns how many budgets were missed.
    int printBudgets(std::ostream& out) const;

private:
    struct Measured {
        double secondsPerIteration = 0;
        std::map<std::string, double> counters;
        // Set when the benchmark ended with an error: its budgets are missed, not left out.
        std::string error;
    };
    std::map<std::string, Measured> m_runs;
};

}  // namespace melko::bench
