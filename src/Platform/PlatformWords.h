#pragma once
// How the screens name this platform's own things: the computer, and the keys of
// the shortcut that opens an application's settings, written as the platform writes
// them. The macOS wording on macOS, this platform's here.

#include <string>

namespace melko {

struct PlatformWords {
    std::string computer;          // "Mac", as in "on your Mac"
    std::string settingsShortcut;  // "⌘,", as menus show it
    std::string settingsKeys;      // "Cmd + ,", spelled out for a step to follow

    static const PlatformWords& current();
};

}  // namespace melko
