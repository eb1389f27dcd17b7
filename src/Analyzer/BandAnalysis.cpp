/*
 * Turns a spectrum of dB values into readings for seven broad bands. Both the band report and the
 * collision check map band edges in Hz to bins through frequencyToBin, then average the bins
 * between them. The collision check keeps the bands above a threshold and gives each a severity, a
 * piece of advice and a share in the summary line. A separate function compares two spectra bin by
 * bin to detect a sudden rise. Nothing is kept between calls except the constant tables.
 */
#include "Analyzer/BandAnalysis.h"

#include <algorithm>

#include <fmt/format.h>

#include "Analyzer/SpectrumBuffer.h"
#include "Support/NumberText.h"

namespace melko {

namespace {
// Edges are mapped as if a frame had this many bins, whatever the real length of the vector, which
// is used only to clamp the result.
constexpr int kBinsPerFrame = 128;
}

const std::vector<StandardBand>& standardBands() {
    static const std::vector<StandardBand> bands = {
        {"sub_bass", 20, 60},     {"bass", 60, 250},        {"low_mid", 250, 500},       {"mid", 500, 2000},
        {"high_mid", 2000, 4000}, {"presence", 4000, 6000}, {"brilliance", 6000, 20000},
    };
    return bands;
}

// The keys must match the names in standardBands(), because analyzeCollision looks advice up by
// band name and uses a generic sentence when there is none.
const std::map<std::string, std::string>& bandSuggestions() {
    static const std::map<std::string, std::string> table = {
        {"sub_bass", "Consider using a high-pass filter on non-bass elements or sidechaining the sub-bass"},
        {"bass", "Use EQ to carve space between bass and kick, or apply sidechain compression"},
        {"low_mid", "Cut muddy frequencies (200-500Hz) on guitars, keys, or vocals to create clarity"},
        {"mid", "Apply gentle cuts around 1kHz on competing elements to reduce boxiness"},
        {"high_mid", "Reduce harshness by cutting 2-4kHz on elements that don't need presence"},
        {"presence", "Be selective about which elements occupy the 4-6kHz presence range"},
        {"brilliance", "High frequencies can stack up quickly - consider low-pass filtering some elements"},
    };
    return table;
}

// One reduced bin stands for d FFT bins, and d never drops below 1. At 44100 Hz, 2048 points and
// 128 bins, d is 8 and a bin is about 172.3 Hz wide. The cast truncates, so 250 Hz (1.45) gives
// bin 1 and 2000 Hz (11.61) gives bin 11. The result is not clamped to the spectrum, so callers
// must do that.
std::int64_t frequencyToBin(float freq, int sampleRate, int fftSize, int binsPerFrame) {
    const float d = std::max(1.0f, static_cast<float>(fftSize) / static_cast<float>(binsPerFrame + binsPerFrame));
    const float x = (static_cast<float>(fftSize) * freq) / static_cast<float>(sampleRate) / d;
    return static_cast<std::int64_t>(x);
}

// Gives the lower edge of the bin under frequencyToBin's truncation, not its middle: bin 11 is
// about 1895 Hz in a 128-bin frame of 2048 points at 44100 Hz.
float binToFrequency(std::int64_t bin, int sampleRate, int fftSize, int binsPerFrame) {
    const float d = std::max(1.0f, static_cast<float>(fftSize) / static_cast<float>(binsPerFrame + binsPerFrame));
    return d * static_cast<float>(bin) * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
}

float getEnergyInRange(const std::vector<float>& bins, std::int64_t freqLow, std::int64_t freqHigh, int sampleRate,
                       int fftSize) {
    const std::int64_t count = static_cast<std::int64_t>(bins.size());
    const std::int64_t lo = frequencyToBin(static_cast<float>(freqLow), sampleRate, fftSize, kBinsPerFrame);
    const std::int64_t hi = frequencyToBin(static_cast<float>(freqHigh), sampleRate, fftSize, kBinsPerFrame);
    const std::int64_t start = std::max<std::int64_t>(0, lo);
    const std::int64_t end = std::min(count - 1, hi);
    // Reached for an empty spectrum, where end is -1, and for a range that starts past the last
    // bin. It also keeps the unsigned length below from wrapping.
    if (end < start) return -120.0f;
    return averageMagDB(bins.data() + start, static_cast<std::size_t>(end - start + 1));
}

std::vector<std::pair<std::int64_t, std::int64_t>> standardBandBinRanges(std::size_t count, int sampleRate,
                                                                         int fftSize) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    const std::int64_t n = static_cast<std::int64_t>(count);
    for (const auto& band : standardBands()) {
        const std::int64_t lo = frequencyToBin(static_cast<float>(band.lowHz), sampleRate, fftSize, kBinsPerFrame);
        const std::int64_t hi = frequencyToBin(static_cast<float>(band.highHz), sampleRate, fftSize, kBinsPerFrame);
        // Unlike getEnergyInRange, this forces start <= end inside the spectrum, so each range
        // holds at least one bin. With 10 bins, brilliance (34 to 116) collapses to bin 9 alone.
        // Both ends are inclusive, so neighbours can share a bin: bass is 0 to 1 and low_mid 1 to
        // 2 in a 128-bin frame at 44100 Hz and 2048 points.
        const std::int64_t end = std::max<std::int64_t>(0, std::min(n - 1, hi));
        const std::int64_t start = std::min(std::max<std::int64_t>(0, lo), end);
        out.emplace_back(start, end);
    }
    return out;
}

