#pragma once
// The installer without its window, where there is no display to show one on and
// nothing needs one (the installed copy is not started).

#include <QStringList>

namespace melko {

class Installer;

namespace HeadlessInstall {

// What the program says, on one line, when its window cannot be shown.
inline constexpr const char* needsDisplayMessage =
    "Install Melko needs a display for its window: run it under X11 (DISPLAY) or with QT_QPA_PLATFORM=offscreen, "
    "or add --no-launch to install without a window.";

// Whether the window has somewhere to show: a platform asked for by -platform or
// QT_QPA_PLATFORM that is not X11 counts (Qt names it itself when it has no such
// one); X11, asked for or by default, counts when its display answers.
bool windowPlatformAvailable(const QStringList& arguments);

// Runs the procedure on this thread: the window's closing status line on
// standard output and 0 (a note about what stayed behind on standard error), or
// the error's text on standard error and 1.
int run(const Installer& installer);

}  // namespace HeadlessInstall

}  // namespace melko
