#include "Platform/Automation/Live11Screen.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include "Platform/Automation/X11Screen.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/Workspace.h"

#if MELKO_HAVE_SCREEN_READING
#include <dlfcn.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#endif

namespace melko {

namespace {

InstallerError notOpen() {
    return InstallerError::installFailed("Ableton Live 11 Preferences did not open");
}

// What went wrong here: this desktop asks no permission before a window is read.
InstallerError unreadable(const char* why) {
    return InstallerError::installFailed(std::string("Could not read Ableton Live 11 Preferences: ") + why);
}

constexpr const char* noPicture = "the X display gave no picture of its window.";
constexpr const char* noText = "no text was found in its window on the X display.";

std::vector<qint64> liveProcesses(Workspace& workspace) {
    std::vector<qint64> pids;
    for (const auto& app : workspace.runningApplications())
        if (!app.isTerminated && app.bundleIdentifier == std::string("com.ableton.live"))
            pids.push_back(app.processIdentifier);
    return pids;
}

}  // namespace

Live11Point screenPoint(const Live11TextObservation& observation, const Live11Frame& frame) {
    return {frame.x + observation.bounds.midX() * frame.width,
            frame.y + (1 - observation.bounds.midY()) * frame.height};
}

#if MELKO_HAVE_SCREEN_READING

namespace {

class DisplayConnection {
public:
    DisplayConnection() {
        prepareX11();
        m_display = XOpenDisplay(nullptr);
    }
    ~DisplayConnection() {
        if (m_display) XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }

private:
    Display* m_display = nullptr;
};

struct XWindowInfo {
    Window window = 0;
    qint64 pid = 0;
    std::string title;
    bool overrideRedirect = false;
    Live11Frame frame;
};

std::optional<unsigned long> cardinal(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    if (format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

std::string title(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return text;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        text = name;
        XFree(name);
    }
    return text;
}

// Mapped top-level windows of these processes, top of the stack first.
std::vector<XWindowInfo> windowsOf(Display* display, const std::vector<qint64>& pids) {
    std::vector<XWindowInfo> out;
    const Window root = DefaultRootWindow(display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return out;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        const auto pid = cardinal(display, children[i], pidAtom);
        if (!pid || std::find(pids.begin(), pids.end(), static_cast<qint64>(*pid)) == pids.end()) continue;
        int x = 0, y = 0;
        Window ignored = 0;
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &ignored);
        out.push_back({children[i],
                       static_cast<qint64>(*pid),
                       title(display, children[i]),
                       attributes.override_redirect != 0,
                       {double(x), double(y), double(attributes.width), double(attributes.height)}});
    }
    if (children) XFree(children);
    return out;
}

std::vector<Live11TextObservation> captureWindow(Display* display, const XWindowInfo& window) {
    const int width = std::max(1, static_cast<int>(window.frame.width));
    const int height = std::max(1, static_cast<int>(window.frame.height));
    XImage* image = XGetImage(display, window.window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) throw unreadable(noPicture);
    std::vector<Live11TextObservation> out;
    if (image->bits_per_pixel == 32)
        out = recognizeText(reinterpret_cast<unsigned char*>(image->data), width, height, image->bytes_per_line);
    XDestroyImage(image);
    return out;
}

// One engine for the process, set up once (loading the language data costs more
// than a look) and used by one look at a time.
std::mutex g_engineLock;

tesseract::TessBaseAPI* engine() {
    static std::unique_ptr<tesseract::TessBaseAPI> api;
    static bool ready = false;
    if (!api) {
        api = std::make_unique<tesseract::TessBaseAPI>();
        api->SetVariable("debug_file", "/dev/null");
        ready = api->Init(nullptr, "eng") == 0;
        if (ready) {
            // Widget text is dark on light: reading each line a second time inverted only costs time.
            api->SetVariable("tessedit_do_invert", "0");
        }
    }
    return ready ? api.get() : nullptr;
}

// The recogniser's OpenMP threads spin while they wait; beside other work they slow
// a look down many times over. One thread for the looks of this process.
void singleThreadedRecognition() {
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

class X11Live11Screen : public Live11Screen {
public:
    explicit X11Live11Screen(std::shared_ptr<Workspace> workspace) : m_workspace(std::move(workspace)) {}

    Live11Snapshot capturePreferences() override {
        DisplayConnection display;
        if (!display.get()) throw notOpen();
        const auto preferences = findPreferences(display.get());
        raise(display.get(), preferences.window);
        auto observations = captureWindow(display.get(), preferences);
        if (observations.empty()) throw unreadable(noText);
        return {preferences.frame, preferences.pid, std::move(observations)};
    }

    std::vector<Live11TextObservation> capturePreferencesAndPopups() override {
        DisplayConnection display;
        if (!display.get()) throw notOpen();
        const auto preferences = findPreferences(display.get());
        std::vector<Live11TextObservation> all;
        for (const auto& window : windowsOf(display.get(), {preferences.pid})) {
            if (window.title != "Preferences" && !window.overrideRedirect) continue;
            auto texts = captureWindow(display.get(), window);
            all.insert(all.end(), texts.begin(), texts.end());
        }
        if (all.empty()) throw unreadable(noText);
        return all;
    }

    bool popupOpen() override {
        DisplayConnection display;
        if (!display.get()) return false;
        const auto windows = windowsOf(display.get(), liveProcesses(*m_workspace));
        return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.overrideRedirect; });
    }

