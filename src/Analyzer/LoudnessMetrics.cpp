#include "Analyzer/LoudnessMetrics.h"

#include <cmath>

namespace melko {

double LoudnessMetrics::lufs(double energy) {
    if (!std::isfinite(energy) || !(energy > 1e-24)) return -120.0;
    return -0.691 + 10.0 * std::log10(energy);
}

Json LoudnessMetrics::dictionary() const {
    Json out = Json::object();
    auto put = [&out](const char* key, const std::optional<double>& v) {
        if (v) out[key] = *v;
    };
    put("lufs_i", integratedLUFS);
    put("lufs_s", shortTermLUFS);
    put("lufs_m", momentaryLUFS);
    put("integrated_energy", integratedEnergy);
    put("short_term_energy", shortTermEnergy);
    put("momentary_energy", momentaryEnergy);
    put("sample_peak_dbfs", samplePeakDBFS);
    put("sample_rate", sampleRate);
    if (samplesAnalyzed) out["samples_analyzed"] = *samplesAnalyzed;
    if (method) out["loudness_method"] = *method;
    return out;
}

std::optional<int> LoudnessMetrics::usableSampleRate() const {
    // Anything outside audio rates would only make every frequency meaningless.
    // The bounds are those of the rounded rate (1,000 to 1,536,000 Hz); within
    // them adding one half is exact, so truncating rounds half away from zero
    // without a library call on every frame.
    if (!sampleRate || !(*sampleRate >= 999.5 && *sampleRate < 1'536'000.5)) return std::nullopt;
    return static_cast<int>(*sampleRate + 0.5);
}

}  // namespace melko
