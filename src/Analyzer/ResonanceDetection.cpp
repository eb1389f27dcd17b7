/*
 * Finds narrow peaks in a spectrum given in dB. Each bin is compared with a running median of its
 * neighbourhood; those that stand out far enough and are no lower than their neighbours become
 * peaks, with a Q from how far the curve stays within 3 dB. The result is sorted by prominence.
 */
#include "Analyzer/ResonanceDetection.h"

#include <algorithm>

namespace melko {

std::vector<float> spectralEnvelope(const std::vector<float>& values, int halfWindow) {
    const std::int64_t n = static_cast<std::int64_t>(values.size());
    const std::int64_t h = std::max(0, halfWindow);
    std::vector<float> out(values.size());
    std::vector<float> window;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t lo = std::max<std::int64_t>(0, i - h);
        const std::int64_t hi = std::min(i + h, n - 1);
        // Near an end the window shrinks instead of being padded: with h = 6, bin 0 sees bins 0 to
        // 6, and the median is element 3 of those 7. It is refilled for each bin because
        // nth_element reorders it.
        window.assign(values.begin() + lo, values.begin() + hi + 1);
        const auto mid = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
        std::nth_element(window.begin(), mid, window.end());
        out[static_cast<std::size_t>(i)] = *mid;
    }
    return out;
}

std::vector<ResonantPeak> detectResonantPeaks(const std::vector<float>& bins, int sampleRate, int fftSize,
                                              int binsPerFrame, float minProminenceDB) {
    const std::int64_t n = static_cast<std::int64_t>(bins.size());
    if (n < 3) return {};
    const auto env = spectralEnvelope(bins, 6);
    // FFT bins per input bin, at least 1: an fftSize of 4096 with 512 bins per frame gives 4.
    const float d = std::max(1.0f, static_cast<float>(fftSize) / static_cast<float>(2 * binsPerFrame));
    auto freq = [&](std::int64_t i) {
        return d * static_cast<float>(i) * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
    };
    std::vector<ResonantPeak> peaks;
    for (std::int64_t i = 1; i <= n - 2; ++i) {
        const float v = bins[static_cast<std::size_t>(i)];
        const float prominence = v - env[static_cast<std::size_t>(i)];
        if (prominence < minProminenceDB) continue;
        // Equal neighbours pass, so a flat top can give several peaks.
        if (!(bins[static_cast<std::size_t>(i - 1)] <= v && bins[static_cast<std::size_t>(i + 1)] <= v)) continue;
        std::int64_t l = i;
        while (l > 0 && bins[static_cast<std::size_t>(l)] > v - 3) --l;
        std::int64_t r = i;
        while (r < n - 1 && bins[static_cast<std::size_t>(r)] > v - 3) ++r;
        const float width = freq(r) - freq(l);
        // The bin spacing cancels out: a peak at bin 100 that falls 3 dB by bins 95 and 105 gets
        // 100 / 10 = 10. A width of 1 Hz or less counts as 1 Hz, which avoids a division by zero;
        // the result is then held within 0.1 to 18.
        float q = width > 1.0f ? freq(i) / width : freq(i);
        if (q <= 0.1f) q = 0.1f;
        if (q > 18.0f) q = 18.0f;
        peaks.push_back({freq(i), i, prominence, q});
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const ResonantPeak& a, const ResonantPeak& b) { return a.prominenceDB > b.prominenceDB; });
    return peaks;
}

}  // namespace melko
