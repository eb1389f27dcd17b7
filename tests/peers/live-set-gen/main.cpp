// make-live-set [--large TRACKS MEGABYTES] PATH: writes a generated gzip'd Live Set.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "LiveSetGenerator.h"

// Exit codes: 0 for success or help, 1 when the file could not be written, 2 for wrong arguments.
int main(int argc, char** argv) {
    const std::string usage = "Usage: make-live-set [--large TRACKS MEGABYTES] PATH\n"
                              "Writes a generated Live Set (gzip'd XML) to PATH: by default a small set with every\n"
                              "track kind, one track without a Devices element, names with commas, quotes and\n"
                              "non-ASCII letters, and one track carrying the Melko analyzer.\n";
    // Checked first, since any other single argument is taken as the output path.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    melko::liveset::GenSet set = melko::liveset::sampleSet();
    int at = 1;
    if (argc == 5 && std::string(argv[1]) == "--large") {
        // Shifting by 20 turns megabytes into bytes, so 3 becomes 3145728. atoi yields 0 for text
        // that is not a number, which as TRACKS gives a set without tracks.
        set = melko::liveset::largeSet(std::atoi(argv[2]), static_cast<std::size_t>(std::atol(argv[3])) << 20);
        at = 4;
    } else if (argc != 2) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    std::string error;
    if (!melko::liveset::writeLiveSet(argv[at], set, &error)) {
        std::fprintf(stderr, "make-live-set: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
