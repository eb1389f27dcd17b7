#pragma once
// How the screens name this platform's own things: the computer, the keys of the
// shortcut that opens an application's settings, the rights an install asks for,
// and what the setup automation needs from the system. The macOS wording on
// macOS, this platform's here.

#include <string>

namespace melko {

struct PlatformWords {
    std::string computer;          // "Mac", as in "on your Mac"
    std::string settingsShortcut;  // "⌘,", as menus show it
    std::string settingsKeys;      // "Cmd + ,", spelled out for a step to follow
    std::string adminRights;       // "admin password", as in "(requires admin password)"
    // What switching Melko on inside Live for the user takes, after "Melko can do
    // this for you - ".
    std::string automationAccess;
    // Why Live 11's setup reads Live's windows on screen, and what it asks for.
    std::string liveScreenReadingNote;
    // The note under the button that opens the App Management permission; empty
    // where the system has no such permission (and so no page to open).
    std::string appManagementNote;
    // What may hold up a step of the setup automation, after "Check for ".
    std::string automationHoldUps;
    // What to look at when an install with administrator rights left no file.
    std::string missingInstalledFileAdvice;
    // Where Melko's control surface script goes inside Live's world ("into the app bundle").
    std::string remoteScriptHome;
    // The Setup tab's line that the setup automation may drive Live, once nothing
    // stands in its way ("Accessibility permission granted").
    std::string automationAccessGranted;
    // The setup automation's step that gets the system's leave to drive Live
    // ("Allow Melko to control System Events").
    std::string authorizeAutomationStep;

    static const PlatformWords& current();

    // The caption under the Setup tab's combined install of the remote script (into
    // `scriptFolder`, with administrator rights when `scriptNeedsRights`) and the
    // VST3 plug-in (into the system's plug-in folder, always with them).
    static std::string componentInstallCaption(const std::string& scriptFolder, bool scriptNeedsRights);
};

}  // namespace melko
