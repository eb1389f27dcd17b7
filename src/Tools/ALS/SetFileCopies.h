#pragma once
// The copies save_project_copy makes of a Live Set's file: new files written whole
// beside their name and put in place in one step (never over another file), and
// the hidden copy that goes back over the set after Live's save. Every hidden file
// is locked while its run lives and registered with PendingRestores, so the ones a
// run left behind when its process died are known and removed by the next run.
// Blocking: off the main thread. Failures say why as the user is told it ("the
// disk is full").

#include <optional>
#include <string>

#include <QString>

#include "Tools/ALS/PendingRestores.h"

namespace melko::SetFileCopies {

// The file that `path` names, every link followed; `path` itself when it names nothing.
QString realFile(const QString& path);

// Copies `from` to a new file at `wanted`, or at the next free numbered name when
// another file took that one meanwhile; `chosen` is where it went. None, or why not.
std::optional<std::string> copyToNewFile(const QString& from, const QString& wanted, QString* chosen);

// A hidden copy of the set ("." + its name + ".melko-tmp-" + a UUID, beside it),
// registered to go back over the set: `id` restores it through PendingRestores.
struct Temporary {
    QString path;
    PendingRestores::Id id = 0;
};
std::optional<std::string> makeTemporaryCopy(const QString& set, Temporary* temporary);

// Writes the content of `from` into the file `to` itself (its inode, which other
// links share), synced and read back to check; none, or why not (`to` may then
// hold part of it).
std::optional<std::string> writeBackInPlace(const QString& from, const QString& to);

// How many names the file `path` has; 0 when it cannot be told.
int linkCount(const QString& path);

// Removes what runs whose process died left in the folder of `set`: its hidden
// copies, and the part files of any copy; none that a living run holds.
void removeLeftovers(const QString& set);

}  // namespace melko::SetFileCopies
