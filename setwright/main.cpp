// setwright <sub-command> [options] <set>: see `setwright --help`.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "GzipFile.h"

int main(int argc, char** argv) {
    // A write past a file-size limit fails with an error we report, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ended mid-write, it takes its hidden temporary file with it.
    setwright::removeTemporaryFileOnSignals();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return setwright::runCommandLine(args, std::cout, std::cerr);
}
