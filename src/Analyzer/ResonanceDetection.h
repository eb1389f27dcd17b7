#pragma once
// Resonant peaks: local maxima that stand out over a running-median envelope,
// with a Q from their width 3 dB down. Pure functions.

#include <cstdint>
#include <vector>

namespace melko {

struct ResonantPeak {
    float freqHz = 0;
    std::int64_t binIndex = 0;
    float prominenceDB = 0;
    float qEstimate = 0;
    bool operator==(const ResonantPeak&) const = default;
};

// Running median over [i - h, i + h] (clipped at the ends; the upper middle for
// an even window).
std::vector<float> spectralEnvelope(const std::vector<float>& values, int halfWindow);

// Most prominent first; equal prominences in bin order.
std::vector<ResonantPeak> detectResonantPeaks(const std::vector<float>& bins, int sampleRate, int fftSize,
                                              int binsPerFrame, float minProminenceDB);

}  // namespace melko
