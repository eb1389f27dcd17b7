#pragma once
// 24 Bark bands with mixing advice, and the weighted filterbank shared with the
// constant-Q bank: each band is a weighted mean of the bins' amplitudes, in dB.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melko {

struct BarkBand {
    std::int64_t index;
    std::string name;
    float lowHz;
    float highHz;
    float centerHz;
    std::string suggestion;
};

struct BarkBandInfo {
    std::string name;
    std::int64_t bandIndex;
    float lowHz;
    float highHz;
    float centerHz;
    float energyDB;
};

const std::vector<BarkBand>& barkBands();

// Weighted mean of the amplitudes per band, in dB; -120 everywhere when the
// spectrum's length is not spectrumBinCount.
std::vector<float> applyWeightedFilterbank(const std::vector<std::vector<float>>& weights, std::int64_t bandCount,
                                           std::int64_t spectrumBinCount, const std::vector<float>& bins);

// Frequency of bin i of an n-bin spectrum, and the nearest bin of a frequency.
float spectrumBinFrequency(std::int64_t i, std::int64_t binCount, int sampleRate, int fftSize);
std::optional<std::int64_t> nearestSpectrumBin(float frequency, std::int64_t spectrumBinCount, int sampleRate,
                                               int fftSize);

struct BarkFilterbank {
    std::int64_t bandCount = 0;
    std::int64_t binCount = 0;
    std::vector<std::vector<float>> weights;

    static BarkFilterbank build(std::int64_t binCount, int sampleRate, int fftSize);
    std::vector<float> apply(const std::vector<float>& bins) const;
};

// Built once for 128 bins, 44,100 Hz and an FFT of 2,048.
const BarkFilterbank& sharedBarkFilterbank();

// Always reads through the shared bank; the rate and FFT size are not used.
std::vector<BarkBandInfo> analyzeBarkBands(const std::vector<float>& bins, int sampleRate, int fftSize);

}  // namespace melko
