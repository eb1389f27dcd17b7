#pragma once
// Which tracks are loud in the same broad band at the same time, over quarter-beat
// slots of a beat range. Pure functions.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Analyzer/TimeSeriesStore.h"

namespace melko {

struct TrackEnergy {
    std::string trackName;
    float energyDB = 0;
    bool operator==(const TrackEnergy&) const = default;
};

struct TrackCollisionIssue {
    std::string band;
    std::pair<std::int64_t, std::int64_t> freqRange;
    std::vector<TrackEnergy> tracks;  // loudest first
    float overlapRatio = 0;
    std::string severity;
    std::string suggestion;
};

struct CrossTrackCollision {
    std::vector<TrackCollisionIssue> issues;
    float beatStart = 0;
    float beatEnd = 0;
    std::string summary;
};

// How a named track is addressed in the DAW: "track", "return" or "master", and
// its model-facing index (tracks and returns from 1, the master 0).
struct TrackRef {
    std::string trackType;
    std::int64_t trackIndex = 0;
    bool operator==(const TrackRef&) const = default;
};

CrossTrackCollision analyzeCrossTrackCollision(const std::map<std::string, std::vector<SpectrumFrame>>& trackFrames,
                                               float beatStart, float beatEnd, float thresholdDB, int sampleRate,
                                               int fftSize);

// Drops the issues whose tracks all sit under one group whose own spectrum is
// already below the threshold in the issue's range.
std::vector<TrackCollisionIssue> filterCollisionsByGroupProcessing(
    const std::vector<TrackCollisionIssue>& issues,
    const std::map<std::string, std::vector<std::string>>& groupHierarchy,
    const std::map<std::string, std::vector<float>>& groupSpectrums, float thresholdDB, int sampleRate, int fftSize);

// The shortest text that reads back as the same float, with ".0" after whole numbers.
std::string shortestFloatText(float value);

}  // namespace melko
