#pragma once
// Where the platform keeps things: the macOS folders on macOS, their Linux
// counterparts here. MELKO_PLATFORM_ROOT moves every system folder (not the home
// folder) under one folder, for tests and runs by hand; the process list and the
// system tools are never moved. Read afresh at each call.

#include <string>

namespace melko {

struct PlatformPaths {
    std::string home;
    std::string applications;         // "/Applications"
    std::string userApplications;     // the home folder's "Applications"
    std::string volumes;              // "/Volumes"
    std::string systemVST3;           // "/Library/Audio/Plug-Ins/VST3"
    std::string systemLibraryPrefix;  // "/Library/": what counts as a system location
    std::string userVST3;
    std::string audioUnitComponents;  // the user's Audio Unit folder
    std::string abletonPreferences;   // Live's preferences folder
    std::string abletonUserLibraryRemoteScripts;
    std::string claudeDesktopConfig;
    std::string processes;  // the process table ("/proc")
    std::string mdfind;     // Spotlight's query tool; empty where there is no Spotlight (Linux)
    std::string find;
    std::string pgrep;
    std::string liveSetProbe;  // the Live Set whose handler is asked for ("/tmp/dummy.als")

    static PlatformPaths current();
};

}  // namespace melko
