/*
 * Builds a picture of Live's tracks from a single session reply. trackContextFromSession makes
 * several passes over the track list: the first collects names, mutes and parents, so that the
 * second can resolve a muted group wherever it stands in the list; later steps add positions,
 * return tracks and Master. buildTrackContext only fetches the reply and hands it over. Everything
 * is keyed by name, so among tracks sharing a name a later entry replaces an earlier one in the
 * maps.
 */
#include "Tools/MixIssues/TrackContext.h"

#include "Platform/AbletonTransport.h"

namespace melko {

namespace {

const char* const groupNote =
    "Group track \u2014 audio is the sum of its children. Collisions between this track and its children are "
    "expected.";
const char* const masterNote = "Master track sums all tracks. Collisions with individual tracks are expected.";

// Only a real JSON true counts; a missing field, the number 1 or the text "true" gives false.
bool trueField(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<TrackContextResult> trackContextFromSession(const Json& session,
                                                          const std::set<std::string>& tracksWithData) {
    const Json* tracks = jsonObjectArray(session, "tracks");
    if (!tracks) return std::nullopt;
    TrackContextResult result;
    std::map<std::string, bool> muteMap;
    std::map<std::string, std::string> parentMap;

    for (std::size_t i = 0; i < tracks->size(); ++i) {
        const Json& entry = (*tracks)[i];
        const std::string* name = jsonStringField(entry, "name");
        if (!name) continue;
        // Nameless entries are skipped but still counted, so the index stays the position in
        // Live's list.
        result.trackNameToIndex[*name] = static_cast<std::int64_t>(i);
        muteMap[*name] = trueField(entry, "mute");
        if (const std::string* group = jsonStringField(entry, "group_track_name")) {
            result.groupHierarchy[*group].push_back(*name);
            parentMap[*name] = *group;
        }
    }

    // The nearest muted group above a track; a cycle of group names ends the walk.
    auto mutedAncestor = [&](const std::string& name) -> std::optional<std::string> {
        // If Kick sits in Drums, Drums sits in Rhythm and only Rhythm is muted, the walk from Kick
        // passes Drums and returns "Rhythm".
        std::set<std::string> visited;
        std::string current = name;
        while (true) {
            auto parent = parentMap.find(current);
            if (parent == parentMap.end()) return std::nullopt;
            if (!visited.insert(parent->second).second) return std::nullopt;
            auto muted = muteMap.find(parent->second);
            // A parent name without an entry of its own counts as not muted, and the next round
            // ends the walk because it has no parent either.
            if (muted != muteMap.end() && muted->second) return parent->second;
            current = parent->second;
        }
    };

    for (const Json& entry : *tracks) {
        const std::string* name = jsonStringField(entry, "name");
        if (!name) continue;
        const bool muted = muteMap[*name];
        Json object = Json::object();
        const std::string* type = jsonStringField(entry, "type");
        object["type"] = type ? *type : std::string("unknown");
        object["has_melko_data"] = tracksWithData.count(*name) > 0;
        // This is the entry's own mute. A track silenced only by a group above it shows muted
        // false, audible false and the group's name in muted_by_group.
        object["muted"] = trueField(entry, "mute");
        bool audible = true;
        if (muted) {
            result.mutedTrackNames.insert(*name);
            // Groups are searched only for a track that is not muted itself, so muted_by_group is
            // absent when the track's own mute already silences it.
            audible = false;
        } else if (auto ancestor = mutedAncestor(*name)) {
            result.mutedTrackNames.insert(*name);
            audible = false;
            object["muted_by_group"] = *ancestor;
        }
        object["audible"] = audible;
        if (const std::string* group = jsonStringField(entry, "group_track_name")) object["group"] = *group;
        if (trueField(entry, "is_group")) {
            auto children = result.groupHierarchy.find(*name);
            // A group without listed children gets neither the children field nor the note.
            if (children != result.groupHierarchy.end()) {
                object["children"] = children->second;
                object["note"] = groupNote;
            }
        }
        result.context[*name] = std::move(object);
    }

    for (std::size_t i = 0; i < tracks->size(); ++i) {
        // Positions here count from 1, while trackNameToIndex counts from 0: the third track has
        // index 2 there and 3 here.
        if (const std::string* name = jsonStringField((*tracks)[i], "name"))
            result.trackDisambiguation[*name] = TrackRef{"track", static_cast<std::int64_t>(i) + 1};
    }

    if (const Json* returns = jsonObjectArray(session, "return_tracks")) {
        for (std::size_t j = 0; j < returns->size(); ++j) {
            const Json& entry = (*returns)[j];
            const std::string* name = jsonStringField(entry, "name");
            if (!name) continue;
            const bool mute = trueField(entry, "mute");
            // Only a return track's own mute is considered, as no group is looked up for it.
            // Returns are numbered separately from 1 and get no entry in trackNameToIndex.
            if (mute) result.mutedTrackNames.insert(*name);
            result.context[*name] = {{"type", "return"},
                                     {"has_melko_data", tracksWithData.count(*name) > 0},
                                     {"muted", mute},
                                     {"audible", !mute}};
            result.trackDisambiguation[*name] = TrackRef{"return", static_cast<std::int64_t>(j) + 1};
        }
    }

    // Master is not read from the session reply; it is added only when data exists under exactly
    // this name, and its entry has no muted or audible field.
    if (tracksWithData.count("Master")) {
        result.context["Master"] = {{"type", "master"}, {"has_melko_data", true}, {"note", masterNote}};
        result.trackDisambiguation["Master"] = TrackRef{"master", 0};
    }
    return result;
}

QCoro::Task<std::optional<TrackContextResult>> buildTrackContext(std::shared_ptr<AbletonTransport> client,
                                                                 std::set<std::string> tracksWithData) {
    Json session;
    try {
        session = co_await client->sendCommand("get_session_info");
    } catch (...) {
        // A failed request looks the same to the caller as a reply without a track list.
        co_return std::nullopt;
    }
    co_return trackContextFromSession(session, tracksWithData);
}

}  // namespace melko
