// The final table of scripts/bench: melko-bench-budgets ROWS [PROGRAM=STATUS...]
// prints the budget rows every benchmark program appended to ROWS as one table,
// and exits 1 when a row was missed. Each PROGRAM=STATUS is how a program ended:
// 0 with all its budgets met, 1 with one missed; any other status (a crash, a
// refused argument said with 1 and no missed row) misses a row of its own, since
// its figures are not all in.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BudgetReport.h"

using melko::bench::BudgetRow;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: melko-bench-budgets ROWS [PROGRAM=STATUS...]\n";
        return 2;
    }
    std::vector<BudgetRow> rows;
    std::ifstream records(argv[1]);
    for (std::string line; std::getline(records, line);) {
        BudgetRow row;
        if (BudgetRow::fromRecord(line, row)) rows.push_back(std::move(row));
        else {
            row.verdict = BudgetRow::Verdict::missed;
            row.area = "Budget rows";
            row.what = "a line of the rows file that is no row";
            row.error = line.substr(0, 60);
            rows.push_back(std::move(row));
        }
    }
    for (int i = 2; i < argc; ++i) {
        const std::string ended = argv[i];
        const std::size_t equals = ended.rfind('=');
        const std::string program = ended.substr(0, equals);
        const std::string status = equals == std::string::npos ? std::string("?") : ended.substr(equals + 1);
        bool missedOne = false;
        for (const BudgetRow& row : rows)
            missedOne = missedOne || (row.program == program && row.verdict == BudgetRow::Verdict::missed);
        if (status == "0" || (status == "1" && missedOne)) continue;
        BudgetRow row;
        row.program = program;
        row.verdict = BudgetRow::Verdict::missed;
        row.area = program;
        row.what = "the program's run";
        row.error = "it ended with status " + status + " (its output above says why)";
        rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        std::cout << "\nNo budgets in this run\n";
        return 0;
    }
    return melko::bench::printBudgets(std::cout, rows,
                                      "Budgets of every benchmark program (each figure from this run)") > 0
               ? 1
               : 0;
}
