#pragma once
// How Live's tracks relate, read once from "get_session_info": groups and their
// children, muted tracks (their own mute or a muted group above them), return
// tracks, and how each name is addressed for the model and for Live.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Analyzer/CrossTrackCollision.h"
#include "Support/Json.h"

namespace melko {

class AbletonTransport;

struct TrackContextResult {
    Json context = Json::object();                                   // one entry object per track name
    std::map<std::string, std::vector<std::string>> groupHierarchy;  // group -> direct children, in Live's order
    std::map<std::string, std::int64_t> trackNameToIndex;            // regular track -> Live's index from 0
    std::map<std::string, TrackRef> trackDisambiguation;             // name -> model-facing address
    std::set<std::string> mutedTrackNames;
};

// From a "get_session_info" reply; none without a "tracks" list of objects.
std::optional<TrackContextResult> trackContextFromSession(const Json& session,
                                                          const std::set<std::string>& tracksWithData);

// Asks Live for its session; none when that fails or the reply has no track list.
QCoro::Task<std::optional<TrackContextResult>> buildTrackContext(std::shared_ptr<AbletonTransport> client,
                                                                 std::set<std::string> tracksWithData);

}  // namespace melko
