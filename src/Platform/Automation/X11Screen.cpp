/*
 * Reads the default screen's size and the active window's process from the X display. Each query
 * opens its own connection and closes it before returning, so no display is kept between calls,
 * and prepareX11() runs before the connection is opened. When built without X11, the same
 * functions exist and answer nullopt.
 */
#include "Platform/Automation/X11Screen.h"

#include <mutex>

#if MELKO_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace melko {

#if MELKO_HAVE_X11

namespace {

// Xlib's default handler prints the error and exits the process, and the value returned here is
// ignored.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;  // a window that went away between two calls is not fatal
}

// A window property that holds one 32-bit value (whatever type its setter gave it).
std::optional<unsigned long> property(Display* display, Window window, const char* name) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // True means only look the atom up: if nobody has interned the name, no window can carry the
    // property.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None || XGetWindowProperty(display, window, atom, 0, 1, False, AnyPropertyType, &actualType, &format,
                                           &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib delivers format 32 data as an array of C longs, 8 bytes each on 64-bit Linux, hence the
    // cast to unsigned long.
    if (data && actualType != None && format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

}  // namespace

void prepareX11() {
    static std::once_flag once;
    std::call_once(once, [] {
        // XInitThreads() has to come before other Xlib calls.
        XInitThreads();
        XSetErrorHandler(ignoreXErrors);
    });
}

std::optional<std::pair<int, int>> x11ScreenSize() {
    prepareX11();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const int screen = DefaultScreen(display);
    const std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    XCloseDisplay(display);
    return size;
}

std::optional<qint64> x11ActiveProcessIdentifier() {
    prepareX11();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<qint64> pid;
    const auto window = property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
    if (window && *window != None) {
        if (const auto owner = property(display, static_cast<Window>(*window), "_NET_WM_PID"); owner && *owner > 0)
            pid = static_cast<qint64>(*owner);
    }
    XCloseDisplay(display);
    return pid;
}

#else

void prepareX11() {}

std::optional<std::pair<int, int>> x11ScreenSize() {
    return std::nullopt;
}

std::optional<qint64> x11ActiveProcessIdentifier() {
    return std::nullopt;
}

#endif

}  // namespace melko
