/*
 * Reduces the loudness values of many frames to one summary by gating momentary energies twice,
 * first at a fixed level and then relative to the mean of what passed. Averages for the gates and
 * the short-term value are taken on energies and converted afterwards, while the momentary mean
 * averages the converted values. dictionary writes the result as JSON and omits optional values
 * that were not found.
 */
#include "Analyzer/LoudnessSummary.h"

#include <algorithm>
#include <cmath>

namespace melko {

namespace {

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

bool usableEnergy(const std::optional<double>& e) {
    return e && std::isfinite(*e) && *e > 0;
}

}  // namespace

std::optional<LoudnessSummary> LoudnessSummary::compute(std::int64_t frameCount,
                                                        const std::vector<LoudnessMetrics>& metrics) {
    if (frameCount <= 0) return std::nullopt;
    const auto L = &LoudnessMetrics::lufs;
    std::vector<double> energies;
    for (const auto& m : metrics)
        if (usableEnergy(m.momentaryEnergy)) energies.push_back(*m.momentaryEnergy);
    // Without one usable momentary energy there is no summary, even if short-term values or peaks
    // exist. Past this point energies is not empty, which max_element below needs.
    if (energies.empty()) return std::nullopt;

    LoudnessSummary s;
    std::vector<double> absolute;
    for (double e : energies)
        if (std::isfinite(e) && e > 1e-24 && L(e) > -70.0) absolute.push_back(e);
    // When everything is at or below the absolute gate, the ungated energies are used, so a very
    // quiet track still gets a figure.
    const std::vector<double>& base = absolute.empty() ? energies : absolute;
    s.ungatedIntegratedLUFS = L(mean(base));
    s.relativeGateLUFS = s.ungatedIntegratedLUFS - 10.0;
    std::vector<double> relative;
    // For energies 1, 1 and 0.01 the mean of 0.67 gives about -2.4, so the gate is about -12.4.
    // The third, at -20.7, is dropped and the integrated value becomes -0.691.
    for (double e : absolute)
        if (L(e) > s.relativeGateLUFS) relative.push_back(e);
    const std::vector<double>& final = relative.empty() ? base : relative;
    s.integratedLUFS = L(mean(final));
    s.gatedFrameCount = static_cast<std::int64_t>(final.size());

    std::vector<double> shortTerm;
    for (const auto& m : metrics)
        if (usableEnergy(m.shortTermEnergy)) shortTerm.push_back(*m.shortTermEnergy);
    if (!shortTerm.empty()) s.shortTermLUFS = L(mean(shortTerm));

    std::vector<double> momentary;
    for (double e : energies) momentary.push_back(L(e));
    // A mean of decibel values, so quiet frames pull it down further than they would a mean of
    // energies.
    s.momentaryMeanLUFS = mean(momentary);
    s.momentaryMaxLUFS = *std::max_element(momentary.begin(), momentary.end());

    // The first finite peak seeds the maximum through value_or; with none, the field stays empty.
    for (const auto& m : metrics)
        if (m.samplePeakDBFS && std::isfinite(*m.samplePeakDBFS))
            s.samplePeakDBFS = std::max(s.samplePeakDBFS.value_or(*m.samplePeakDBFS), *m.samplePeakDBFS);

    s.frameCount = frameCount;
    // Counts each entry of metrics, including those whose momentary energy was unusable;
    // gatedFrameCount counts the energies behind the integrated value.
    s.loudnessFrameCount = static_cast<std::int64_t>(metrics.size());
    return s;
}

Json LoudnessSummary::dictionary(const std::string& trackName, float beatStart, float beatEnd) const {
    Json out = {
        {"track_name", trackName},
        {"beat_start", static_cast<double>(beatStart)},
        {"beat_end", static_cast<double>(beatEnd)},
        {"lufs_i", integratedLUFS},
        {"lufs_i_ungated", ungatedIntegratedLUFS},
        {"frame_count", frameCount},
        {"loudness_frame_count", loudnessFrameCount},
        {"gated_frame_count", gatedFrameCount},
        {"absolute_gate_lufs", absoluteGateLUFS},
        {"relative_gate_lufs", relativeGateLUFS},
        {"loudness_method", method},
    };
    if (shortTermLUFS) out["lufs_s"] = *shortTermLUFS;
    if (momentaryMeanLUFS) out["lufs_m_mean"] = *momentaryMeanLUFS;
    if (momentaryMaxLUFS) out["lufs_m_max"] = *momentaryMaxLUFS;
    if (samplePeakDBFS) out["sample_peak_dbfs"] = *samplePeakDBFS;
    return out;
}

}  // namespace melko
