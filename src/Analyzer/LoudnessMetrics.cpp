/*
 * Converts energy to loudness on a log scale with a floor of -120, and writes a frame's values to
 * JSON with absent ones left out rather than set to null.
 */
#include "Analyzer/LoudnessMetrics.h"

#include <cmath>

namespace melko {

double LoudnessMetrics::lufs(double energy) {
    // Zero, negative, NaN and infinite energies stop before the logarithm. An energy of 1 passes
    // and gives -0.691.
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

}  // namespace melko
