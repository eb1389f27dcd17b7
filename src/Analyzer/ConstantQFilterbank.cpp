/*
 * Lays out note bins spaced evenly in pitch and uses them to read a dB spectrum as one level per
 * note. build places the bands from minFrequency upwards, then gives each a row of weights over
 * the spectrum bins; apply hands those rows to the shared weighting helper. analyzeCQT runs both
 * steps for one spectrum and pairs levels with bands by index, so the two must keep the same
 * order.
 */
#include "Analyzer/ConstantQFilterbank.h"

#include <algorithm>
#include <cmath>

#include "Analyzer/BarkFilterbank.h"

namespace melko {

std::int64_t midiNoteNumber(float f) {
    // Zero, negative and NaN frequencies have no usable logarithm, so they give note 0.
    if (!(f > 0)) return 0;
    return static_cast<std::int64_t>(std::round(12.0f * std::log2(f / 440.0f) + 69.0f));
}

std::string noteName(std::int64_t m) {
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The second remainder keeps the index within 0 to 11 for negative notes. Note 69 gives index
    // 9 and octave 69 / 12 - 1 = 4, hence "A4".
    const std::int64_t index = ((m % 12) + 12) % 12;
    return std::string(names[index]) + std::to_string(m / 12 - 1);
}

ConstantQFilterbank ConstantQFilterbank::build(std::int64_t spectrumBinCount, int sampleRate, int fftSize,
                                               float minFrequency, std::int64_t binCount, std::int64_t binsPerOctave) {
    ConstantQFilterbank fb;
    const std::int64_t n = std::max<std::int64_t>(1, spectrumBinCount);
    const std::int64_t b = std::max<std::int64_t>(1, binsPerOctave);
    const float r = std::pow(2.0f, 1.0f / static_cast<float>(b));
    const float s = std::sqrt(r);
    const float nyquist = static_cast<float>(sampleRate) * 0.5f;
    for (std::int64_t k = 0; k < binCount; ++k) {
        const float centre = std::pow(2.0f, static_cast<float>(k) / static_cast<float>(b)) * minFrequency;
        // With a positive minFrequency the centres rise with k, so the first one at or past
        // Nyquist ends the list. A NaN centre ends it too.
        if (!(centre < nyquist)) break;
        const std::int64_t midi = midiNoteNumber(centre);
        fb.bands.push_back({k, noteName(midi), midi, centre / s, centre, s * centre});
    }
    fb.bandCount = static_cast<std::int64_t>(fb.bands.size());
    fb.spectrumBinCount = n;
    fb.binsPerOctave = b;
    fb.q = 1.0f / (r - 1.0f);
    fb.weights.assign(fb.bands.size(), std::vector<float>(static_cast<std::size_t>(n), 0.0f));
    for (std::size_t k = 0; k < fb.bands.size(); ++k) {
        const float c = fb.bands[k].centerHz;
        auto& row = fb.weights[k];
        bool any = false;
        for (std::int64_t i = 0; i < n; ++i) {
            const float f = spectrumBinFrequency(i, n, sampleRate, fftSize);
            if (!(f > 0)) continue;
            // Distance from the centre in note bins: the weight is 1 at the centre and falls to 0
            // one bin away. At 12 bins per octave, a quarter tone off gives 0.5.
            const float d = static_cast<float>(b) * std::log2(f / c);
            if (std::fabs(d) <= 1.0f) {
                row[static_cast<std::size_t>(i)] = 1.0f - std::fabs(d);
                any = any || row[static_cast<std::size_t>(i)] > 0;
            }
        }
        // A low note can be narrower than the gap between spectrum bins and catch none; the
        // nearest bin, if there is one, then carries the whole weight.
        if (!any)
            if (auto j = nearestSpectrumBin(c, n, sampleRate, fftSize)) row[static_cast<std::size_t>(*j)] = 1.0f;
    }
    return fb;
}

std::vector<float> ConstantQFilterbank::apply(const std::vector<float>& bins) const {
    return applyWeightedFilterbank(weights, bandCount, spectrumBinCount, bins);
}

std::vector<ConstantQBinInfo> analyzeCQT(const std::vector<float>& bins, int sampleRate, int fftSize,
                                         float minFrequency, std::int64_t binCount, std::int64_t binsPerOctave) {
    const auto fb = ConstantQFilterbank::build(static_cast<std::int64_t>(bins.size()), sampleRate, fftSize,
                                               minFrequency, binCount, binsPerOctave);
    const auto energies = fb.apply(bins);
    std::vector<ConstantQBinInfo> out;
    for (std::size_t k = 0; k < fb.bands.size(); ++k) {
        const auto& band = fb.bands[k];
        out.push_back({band.noteName, band.index, band.midiNote, band.lowHz, band.highHz, band.centerHz, energies[k]});
    }
    return out;
}

}  // namespace melko
