/*
 * Data layout for reading a spectrum as notes: a filterbank keeps its bands beside a weight
 * matrix, and analyzeCQT flattens bands and levels into plain records. build fills bands, weights
 * and counts together, and apply relies on those sizes matching.
 */
#pragma once
// Musical-note bins (constant Q, sharps only) read from a dB spectrum.

#include <cstdint>
#include <string>
#include <vector>

namespace melko {

struct ConstantQBand {
    std::int64_t index;
    std::string noteName;
    std::int64_t midiNote;
    float lowHz;
    float centerHz;
    float highHz;
};

// Filled by position, with highHz before centerHz, unlike ConstantQBand; reordering these floats
// would swap frequencies without a compile error.
struct ConstantQBinInfo {
    std::string noteName;
    std::int64_t binIndex;
    std::int64_t midiNote;
    float lowHz;
    float highHz;
    float centerHz;
    float energyDB;
};

struct ConstantQFilterbank {
    std::int64_t bandCount = 0;
    std::int64_t spectrumBinCount = 1;
    std::int64_t binsPerOctave = 1;
    float q = 0;
    std::vector<ConstantQBand> bands;
    // One row per band, in the order of bands, each spectrumBinCount long.
    std::vector<std::vector<float>> weights;

    // Bands stop below the Nyquist frequency, so bandCount may be below binCount.
    static ConstantQFilterbank build(std::int64_t spectrumBinCount, int sampleRate, int fftSize, float minFrequency,
                                     std::int64_t binCount, std::int64_t binsPerOctave);
    std::vector<float> apply(const std::vector<float>& bins) const;
};

std::int64_t midiNoteNumber(float frequency);
std::string noteName(std::int64_t midiNote);

std::vector<ConstantQBinInfo> analyzeCQT(const std::vector<float>& bins, int sampleRate, int fftSize,
                                         float minFrequency, std::int64_t binCount, std::int64_t binsPerOctave);

}  // namespace melko
