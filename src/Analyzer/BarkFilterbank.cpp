/*
 * Reduces a dB spectrum to 24 Bark bands. The band table supplies the edges and centres, from
 * which build() makes one row of triangular weights per band. Applying the bank converts the bins
 * to amplitudes, takes each row's weighted mean and converts that back to dB. A bank fits only
 * spectra of the bin count it was built for. analyzeBarkBands joins the table with the energies
 * from one shared bank.
 */
#include "Analyzer/BarkFilterbank.h"

#include <algorithm>
#include <cmath>

#include "Analyzer/SpectrumBuffer.h"

namespace melko {

// Built on the first call and constant afterwards. The 25 edges make 24 adjoining bands, and the
// three arrays run in parallel, so an entry added to or moved in one must be matched in the
// others. Each index equals its position and serves as the row number in the filterbank.
const std::vector<BarkBand>& barkBands() {
    static const std::vector<BarkBand> bands = [] {
        const float edges[25] = {20,   100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
                                 2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};
        const char* names[24] = {"sub_bass",   "bass_low",       "bass_high",    "low_mid_1",       "low_mid_2",
                                 "mid_low",    "mid_1",          "mid_2",        "mid_3",           "mid_high_1",
                                 "mid_high_2", "mid_high_3",     "presence_low", "presence",        "presence_high",
                                 "upper_mid",  "brilliance_low", "brilliance",   "brilliance_high", "air_low",
                                 "air",        "air_high",       "ultra_high_1", "ultra_high_2"};
        const char* advice[24] = {
            "Sub-bass collision \u2014 use high-pass on non-bass elements or sidechain the sub",
            "Bass fundamentals clashing \u2014 carve with EQ or use sidechain compression",
            "Upper bass buildup \u2014 cut 200-300Hz on guitars/keys to reduce muddiness",
            "Low-mid boxiness \u2014 apply gentle cuts around 300-400Hz on competing elements",
            "Muddiness zone \u2014 this is the #1 mixing problem area, cut aggressively on non-essential elements",
            "Lower midrange buildup \u2014 thin out elements that don't need body here",
            "Midrange congestion \u2014 only lead instruments should dominate here",
            "Nasal quality buildup \u2014 cut around 800Hz on guitars/synths if vocals are present",
            "Upper mid congestion \u2014 check for too many elements in this vocal range",
            "Midrange clarity conflict \u2014 reserve for lead elements (vocals, lead synth)",
            "Upper midrange buildup \u2014 thin competing elements to clear space",
            "Presence zone overlap \u2014 be selective about which elements get presence",
            "Lower presence clash \u2014 competing attack transients from multiple instruments",
            "Vocal presence conflict \u2014 this is critical for vocal clarity, cut others here",
            "Harshness zone \u2014 reduce 2.3-2.7kHz on harsh elements (distorted guitars, bright synths)",
            "Clarity conflict \u2014 consonants and transients compete here, use dynamic EQ",
            "Brilliance overlap \u2014 too many bright elements, consider low-pass filtering some",
            "Sibilance zone \u2014 de-ess vocals, tame bright synths in this range",
            "Upper brilliance clash \u2014 high frequency stacking, low-pass non-essential elements",
            "Lower air conflict \u2014 air frequencies add up quickly, be selective",
            "Air band overlap \u2014 only a few elements should have energy here (cymbals, air)",
            "Upper air clash \u2014 consider low-pass filtering elements that don't need shimmer",
            "Ultra-high buildup \u2014 typically only cymbals and reverb tails belong here",
            "Extreme high frequency content \u2014 usually noise or artifacts, consider low-pass"};
        std::vector<BarkBand> out;
        // The centre is the arithmetic mean of the edges, so the first band, 20 to 100 Hz, is
        // centred on 60 Hz.
        for (int i = 0; i < 24; ++i)
            out.push_back({i, names[i], edges[i], edges[i + 1], (edges[i] + edges[i + 1]) * 0.5f, advice[i]});
        return out;
    }();
    return bands;
}

namespace {

// Spacing in Hz between bins, by the same formula as spectrumBinFrequency; the two must stay in
// step or nearestSpectrumBin would pick the wrong bin. 128 bins at 44100 Hz and 2048 points are
// about 172.3 Hz apart. Once n passes half the FFT size, the factor stays at 1.
float binWidth(std::int64_t n, int sampleRate, int fftSize) {
    const float d = std::max(1.0f, static_cast<float>(fftSize) / static_cast<float>(n + n));
    return d * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
}

}  // namespace

float spectrumBinFrequency(std::int64_t i, std::int64_t binCount, int sampleRate, int fftSize) {
    const float d = std::max(1.0f, static_cast<float>(fftSize) / static_cast<float>(binCount + binCount));
    return d * static_cast<float>(i) * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
}

// Rounds to the closest bin, where frequencyToBin in the band analysis truncates: at a width of
// 172.3 Hz, 150 Hz (0.87) gives bin 1.
std::optional<std::int64_t> nearestSpectrumBin(float frequency, std::int64_t n, int sampleRate, int fftSize) {
    const float w = binWidth(n, sampleRate, fftSize);
    // A width of zero, as from a sample rate of 0, or NaN cannot be divided by, so bin 0 is the
    // answer if there is one.
    if (!(w > 0)) {
        if (n == 0) return std::nullopt;
        return 0;
    }
    const float j = std::round(frequency / w);
    // The range is checked while the value is still a float, because casting a non-finite or
    // oversized float to an integer is undefined.
    if (!std::isfinite(j) || j < 0 || j >= static_cast<float>(n)) return std::nullopt;
    return static_cast<std::int64_t>(j);
}

std::vector<float> applyWeightedFilterbank(const std::vector<std::vector<float>>& weights, std::int64_t bandCount,
                                           std::int64_t spectrumBinCount, const std::vector<float>& bins) {
    const std::size_t bands = static_cast<std::size_t>(std::max<std::int64_t>(0, bandCount));
    // Weights are tied to bin positions, so a spectrum of another length would be read at the
    // wrong frequencies; it gives the silent floor for each band instead.
    if (static_cast<std::int64_t>(bins.size()) != spectrumBinCount) return std::vector<float>(bands, -120.0f);
    std::vector<float> amplitude(bins.size());
    // The mean is taken over amplitudes, since averaging dB values would understate loud bins.
    // Converting once here also spares repeating it for each band.
    for (std::size_t i = 0; i < bins.size(); ++i) amplitude[i] = dbToMag(bins[i]);
    std::vector<float> out(bands, -120.0f);
    for (std::size_t b = 0; b < bands && b < weights.size(); ++b) {
        float num = 0, den = 0;
        const auto& row = weights[b];
        for (std::size_t i = 0; i < row.size() && i < amplitude.size(); ++i) {
            // Dividing by the sum of the weights used keeps wide bands from reading louder than
            // narrow ones. Weights 0.5 and 1 on amplitudes 0.4 and 0.1 give 0.3 / 1.5 = 0.2.
            if (row[i] > 0) {
                num += row[i] * amplitude[i];
                den += row[i];
            }
        }
        // A row without a positive weight keeps -120, as does a band beyond the last row.
        if (den > 0) out[b] = magToDB(num / den);
    }
    return out;
}

// Makes a row of binCount weights per band; a negative count is treated as 0 and gives empty rows.
BarkFilterbank BarkFilterbank::build(std::int64_t binCount, int sampleRate, int fftSize) {
    const std::int64_t n = std::max<std::int64_t>(0, binCount);
    BarkFilterbank fb;
    fb.bandCount = 24;
    fb.binCount = n;
    fb.weights.assign(24, std::vector<float>(static_cast<std::size_t>(n), 0.0f));
    for (const auto& band : barkBands()) {
        auto& row = fb.weights[static_cast<std::size_t>(band.index)];
        bool any = false;
        for (std::int64_t i = 0; i < n; ++i) {
            const float f = spectrumBinFrequency(i, n, sampleRate, fftSize);
            if (!(band.lowHz <= f && f <= band.highHz)) continue;
            float w;
            // The weight climbs from 0 at the low edge to 1 at the centre, then falls to 0 at the
            // high edge. For 2000 to 2320 Hz, centred on 2160, a bin at 2067.2 Hz gets 67.2 / 160
            // = 0.42 and one at 2239.5 Hz gets 80.5 / 160 = 0.50.
            if (f <= band.centerHz) {
                const float div = band.centerHz - band.lowHz;
                w = div > 0 ? (f - band.lowHz) / div : 1.0f;
            } else {
                const float div = band.highHz - band.centerHz;
                w = div > 0 ? (band.highHz - f) / div : 1.0f;
            }
            row[static_cast<std::size_t>(i)] = std::max(0.0f, w);
            any = any || w > 0;
        }
        // Low bands can be narrower than the bin spacing. With 128 bins at 44100 Hz, 400 to 510 Hz
        // falls between the bins at 344.5 and 516.8 Hz, so bin 3, nearest to the 455 Hz centre,
        // gets full weight. A centre beyond the last bin leaves the row at zero, and the band then
        // reads -120 dB.
        if (!any)
            if (auto j = nearestSpectrumBin(band.centerHz, n, sampleRate, fftSize))
                row[static_cast<std::size_t>(*j)] = 1.0f;
    }
    return fb;
}

std::vector<float> BarkFilterbank::apply(const std::vector<float>& bins) const {
    return applyWeightedFilterbank(weights, bandCount, binCount, bins);
}

const BarkFilterbank& sharedBarkFilterbank() {
    static const BarkFilterbank bank = BarkFilterbank::build(128, 44100, 2048);
    return bank;
}

// The shared bank accepts 128 bins; any other length still returns 24 entries, each at -120 dB.
std::vector<BarkBandInfo> analyzeBarkBands(const std::vector<float>& bins, int, int) {
    const auto energies = sharedBarkFilterbank().apply(bins);
    std::vector<BarkBandInfo> out;
    for (const auto& band : barkBands())
        out.push_back({band.name, band.index, band.lowHz, band.highHz, band.centerHz,
                       energies[static_cast<std::size_t>(band.index)]});
    return out;
}

}  // namespace melko
