#pragma once
// The work behind get_mix_issues: the collisions between Live's tracks over a beat
// range (clock gate and auto-capture, muted tracks left out, group processing and
// verdicts, the raw analysis cached under an id), and the plain analysis of Logic's
// tracks by analyzer instance id.

#include <memory>
#include <set>
#include <string>

#include <QCoroTask>

#include "Support/Json.h"

namespace melko {

class ResultCache;
class TimeSeriesStore;
struct ToolContext;

// The get_mix_issues result object for Live, or an error object ("error" and
// "do_not_substitute"). Both bounds 0: the store's whole range. Never throws.
QCoro::Task<Json> executeMixIssuesAnalysis(std::shared_ptr<const ToolContext> context,
                                           std::shared_ptr<TimeSeriesStore> store, std::shared_ptr<ResultCache> cache,
                                           float beatStart, float beatEnd, float threshold,
                                           std::set<std::string> uncoveredTrackNames);

// The Logic result (tracks are instance ids), or a refusal, as JSON text.
std::string executeLogicMixIssues(TimeSeriesStore& store, float beatStart, float beatEnd, float threshold);

// Which suggestion a joined group verdict gives: 1 resolved, 2 partly addressed,
// 3 worsened, 4 none of these.
int groupVerdictRule(const std::string& verdict);

}  // namespace melko