// Returns one entry per standard band even for an empty spectrum; the entries then keep BandInfo's
// defaults of -120 dB and no bins.
std::vector<BandInfo> analyzeBands(const std::vector<float>& bins, int sampleRate, int fftSize) {
    std::vector<BandInfo> out;
    const auto ranges = bins.empty() ? std::vector<std::pair<std::int64_t, std::int64_t>>{}
                                     : standardBandBinRanges(bins.size(), sampleRate, fftSize);
    for (std::size_t b = 0; b < standardBands().size(); ++b) {
        const auto& band = standardBands()[b];
        BandInfo info;
        info.name = band.name;
        info.freqLow = band.lowHz;
        info.freqHigh = band.highHz;
        if (!bins.empty()) {
            const auto [start, end] = ranges[b];
            std::int64_t peak = start;
            // The strict comparison leaves the peak on the lowest bin when several are equally
            // loud.
            for (std::int64_t i = start; i <= end; ++i)
                if (bins[i] > bins[peak]) peak = i;
            info.peakMag = bins[peak];
            info.peakFreq = binToFrequency(peak, sampleRate, fftSize, kBinsPerFrame);
            info.energyDB = averageMagDB(bins.data() + start, static_cast<std::size_t>(end - start + 1));
            info.binStart = start;
            info.binEnd = end;
            info.binCount = end - start + 1;
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Limits are inclusive and tested from the top down: -14 dB against a threshold of -20 is 6 over
// and gives "medium".
std::string classifySeverity(float energy, float threshold) {
    const float excess = energy - threshold;
    if (excess >= 12) return "high";
    if (excess >= 6) return "medium";
    if (excess >= 3) return "low";
    return "minimal";
}

namespace {

std::string generateCollisionSummary(const std::vector<CollisionIssue>& issues, float thresholdDB) {
    if (issues.empty()) return "No frequency collisions detected above " + fixed(thresholdDB, 1) + " dB threshold";
    int h = 0, m = 0, l = 0;
    for (const auto& i : issues) {
        if (i.severity == "high") ++h;
        else if (i.severity == "medium") ++m;
        else if (i.severity == "low") ++l;
    }
    // Without a high issue the wording stays "minor", even when some are medium. In the other
    // message the total also includes "minimal" issues, so it can exceed the sum of the three
    // counts.
    if (h == 0)
        return fmt::format("Found {} minor frequency collision(s) - may benefit from subtle EQ adjustments",
                           issues.size());
    return fmt::format(
        "Found {} frequency collision(s): {} high severity, {} medium, {} low - consider EQ or sidechain compression",
        issues.size(), h, m, l);
}

}  // namespace

CollisionCheck analyzeCollision(const std::vector<float>& bins, float thresholdDB, int sampleRate, int fftSize) {
    CollisionCheck result;
    if (bins.empty()) {
        result.summary = "No spectrum data available - ensure the Melko analyzer plugin is receiving audio";
        return result;
    }
    for (const auto& band : standardBands()) {
        const float e = getEnergyInRange(bins, band.lowHz, band.highHz, sampleRate, fftSize);
        // A band exactly at the threshold is not an issue, and writing the test this way also
        // drops NaN. A band 1 dB over is still listed, as "minimal".
        if (!(e > thresholdDB)) continue;
        auto advice = bandSuggestions().find(band.name);
        result.issues.push_back(
            {band.name,
             {band.lowHz, band.highHz},
             e,
             classifySeverity(e, thresholdDB),
             advice != bandSuggestions().end()
                 ? advice->second
                 : fmt::format("High energy detected in {} range - check for frequency masking", band.name)});
    }
    result.summary = generateCollisionSummary(result.issues, thresholdDB);
    return result;
}

DifferentialSpectrum computeDifferentialSpectrum(const std::vector<float>& current,
                                                 const std::vector<float>& previous) {
    DifferentialSpectrum out;
    // Spectra of different lengths cannot be paired, so the result stays empty with no onset. The
    // check for empty input also prevents a division by zero below.
    if (current.empty() || current.size() != previous.size()) return out;
    out.diff.resize(current.size());
    for (std::size_t i = 0; i < current.size(); ++i) {
        out.diff[i] = current[i] - previous[i];
        if (out.diff[i] > 0) out.onsetEnergy += out.diff[i];
    }
    // Only rises add to the energy, but the divisor counts all bins, so this is the mean rise per
    // bin. With 128 bins the sum must exceed 384: 64 bins up 8 dB give 4 and count as an onset,
    // while 32 such bins give 2 and do not.
    out.isOnset = out.onsetEnergy / static_cast<float>(current.size()) > 3.0f;
    return out;
}

}  // namespace melko
