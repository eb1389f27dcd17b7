#pragma once
// Gated loudness of one track over a beat range, from the plug-in's momentary
// energies (BS.1770 gating).

#include <optional>
#include <string>
#include <vector>

#include "Analyzer/LoudnessMetrics.h"
#include "Support/Json.h"

namespace melko {

struct LoudnessSummary {
    double integratedLUFS = -120;
    double ungatedIntegratedLUFS = -120;
    std::optional<double> shortTermLUFS;
    std::optional<double> momentaryMeanLUFS;
    std::optional<double> momentaryMaxLUFS;
    std::optional<double> samplePeakDBFS;
    std::int64_t frameCount = 0;
    std::int64_t loudnessFrameCount = 0;
    std::int64_t gatedFrameCount = 0;
    double absoluteGateLUFS = -70;
    double relativeGateLUFS = -120;
    std::string method = "bs1770_k_weighted_gated_from_momentary_frames";

    Json dictionary(const std::string& trackName, float beatStart, float beatEnd) const;

    // frameCount frames in range, of which `metrics` carried loudness (stored order).
    static std::optional<LoudnessSummary> compute(std::int64_t frameCount, const std::vector<LoudnessMetrics>& metrics);
};

}  // namespace melko
