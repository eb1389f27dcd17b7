#pragma once
// One dB spectrum split into the seven broad bands, single-spectrum collision
// checks and the difference between two successive spectra. Pure functions.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace melko {

struct StandardBand {
    const char* name;
    std::int64_t lowHz;
    std::int64_t highHz;
};

// sub_bass 20-60, bass 60-250, low_mid 250-500, mid 500-2000, high_mid 2000-4000,
// presence 4000-6000, brilliance 6000-20000.
const std::vector<StandardBand>& standardBands();
const std::map<std::string, std::string>& bandSuggestions();

struct BandInfo {
    std::string name;
    std::int64_t freqLow = 0;
    std::int64_t freqHigh = 0;
    float energyDB = -120;
    float peakFreq = 0;
    float peakMag = -120;
    std::int64_t binStart = 0;
    std::int64_t binEnd = 0;
    std::int64_t binCount = 0;
};

struct CollisionIssue {
    std::string band;
    std::pair<std::int64_t, std::int64_t> freqRange;
    float energyDB = 0;
    std::string severity;
    std::string suggestion;
};

struct CollisionCheck {
    std::vector<CollisionIssue> issues;
    std::string summary;
};

struct DifferentialSpectrum {
    std::vector<float> diff;
    float onsetEnergy = 0;
    bool isOnset = false;
};

std::int64_t frequencyToBin(float freq, int sampleRate, int fftSize, int binsPerFrame);
float binToFrequency(std::int64_t bin, int sampleRate, int fftSize, int binsPerFrame);
float getEnergyInRange(const std::vector<float>& bins, std::int64_t freqLow, std::int64_t freqHigh, int sampleRate,
                       int fftSize);
std::vector<BandInfo> analyzeBands(const std::vector<float>& bins, int sampleRate, int fftSize);
CollisionCheck analyzeCollision(const std::vector<float>& bins, float thresholdDB, int sampleRate, int fftSize);
DifferentialSpectrum computeDifferentialSpectrum(const std::vector<float>& current, const std::vector<float>& previous);

// The (first, last) bin of each standard band for a spectrum of `count` bins, as
// analyzeBands clamps them; count must be positive.
std::vector<std::pair<std::int64_t, std::int64_t>> standardBandBinRanges(std::size_t count, int sampleRate,
                                                                         int fftSize);

// "high" (>= 12 dB over), "medium" (>= 6), "low" (>= 3), else "minimal".
std::string classifySeverity(float energy, float threshold);

}  // namespace melko
