/*
 * Supplies the platform's wording from one constant table picked at compile time, and builds the
 * one caption that also depends on values known at run time. On Linux that caption takes its words
 * for the rights from the table and the plug-in folder from PlatformPaths.
 */
#include "Platform/PlatformWords.h"

#include <QtGlobal>

#include "Platform/PlatformPaths.h"

namespace melko {

// The table is built at the first call and then shared, so callers may keep references to its
// strings.
const PlatformWords& PlatformWords::current() {
#ifdef Q_OS_MACOS
    // The strings fill the fields by position. They all have the same type, so a swapped pair
    // still compiles; a new field needs its text at the same place in both branches.
    static const PlatformWords words{
        "Mac",
        "\u2318,",
        "Cmd + ,",
        "admin password",
        "that requires the macOS Accessibility permission, which lets it click through Ableton's preferences",
        "Live 11 will also ask for Screen Recording. Its Preferences window hides its controls from macOS, so Melko "
        "reads Ableton's own windows on screen to find the switches it needs to flip. Nothing is recorded, saved, or "
        "sent anywhere, and no other app is ever read.",
        "Grant Melko App Management permission if macOS blocks changes inside Ableton Live.",
        "a macOS permission or Ableton dialog",
        "Check that Melko has App Management permission in System Settings > Privacy & Security.",
        "the app bundle",
        "Accessibility permission granted",
        "Allow Melko to control System Events",
    };
#else
    // Control stands where macOS has Command, as Qt's native key texts write it.
    // This desktop asks no permission before one program clicks through another's
    // windows or reads them on screen, and has no App Management permission.
    static const PlatformWords words{
        "computer",
        "Ctrl+,",
        "Ctrl + ,",
        "administrator rights",
        "it clicks through Ableton's preferences itself, with no permission to grant",
        "Live 11's Preferences window hides its controls from other programs, so Melko reads Ableton's own windows "
        "on screen to find the switches it needs to flip. Nothing is recorded, saved, or sent anywhere, and no other "
        "app is ever read.",
        "",
        "an Ableton dialog",
        "Check that the folder is on a disk that can be written to, then try again.",
        "Live's User Library",
        "No permission to grant: Melko clicks through Ableton's settings itself",
        // The step starts the helper process that drives Live's windows.
        "Start Melko's setup helper",
    };
#endif
    return words;
}

// On Linux, "/home/a/Scripts" without rights gives "Installs the Remote Script to /home/a/Scripts/
// (no administrator rights needed) and the VST3 plugin to ...". The slash is added here, so the
// folder comes without one. On macOS the text is fixed and both parameters go unused.
std::string PlatformWords::componentInstallCaption(const std::string& scriptFolder, bool scriptNeedsRights) {
#ifdef Q_OS_MACOS
    (void)scriptFolder;
    (void)scriptNeedsRights;
    return "Installs to the Ableton app bundle (requires admin password)";
#else
    const std::string& rights = current().adminRights;
    return "Installs the Remote Script to " + scriptFolder + "/ (" +
           (scriptNeedsRights ? "requires " + rights : "no " + rights + " needed") + ") and the VST3 plugin to " +
           PlatformPaths::current().systemVST3 + "/ (requires " + rights + ")";
#endif
}

}  // namespace melko