    void activate(qint64 processIdentifier) override {
        DisplayConnection display;
        if (!display.get()) return;
        for (const auto& window : windowsOf(display.get(), {processIdentifier}))
            if (window.title == "Preferences") raise(display.get(), window.window);
    }

    void click(Live11Point point) override {
        DisplayConnection display;
        if (!display.get()) throw InstallerError::installFailed("Could not click the detected Ableton Live 11 control");
        XTestFakeMotionEvent(display.get(), -1, static_cast<int>(point.x), static_cast<int>(point.y), CurrentTime);
        XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
        XFlush(display.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
        XSync(display.get(), False);
    }

    void typeText(const std::string& text) override {
        DisplayConnection display;
        if (!display.get()) return;
        const KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
        for (char c : text) {
            const KeySym sym = XStringToKeysym(std::string(1, c).c_str());
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
            if (code == 0) continue;  // a character without a key is skipped
            const bool capital = c >= 'A' && c <= 'Z';
            if (capital) XTestFakeKeyEvent(display.get(), shift, True, CurrentTime);
            XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
            XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
            if (capital) XTestFakeKeyEvent(display.get(), shift, False, CurrentTime);
        }
        XSync(display.get(), False);
    }

    void pressKey(int keyCode) override {
        DisplayConnection display;
        if (!display.get()) return;
        const KeySym sym = keyCode == 36 ? XK_Return : keyCode == 53 ? XK_Escape : NoSymbol;
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
        if (code == 0) return;
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
        XSync(display.get(), False);
    }

private:
    XWindowInfo findPreferences(Display* display) {
        for (const auto& window : windowsOf(display, liveProcesses(*m_workspace)))
            if (window.title == "Preferences" && !window.overrideRedirect) return window;
        throw notOpen();
    }

    static void raise(Display* display, Window window) {
        XRaiseWindow(display, window);
        XSync(display, False);
    }

    std::shared_ptr<Workspace> m_workspace;
};

}  // namespace

std::vector<Live11TextObservation> recognizeText(const unsigned char* pixels, int width, int height, int stride,
                                                 TextLayout layout) {
    if (width <= 0 || height <= 0) return {};
    std::lock_guard guard(g_engineLock);
    singleThreadedRecognition();
    tesseract::TessBaseAPI* api = engine();
    if (!api) throw InstallerError::installFailed("Text recognition is not available (Tesseract \"eng\" data missing)");
    Pix* source = pixCreate(width, height, 32);
    l_uint32* data = pixGetData(source);
    const int wpl = pixGetWpl(source);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = row + x * 4;  // B, G, R, X
            composeRGBPixel(p[2], p[1], p[0], data + y * wpl + x);
        }
    }
    // Twice the size: small widget text is below what the recogniser reads well.
    Pix* scaled = pixScale(source, 2.0f, 2.0f);
    pixDestroy(&source);
    if (!scaled) return {};
    const double w = pixGetWidth(scaled), h = pixGetHeight(scaled);
    api->SetPageSegMode(layout == TextLayout::blocks ? tesseract::PSM_AUTO : tesseract::PSM_SPARSE_TEXT);
    api->SetImage(scaled);
    api->SetSourceResolution(144);
    std::vector<Live11TextObservation> out;
    if (api->Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                std::string line(text.get());
                while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
                while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
                const double lineHeight = (bottom - top) / h;
                if (line.empty() || lineHeight < 0.01) continue;
                out.push_back({line, {left / w, 1 - bottom / h, (right - left) / w, lineHeight}});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api->Clear();
    pixDestroy(&scaled);
    return out;
}

std::shared_ptr<Live11Screen> makeX11Live11Screen(std::shared_ptr<Workspace> workspace) {
    return std::make_shared<X11Live11Screen>(std::move(workspace));
}

#else

namespace {

// A build without X11 and Tesseract: no Live 11 window can be seen.
class NoLive11Screen : public Live11Screen {
public:
    Live11Snapshot capturePreferences() override { throw notOpen(); }
    std::vector<Live11TextObservation> capturePreferencesAndPopups() override { throw notOpen(); }
    bool popupOpen() override { return false; }
    void activate(qint64) override {}
    void click(Live11Point) override {
        throw InstallerError::installFailed("Could not click the detected Ableton Live 11 control");
    }
    void typeText(const std::string&) override {}
    void pressKey(int) override {}
};

}  // namespace

std::vector<Live11TextObservation> recognizeText(const unsigned char*, int, int, int, TextLayout) {
    return {};
}

std::shared_ptr<Live11Screen> makeX11Live11Screen(std::shared_ptr<Workspace>) {
    return std::make_shared<NoLive11Screen>();
}

#endif

}  // namespace melko
