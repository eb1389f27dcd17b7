#pragma once
// The get_mix_issues handler: analyzer readiness, the open-set cache reset, analyzer
// coverage and the plug-in check for Live, bars to beats, then the Live or Logic
// analysis. Registered by the audio tool table.

#include <memory>
#include <string>

#include <QCoroTask>

#include "Support/Json.h"

namespace melko {

struct ToolContext;

QCoro::Task<std::string> getMixIssues(std::shared_ptr<const ToolContext> context, Json args);

// Clears Live's frames and every cached analysis when Live's open set is another
// one than last seen; a set path Live cannot give changes nothing.
QCoro::Task<void> clearAnalyzerCachesIfOpenProjectChanged(std::shared_ptr<const ToolContext> context);

}  // namespace melko
