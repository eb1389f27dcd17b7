#pragma once
// One EQ move for a track, as the mix analysis computes it and an EQ Eight band
// takes it.

#include <string>

namespace melko {

struct EQMove {
    float frequency = 1000;  // Hz
    float gain = 0;          // dB
    float q = 1;
    std::string filterType = "bell";  // a name or alias of an EQ Eight filter type
};

}  // namespace melko
