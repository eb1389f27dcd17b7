/*
 * Judges whether a folder is under one user's sole control, from its type, owner and mode as lstat
 * and stat report them. refusal() runs the checks and words the first that fails; the write check
 * asks groupHasOthers() only when the mode lets the group write. That question goes to the
 * accounts set for tests if there are any, else to the system's databases. One mutex guards both
 * the test accounts and the getpwent walk. Whatever cannot be looked up counts as shared, so doubt
 * ends in a refusal.
 */
#include "Support/FolderTrust.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace melko::FolderTrust {

namespace {

std::mutex g_accountsMutex;
std::optional<Accounts> g_testAccounts;

// The system's answer. getpwent walks one database cursor for the whole process:
// one walk at a time.
bool systemGroupHasOthers(gid_t group, uid_t user) {
    // An entry too large for this buffer makes getgrgid_r fail, which counts as a group with
    // others in it.
    std::vector<char> groupText(256 * 1024);
    struct group groupEntry {};
    struct group* entry = nullptr;
    // No such group: nobody can be told apart from anybody, so it is not the user's alone.
    if (::getgrgid_r(group, &groupEntry, groupText.data(), groupText.size(), &entry) != 0 || !entry) return true;
    std::vector<char> userText(16 * 1024);
    passwd userEntry{};
    passwd* self = nullptr;
    if (::getpwuid_r(user, &userEntry, userText.data(), userText.size(), &self) != 0 || !self) return true;
    int members = 0;
    for (char** member = entry->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, self->pw_name) != 0) return true;
        ++members;
    }
    // The group's own entry usually leaves out users who have it as their primary group, so the
    // password database is walked for them too.
    std::lock_guard lock(g_accountsMutex);
    ::setpwent();
    passwd account{};
    passwd* found = nullptr;
    std::vector<char> accountText(16 * 1024);
    bool others = false;
    while (::getpwent_r(&account, accountText.data(), accountText.size(), &found) == 0 && found) {
        if (found->pw_gid != group) continue;
        if (found->pw_uid != user) {
            others = true;
            break;
        }
        // A user both listed and with this primary group is counted twice; only zero or not zero
        // matters.
        ++members;
    }
    ::endpwent();
    // A group with no member at all is a program's (set-group-id), not the user's.
    return others || members == 0;
}

bool testGroupHasOthers(const Accounts& accounts, gid_t group, uid_t user) {
    std::string name;
    for (const Account& account : accounts.users)
        if (account.user == user) name = account.name;
    int members = 0;
    bool known = false;
    for (const Group& entry : accounts.groups) {
        if (entry.id != group) continue;
        known = true;
        for (const std::string& member : entry.members) {
            if (member != name) return true;
            ++members;
        }
    }
    if (!known) return true;
    for (const Account& account : accounts.users) {
        if (account.primaryGroup != group) continue;
        if (account.user != user) return true;
        ++members;
    }
    return members == 0;
}

}  // namespace

void setAccountsForTests(std::optional<Accounts> accounts) {
    std::lock_guard lock(g_accountsMutex);
    g_testAccounts = std::move(accounts);
}

bool groupHasOthers(gid_t group, uid_t user) {
    {
        // The block ends the lock before systemGroupHasOthers() takes the same mutex, which is not
        // recursive: holding it across that call would deadlock.
        std::lock_guard lock(g_accountsMutex);
        if (g_testAccounts) return testGroupHasOthers(*g_testAccounts, group, user);
    }
    return systemGroupHasOthers(group, user);
}

bool othersMayWrite(const struct stat& entry) {
    if (entry.st_mode & S_IWOTH) return true;
    return (entry.st_mode & S_IWGRP) && groupHasOthers(entry.st_gid, ::geteuid());
}

QString modeText(mode_t mode) {
    // The mask drops the file type bits: 040755 becomes "755", padded to "0755".
    return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

QString refusal(const QString& folder, bool rootCounts) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat entry {};
    // lstat sees a link itself, so a dangling link is reported below, while a name with nothing
    // behind it passes as empty.
    if (::lstat(name.constData(), &entry) != 0) {
        if (errno == ENOENT) return {};
        return folder + QStringLiteral(" cannot be looked at (") + QString::fromLocal8Bit(std::strerror(errno)) +
               QLatin1Char(')');
    }
    QString what = folder;
    if (S_ISLNK(entry.st_mode)) {
        const QString target = QFileInfo(folder).symLinkTarget();
        // stat overwrites `entry`, so the checks of type, owner and mode below judge the link's
        // target.
        if (::stat(name.constData(), &entry) != 0)
            return folder + QStringLiteral(" is a link to ") + target + QStringLiteral(", which is not there");
        what = folder + QStringLiteral(" (a link to ") + target + QLatin1Char(')');
    }
    if (!S_ISDIR(entry.st_mode)) return what + QStringLiteral(" is not a folder");
    if (entry.st_uid != ::geteuid() && !(rootCounts && entry.st_uid == 0))
        return what + QStringLiteral(" belongs to another user (uid ") + QString::number(entry.st_uid) +
               QLatin1Char(')');
    if (othersMayWrite(entry))
        return what + QStringLiteral(" may be written by other users (mode ") + modeText(entry.st_mode) +
               QLatin1Char(')');
    return {};
}

}  // namespace melko::FolderTrust
