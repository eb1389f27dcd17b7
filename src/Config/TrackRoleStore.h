#pragma once
// Which track of each Live Set the producer confirmed as the kick, the bass and the
// lead synth, in ~/.config/melko/track_roles.json. Nothing stays in memory between
// calls: every change reads the whole file, changes it and writes it back, under a
// lock shared by every process of ours.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QString>

#include "Support/ErrorText.h"
#include "Support/IsoDate.h"
#include "Support/Json.h"

namespace melko {

struct TrackRoleAssignment {
    std::string trackName;
    std::int64_t trackIndex = 0;  // 1-based among the set's tracks
    WallClockTime confirmedAt;
    bool operator==(const TrackRoleAssignment&) const = default;
};

struct ProjectTrackRoles {
    // Role name -> the confirmed track, or none for a role the project has no track
    // in. An absent key: never confirmed.
    std::map<std::string, std::optional<TrackRoleAssignment>> roles;
    bool operator==(const ProjectTrackRoles&) const = default;
};

// A file that could not be read, locked or written.
class TrackRoleStoreError : public TextError {
public:
    using TextError::TextError;
};

struct TrackRoleStore {
    std::map<std::string, ProjectTrackRoles> projects;  // by the set's file path as Live gives it

    bool operator==(const TrackRoleStore&) const = default;

    static QString storagePath();
    // None for anything but the file's form (a member missing or of another type, a
    // date in another form).
    static std::optional<TrackRoleStore> fromJson(const Json& object);
    Json toJson() const;

    // Never fails: a missing, unreadable or undecodable file reads as no projects.
    static TrackRoleStore load(const std::optional<QString>& path = std::nullopt);

    // Reads the file under the lock, lets `change` edit the store and, when it
    // returns true, writes the file atomically before the lock is released. A file
    // that exists but does not read is first moved aside beside it, with the time
    // in its name. Throws TrackRoleStoreError when the lock cannot be taken or the
    // file cannot be written; what `change` throws leaves the file untouched.
    static void modify(const std::optional<QString>& path, const std::function<bool(TrackRoleStore&)>& change);
};

}  // namespace melko
