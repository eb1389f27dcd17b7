#pragma once
// The handler bodies of the audio tool table (AudioTools.cpp registers them), each
// in the file of its group: spectrum inspection, analyzer placement, analyzed
// tracks and loudness, instance-id sync, the collision fix. Shared: reading the "daw" argument.

#include <memory>
#include <string>

#include <QCoroTask>

#include "Platform/DAW.h"
#include "Support/Json.h"

namespace melko {

struct ToolContext;

// "logic" (exactly, as text) selects Logic Pro; anything else Live.
DAW audioToolDAW(const Json& args);

// Spectrum inspection.
QCoro::Task<std::string> getSpectrum(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> analyzeFrequencyCollision(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> getSpectralDiff(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> checkAllBackends(std::shared_ptr<const ToolContext> context, Json args);

// Analyzer placement.
QCoro::Task<std::string> getMelkoPluginInfo(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> loadMelkoToTrack(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> setupMelko(std::shared_ptr<const ToolContext> context, Json args);

// Analyzed tracks, loudness and the name sync.
QCoro::Task<std::string> listAnalyzedTracks(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> getTrackSpectrumSummary(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> getTrackLoudness(std::shared_ptr<const ToolContext> context, Json args);
QCoro::Task<std::string> syncTrackNames(std::shared_ptr<const ToolContext> context, Json args);

// The collision fix: Live's cached issue cut on every non-priority track, or one
// Logic track cut with "daw" "logic".
QCoro::Task<std::string> handleFixCollision(std::shared_ptr<const ToolContext> context, Json args);

}  // namespace melko
