#pragma once
// Whether a folder is one that no other user controls: it is this user's (or, where
// asked, root's) and no other user may write in it, through its mode's bit for
// others or through its group. A group lets nobody else in only when its one member
// is this user, counting the users whose primary group it is, as a secure shell
// judges a group-writable folder.

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>

namespace melko::FolderTrust {

// The machine's accounts as far as the group check reads them.
struct Account {
    std::string name;
    uid_t user = 0;
    gid_t primaryGroup = 0;
};
struct Group {
    gid_t id = 0;
    std::vector<std::string> members;  // named in the group's own entry
};
struct Accounts {
    std::vector<Account> users;
    std::vector<Group> groups;
};

// Tests stand in for the system's account database with their own; none: the
// system's again.
void setAccountsForTests(std::optional<Accounts> accounts);

// Whether a user other than `user` is in `group`.
bool groupHasOthers(gid_t group, uid_t user);

// Whether users other than this one may write in what `entry` describes.
bool othersMayWrite(const struct stat& entry);

// "0755" for a mode.
QString modeText(mode_t mode);

// Why `folder` (followed when it is a link) is not one only this user controls:
// "<folder> belongs to another user (uid 1001)", "<folder> (a link to <target>) may
// be written by other users (mode 0777)", "<folder> is not a folder", ...; empty
// when it is, and when nothing is there. `rootCounts`: a folder of root's counts as
// this user's (root can do anything anyway), as for a folder administrators keep.
QString refusal(const QString& folder, bool rootCounts);

}  // namespace melko::FolderTrust
