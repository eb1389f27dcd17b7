/*
 * Fills one value from the home folder, the environment and the platform compiled for. Fields
 * common to both platforms are set first, the branch sets the rest, and a field that a branch
 * leaves out stays an empty string.
 */
#include "Platform/PlatformPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>

namespace melko {

namespace {

// USER can be missing from the environment; the password database then answers for the effective
// user, and a fixed word when it has no entry.
std::string userName() {
    const QByteArray fromEnv = qgetenv("USER");
    if (!fromEnv.isEmpty()) return fromEnv.toStdString();
    if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
    return "user";
}

}  // namespace

PlatformPaths PlatformPaths::current() {
    // Unset gives an empty prefix, so the volumes folder is "/Volumes"; with "/tmp/r" it becomes
    // "/tmp/r/Volumes".
    const std::string root = qgetenv("MELKO_PLATFORM_ROOT").toStdString();
    PlatformPaths p;
    p.home = QDir::homePath().toStdString();
    p.userApplications = p.home + "/Applications";
    p.abletonPreferences = p.home + "/Library/Preferences/Ableton";
    p.abletonUserLibraryRemoteScripts = p.home + "/Music/Ableton/User Library/Remote Scripts";
    p.audioUnitComponents = p.home + "/Library/Audio/Plug-Ins/Components";
    // The process list and the tools stay the machine's own: a moved root holds folders only.
    p.processes = "/proc";
    p.find = "/usr/bin/find";
    p.pgrep = "/usr/bin/pgrep";
#ifdef Q_OS_MACOS
    p.applications = root + "/Applications";
    p.volumes = root + "/Volumes";
    p.systemVST3 = root + "/Library/Audio/Plug-Ins/VST3";
    // The closing slash keeps a prefix comparison from matching a sibling such as "/Library2".
    p.systemLibraryPrefix = root + "/Library/";
    p.userVST3 = p.home + "/Library/Audio/Plug-Ins/VST3";
    p.claudeDesktopConfig = p.home + "/Library/Application Support/Claude/claude_desktop_config.json";
    p.liveSetProbe = root + "/tmp/dummy.als";
    p.mdfind = "/usr/bin/mdfind";
#else
    // Both fields name the same home folder here, so this one does not move with the root.
    p.applications = p.userApplications;
    p.volumes = root + "/media/" + userName();
    p.systemVST3 = root + "/usr/lib/vst3";
    p.systemLibraryPrefix = root + "/usr/lib/";
    p.userVST3 = p.home + "/.vst3";
    p.claudeDesktopConfig = p.home + "/.config/Claude/claude_desktop_config.json";
    p.liveSetProbe = root + "/tmp/dummy.als";
#endif
    return p;
}

}  // namespace melko
