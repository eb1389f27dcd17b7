#include "Platform/Automation/X11Screen.h"

#if MELKO_HAVE_SCREEN_READING
#include <X11/Xlib.h>
#endif

namespace melko {

std::optional<std::pair<int, int>> x11ScreenSize() {
#if MELKO_HAVE_SCREEN_READING
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const int screen = DefaultScreen(display);
    const std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    XCloseDisplay(display);
    return size;
#else
    return std::nullopt;
#endif
}

}  // namespace melko
