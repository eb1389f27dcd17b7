#pragma once
// Files frames that Live's analyzers sent under their numeric instance ids under
// the tracks' names: the mapping comes from Live ("get_instance_mapping"), else
// from the open set's file through setwright's "instance-ids".

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

namespace melko {

class TimeSeriesStore;
struct ToolContext;

// A non-empty name of which every character is numeric by the Unicode rule.
bool isNumericTrackName(const std::string& name);

struct InstanceMapping {
    std::map<std::string, std::string> mapping;  // instance id -> track name
    // Set when "get_instance_mapping" failed and the caller asked to stop there.
    std::optional<std::string> liveFailure;
};

// Live's mapping (its text entries), else setwright's when Live gave none. With
// `stopOnLiveFailure` a failing command ends the search with its description.
QCoro::Task<InstanceMapping> obtainInstanceMapping(std::shared_ptr<const ToolContext> context, bool stopOnLiveFailure);

// Sets an alias per entry, then moves the frames stored under the ids; returns the
// number of tracks moved.
int applyInstanceMapping(TimeSeriesStore& store, const std::map<std::string, std::string>& mapping);

// The silent sync the analysis tools run before reading Live's frames: nothing
// unless the store holds a numeric Live track name; never throws.
QCoro::Task<void> syncInstanceIDsIfNeeded(std::shared_ptr<const ToolContext> context,
                                          std::shared_ptr<TimeSeriesStore> store);

}  // namespace melko
