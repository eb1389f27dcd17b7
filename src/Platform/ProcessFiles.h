#pragma once
// The kernel's files about other processes and the mounts, read from their bytes:
// each function takes what was read of the file and looks at no more than its own
// bound of it (the reader reads just that much).

#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

namespace melko::ProcessFiles {

inline constexpr qsizetype statBytes = 1024;        // of /proc/<pid>/stat
inline constexpr qsizetype commBytes = 256;         // of /proc/<pid>/comm
inline constexpr qsizetype environBytes = 1 << 20;  // of /proc/<pid>/environ
inline constexpr qsizetype mountsBytes = 16 << 20;  // of /proc/self/mounts

// The state letter of a stat line ("<pid> (<name>) <state> ..."), none when there is none.
std::optional<char> stateOf(const QByteArray& stat);
// The process's name, trimmed; none when empty.
std::optional<std::string> nameOf(const QByteArray& comm);
// Whether the NUL-separated environment holds exactly `entry` ("NAME=value") as one
// of its entries.
bool holdsEntry(const QByteArray& environ, const QByteArray& entry);
// A field of the mounts table with its \ooo escapes (three octal digits, a byte) undone.
QString unescapedMountField(const QByteArray& field);
// The device mounted at `mountPoint` (compared clean), empty when none is.
QString deviceMountedAt(const QByteArray& mounts, const QString& mountPoint);

}  // namespace melko::ProcessFiles
