// set_track_roles and get_track_roles: which track of the open Live Set is the
// kick, the bass and the lead synth, kept per set in the track-role file and
// checked against Live's current tracks (a track that only moved is healed).

#include <vector>

#include <QtGlobal>

#include "Config/TrackRoleStore.h"
#include "Platform/AbletonTransport.h"
#include "Support/Clock.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The keys that save in Live: Command on macOS, Control here.
#ifdef Q_OS_MACOS
const char* const unsavedNote =
    "The project has not been saved, so roles cannot persist. Ask the producer to save the project (Cmd+S), then set "
    "roles again. You may still use the confirmed roles for this chat.";
#else
// Sent back as an ordinary reply with status "unsaved_project" instead of being thrown, so the
// model can pass the request on to the producer.
const char* const unsavedNote =
    "The project has not been saved, so roles cannot persist. Ask the producer to save the project (Ctrl+S), then "
    "set roles again. You may still use the confirmed roles for this chat.";
#endif

// These strings are at once the argument names setTrackRoles reads, the keys in the role file and
// the keys of both replies. Renaming one leaves saved entries under the old key, and the parameter
// names in registerRoleTools have to be changed by hand to match.
const std::vector<std::string>& roleNames() {
    static const std::vector<std::string> names = {"kick", "bass", "synth_lead"};
    return names;
}

// The open set's file path; none for a set never saved.
QCoro::Task<std::optional<std::string>> songFilePath(std::shared_ptr<AbletonTransport> client) {
    const Json reply = co_await client->sendCommand("get_song_file_path");
    const std::string* path = jsonStringField(reply, "file_path");
    // A missing field and an empty path both become nullopt, so callers need a single test for an
    // unsaved set.
    if (!path || path->empty()) co_return std::nullopt;
    co_return *path;
}

// One name per regular track, in Live's order; "" for an entry without a text name.
QCoro::Task<std::vector<std::string>> liveTrackNames(std::shared_ptr<AbletonTransport> client) {
    const Json reply = co_await client->sendCommand("get_session_info");
    std::vector<std::string> names;
    const Json* tracks = jsonObjectArray(reply, "tracks");
    // Without a track list the result is empty: setTrackRoles then rejects every index except -1,
    // and getTrackRoles reports each stored track as stale.
    if (!tracks) co_return names;
    for (const Json& track : *tracks) {
        const std::string* name = jsonStringField(track, "name");
        // The placeholder keeps entry i equal to track i + 1. If a nameless second track were
        // skipped, the third would be taken for track 2 and roles would land on the wrong track.
        names.push_back(name ? *name : std::string());
    }
    co_return names;
}

