#pragma once
// What the X display (DISPLAY) tells about the screen and the active window;
// none without a display.

#include <optional>
#include <utility>

#include <QtGlobal>

namespace melko {

std::optional<std::pair<int, int>> x11ScreenSize();

// The process of the active window, as the window manager announces it
// (_NET_ACTIVE_WINDOW and that window's _NET_WM_PID); none without a display, an
// announced active window, or its process.
std::optional<qint64> x11ActiveProcessIdentifier();

// Readies Xlib once for this process: threads, and X errors that do not end it
// (a window may go away between two calls).
void prepareX11();

}  // namespace melko
