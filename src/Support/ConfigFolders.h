#pragma once
// The folders Melko keeps its configuration and conversations in (~/.config/melko
// and the user defaults' ~/.config/Melko) are the user's alone: every folder in
// them 0700, every file 0600. A folder there that another user owns, or that others
// may write in (reached through a link or not), may hold what they put there, so
// nothing is read from it or made in it, as a secure shell refuses such a folder;
// the reason is said instead. A file in them that another user made is not read.

#include <QString>
#include <QStringList>

namespace melko::ConfigFolders {

// ~/.config/melko and ~/.config/Melko, read from the environment at every call.
QStringList roots();

// Why `folder` may not hold Melko's files (it is followed when it is a link):
// "<folder> belongs to another user (uid 1001)", "<folder> may be written by other
// users (mode 0777)", ...; empty when it may, and when nothing is there yet.
QString folderRefusal(const QString& folder);

// Why the file (or link) at `path` is not read: another user made it, or it is a
// link to another user's file. "<path> belongs to another user (uid 1001)", "<path>
// (a link to <target>) belongs to another user (uid 1001)"; empty otherwise.
QString fileRefusal(const QString& path);

// Why nothing may be read from or made at `path`: the refusal of the first of its
// folders from the root it lies in down to `path` itself, or of `path` itself when
// it is a file another user made; empty for a path in none of the roots.
QString refusal(const QString& path);

// At start: every folder of the roots' trees closed to 0700 and every file to 0600
// where they are this user's, links never followed; a folder refused is left as it
// is (and not entered), and a file of another user's as it is: each said in the
// log and returned (the folders first).
QStringList closeAtStart();

}  // namespace melko::ConfigFolders