// Turns each index the model sends into a track name and stores both, because the name is what
// getTrackRoles searches for once a track has moved. All indexes are checked before the single
// write at the end.
QCoro::Task<std::string> setTrackRoles(std::shared_ptr<const ToolContext> context, Json args) {
    std::vector<std::pair<std::string, std::int64_t>> pairs;
    // A role left out of the call gets no pair, so its stored value stays as it is. A -1 does make
    // a pair, since it is an answer in itself.
    for (const std::string& role : roleNames())
        if (auto index = ToolRegistry::optionalInt(args, role)) pairs.emplace_back(role, *index);
    if (pairs.empty())
        throw ToolError::invalidParameter("kick/bass/synth_lead", "provide at least one role index (-1 = role absent)");

    const std::shared_ptr<AbletonTransport> client = context->client;
    const std::optional<std::string> project = co_await songFilePath(client);
    // The path is the key roles are filed under, so without one nothing can be stored. This
    // returns before the indexes are checked.
    if (!project) {
        Json result = Json::object();
        result["status"] = "unsaved_project";
        result["note"] = unsavedNote;
        co_return ToolRegistry::toJSON(result);
    }
    const std::vector<std::string> names = co_await liveTrackNames(client);
    const auto count = static_cast<std::int64_t>(names.size());

    // Checked before the file is touched: one bad index stores nothing.
    Json results = Json::object();
    for (const auto& [role, index] : pairs) {
        // Has to come before the range check, which would refuse -1.
        if (index == -1) {
            results[role] = "confirmed_absent";
            continue;
        }
        // With 8 tracks, 1 to 8 pass while 0, 9 and -2 throw. The names[index - 1] lookups here
        // and in the write below rely on this check.
        if (index < 1 || index > count) {
            throw ToolError::invalidParameter(
                role, "track index " + std::to_string(static_cast<long long>(index)) + " out of range 1-" +
                          std::to_string(static_cast<long long>(count)) +
                          ". 0 (master) and return tracks cannot hold a role; use -1 for a role the project doesn't "
                          "have.");
        }
        // The name goes back with the index so the model can see which track the number actually
        // hit.
        Json entry = Json::object();
        entry["track_index"] = index;
        entry["track_name"] = names[static_cast<std::size_t>(index - 1)];
        results[role] = std::move(entry);
    }
    // Read once, so roles set in one call carry the same time.
    const WallClockTime now = wallClockTime(Clock::current().wallNow());
    TrackRoleStore::modify(context->trackRolesStoragePath, [&](TrackRoleStore& store) {
        // The first save for a set creates its entry here; later ones change only the roles in
        // pairs.
        auto& roles = store.projects[*project].roles;
        for (const auto& [role, index] : pairs) {
            // An empty value under the key is not the same as no key: getTrackRoles reports the
            // first as "confirmed_absent" and the second as "unconfirmed".
            if (index == -1) roles[role] = std::nullopt;
            else roles[role] = TrackRoleAssignment{names[static_cast<std::size_t>(index - 1)], index, now};
        }
        return true;
    });
    Json result = Json::object();
    result["status"] = "saved";
    result["project"] = *project;
    result["roles"] = std::move(results);
    co_return ToolRegistry::toJSON(result);
}

