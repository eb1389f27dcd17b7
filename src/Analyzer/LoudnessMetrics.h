#pragma once
// The loudness values the analyzer plug-in may send with a frame; every field is
// absent when the plug-in did not send it.

#include <cstdint>
#include <optional>
#include <string>

#include "Support/Json.h"

namespace melko {

struct LoudnessMetrics {
    std::optional<double> integratedLUFS;         // "lufs_i"
    std::optional<double> shortTermLUFS;          // "lufs_s"
    std::optional<double> momentaryLUFS;          // "lufs_m"
    std::optional<double> integratedEnergy;       // "integrated_energy"
    std::optional<double> shortTermEnergy;        // "short_term_energy"
    std::optional<double> momentaryEnergy;        // "momentary_energy"
    std::optional<double> samplePeakDBFS;         // "sample_peak_dbfs"
    std::optional<double> sampleRate;             // "sample_rate"
    std::optional<std::int64_t> samplesAnalyzed;  // "samples_analyzed"
    std::optional<std::string> method;            // "loudness_method"

    // BS.1770 loudness of a mean-square energy; -120 for a non-finite or tiny energy.
    static double lufs(double energy);

    // Present fields under their wire keys; an empty object when none is present.
    Json dictionary() const;

    // The sample rate the frame was measured at, when it is a usable positive number.
    // Anything outside audio rates would only make every frequency meaningless. The
    // bounds are those of the rounded rate (1,000 to 1,536,000 Hz); within them
    // adding one half is exact, so truncating rounds half away from zero. Inline:
    // every frame asks.
    std::optional<int> usableSampleRate() const {
        if (!sampleRate || !(*sampleRate >= 999.5 && *sampleRate < 1'536'000.5)) return std::nullopt;
        return static_cast<int>(*sampleRate + 0.5);
    }

    bool operator==(const LoudnessMetrics&) const = default;
};

}  // namespace melko