// Loads the saved roles, judges each against Live's current names, fills in roles never asked
// about, and writes back the index of any track that moved. In Live itself nothing is changed.
QCoro::Task<std::string> getTrackRoles(std::shared_ptr<const ToolContext> context, Json) {
    const std::shared_ptr<AbletonTransport> client = context->client;
    const std::optional<std::string> project = co_await songFilePath(client);
    if (!project) {
        Json result = Json::object();
        result["status"] = "unsaved_project";
        result["roles"] = Json::object();
        result["note"] = "Project has no saved path, so roles cannot persist. Confirm roles in-chat and suggest the "
                         "producer save the project.";
        co_return ToolRegistry::toJSON(result);
    }
    // This copy serves only for judging. The call to Live below suspends the coroutine, so the
    // file may have changed by the time moves are written, and they go through a fresh read.
    const TrackRoleStore store = TrackRoleStore::load(context->trackRolesStoragePath);
    ProjectTrackRoles roles;
    // A set with no entry leaves roles empty, and every name in roleNames then ends up
    // "unconfirmed".
    if (auto it = store.projects.find(*project); it != store.projects.end()) roles = it->second;
    const std::vector<std::string> names = co_await liveTrackNames(client);
    const auto count = static_cast<std::int64_t>(names.size());

    // A move found during the pass and written afterwards. The track name is kept so the write can
    // tell whether the role still means the same track.
    struct Move {
        std::string role;
        std::string trackName;
        std::int64_t index;
    };
    std::vector<Move> moves;
    Json results = Json::object();
    for (const auto& [role, assignment] : roles.roles) {
        Json entry = Json::object();
        if (!assignment) {
            entry["status"] = "confirmed_absent";
            results[role] = std::move(entry);
            continue;
        }
        const std::int64_t stored = assignment->trackIndex;
        // The range tests come first because they protect the names lookup: the set may have fewer
        // tracks now. A match at the stored index settles it even when the name is not unique, so
        // with "Bass" at 2 and 5 and 2 stored, the role is valid.
        if (stored >= 1 && stored <= count && names[static_cast<std::size_t>(stored - 1)] == assignment->trackName) {
            entry["status"] = "valid";
            entry["track_index"] = stored;
            entry["track_name"] = assignment->trackName;
            results[role] = std::move(entry);
            continue;
        }
        std::vector<std::int64_t> positions;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == assignment->trackName) positions.push_back(static_cast<std::int64_t>(i) + 1);
        // Only a single match identifies the track. "Kick" stored at 1 with live names Drums,
        // Kick, Bass gives positions {2}, so it moved to 2. With a second "Kick" at 4 the choice
        // would be a guess, and the role is stale, just as when no track has the name.
        if (positions.size() == 1) {
            entry["status"] = "moved";
            entry["track_index"] = positions.front();
            entry["track_name"] = assignment->trackName;
            moves.push_back({role, assignment->trackName, positions.front()});
        } else {
            // The stored name and index are reported for the model to ask about, and the file
            // entry is left alone.
            entry["status"] = "stale";
            entry["last_known_name"] = assignment->trackName;
            entry["last_known_index"] = stored;
        }
        results[role] = std::move(entry);
    }
    // Runs after the stored roles so that it fills only the gaps.
    for (const std::string& role : roleNames())
        if (!results.contains(role)) results[role] = Json{{"status", "unconfirmed"}};

    if (!moves.empty()) {
        // Healed on the file as it is now, so a role another call changed meanwhile keeps that change.
        TrackRoleStore::modify(context->trackRolesStoragePath, [&](TrackRoleStore& fresh) {
            auto project_ = fresh.projects.find(*project);
            if (project_ == fresh.projects.end()) return false;
            bool changed = false;
            for (const Move& move : moves) {
                auto role = project_->second.roles.find(move.role);
                // Skips a role that has since been removed, marked absent, given to another track
                // name, or already healed to this index. The empty test must precede the reads
                // through role->second.
                if (role == project_->second.roles.end() || !role->second ||
                    role->second->trackName != move.trackName || role->second->trackIndex == move.index)
                    continue;
                // Only the index is corrected; the name and the time saved by setTrackRoles stay.
                role->second->trackIndex = move.index;
                changed = true;
            }
            return changed;
        });
    }

    bool needsConfirmation = false;
    for (const auto& [role, entry] : results.items()) {
        const std::string status = entry.value("status", "");
        // A moved track needs no new confirmation, because its name was found in exactly one
        // place. One stale or unconfirmed role is enough to turn the overall status.
        if (status == "stale" || status == "unconfirmed") needsConfirmation = true;
    }
    Json result = Json::object();
    result["status"] = needsConfirmation ? "needs_confirmation" : "confirmed";
    result["project"] = *project;
    result["roles"] = std::move(results);
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

// All three roles are declared optional, since a call may set just one; setTrackRoles itself
// insists on at least one.
void registerRoleTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool(
        {"set_track_roles",
         "Persist producer-confirmed track roles for this project. Pass the 1-based track index for each role you "
         "confirmed, or -1 if the producer says the project has no track in that role. Track names are resolved from "
         "the live session and stored so future chats skip re-asking. Requires a saved project.",
         "session",
         {{"kick", "integer", "1-based track index of the kick drum, or -1 if none", false, std::nullopt},
          {"bass", "integer", "1-based track index of the bass, or -1 if none", false, std::nullopt},
          {"synth_lead", "integer", "1-based track index of the synth/lead, or -1 if none", false, std::nullopt}},
         registry.handler(setTrackRoles)});
    // The status words explained to the model here are the ones getTrackRoles writes, so the two
    // must change together.
    registry.registerTool(
        {"get_track_roles",
         "Read the producer-confirmed track roles (kick, bass, synth_lead) for the current project and validate them "
         "against the live session. Statuses per role: valid, moved (track reordered \u2014 index auto-healed), "
         "stale (track renamed/deleted \u2014 re-confirm with the producer), confirmed_absent (project has no such "
         "role), unconfirmed (never asked). Overall status 'needs_confirmation' means: state your best guesses from "
         "track names and confirm with the producer before mix work.",
         "session",
         {},
         registry.handler(getTrackRoles)});
}

}  // namespace melko
