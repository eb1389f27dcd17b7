/*
 * Reads Ableton Live's Preferences window and sends it clicks and keys through a screen-reading
 * library loaded at run time. One loaded module serves the whole process, while calls on the
 * screen object open a display of their own and drop it on return. A look goes from Live's process
 * ids to their windows, then to recognised lines, which become observations. Looks throw when the
 * library, the display or the text is lacking; typing, key presses and activation do nothing
 * without a display.
 */
#include "Platform/Automation/Live11Screen.h"

#include <dlfcn.h>

#include <algorithm>

#include <QCoreApplication>
#include <QFileInfo>

#include "Platform/Bundles.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/ScreenReading/ScreenReadingModule.h"
#include "Platform/Workspace.h"

namespace melko {

namespace {

namespace reading = screenreading;

// Serves two cases with one message: no display could be opened, or Live has no Preferences
// window.
InstallerError notOpen() {
    return InstallerError::installFailed("Ableton Live 11 Preferences did not open");
}

// What went wrong here: this desktop asks no permission before a window is read.
InstallerError unreadable(const std::string& why) {
    return InstallerError::installFailed("Could not read Ableton Live 11 Preferences: " + why);
}

constexpr const char* noPicture = "the X display gave no picture of its window.";
constexpr const char* noText = "no text was found in its window on the X display.";

// Terminated entries are skipped because the system may give their process number to another
// program. The list is empty when Live is not running.
std::vector<std::int64_t> liveProcesses(Workspace& workspace) {
    std::vector<std::int64_t> pids;
    for (const auto& app : workspace.runningApplications())
        if (!app.isTerminated && app.bundleIdentifier == std::string("com.ableton.live"))
            pids.push_back(app.processIdentifier);
    return pids;
}

// The screen-reading library, opened the first time the path needs it (it carries
// Tesseract, Leptonica and XTest, which no other path loads), from the program's
// resources; why it could not be, otherwise.
struct ScreenReadingLibrary {
    // Null exactly when problem holds a reason, so callers test this and report the other.
    reading::Module* module = nullptr;
    std::string problem;
};

// Qt can give the path only once an application object exists; before that the process's own link
// under /proc is followed.
std::string executablePath() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString();
}

ScreenReadingLibrary openScreenReading() {
    const std::string path = Bundles::resourceDirectory(executablePath()) + "/" + reading::kFileName;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at a
    // later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, from which a std::string must not be built, so the path stands
        // in.
        const char* why = ::dlerror();
        return {nullptr, "the screen-reading library could not be loaded (" + std::string(why ? why : path) + ")."};
    }
    const auto entry = reinterpret_cast<reading::EntryPoint>(::dlsym(library, reading::kEntryPoint));
    reading::Module* module = entry ? entry() : nullptr;
    // The version is compared before anything else is asked of the module, since one built against
    // another interface could not be called reliably.
    if (!module || module->version() != reading::kVersion)
        return {nullptr, "the screen-reading library " + path + " is not of this build."};
    // Kept open for the life of the process: its engine stays set up between looks.
    return {module, {}};
}

const ScreenReadingLibrary& screenReading() {
    // A function-local static is initialised once even when several threads arrive together, which
    // matters as looks run off the main thread. A failed load is kept too: it is not tried again
    // until the program restarts.
    static const ScreenReadingLibrary library = openScreenReading();
    return library;
}

std::vector<Live11TextObservation> observations(const reading::Reading& read) {
    std::vector<Live11TextObservation> out;
    out.reserve(read.lines.size());
    for (const auto& line : read.lines) out.push_back({line.text, {line.x, line.y, line.width, line.height}});
    return out;
}

InstallerError noRecogniser() {
    return InstallerError::installFailed("Text recognition is not available (Tesseract \"eng\" data missing)");
}

Live11Frame frameOf(const reading::Window& window) {
    return {window.x, window.y, window.width, window.height};
}

class X11Live11Screen : public Live11Screen {
public:
    explicit X11Live11Screen(std::shared_ptr<Workspace> workspace) : m_workspace(std::move(workspace)) {}

    Live11Snapshot capturePreferences() override {
        const auto display = open();
        if (!display) throw notOpen();
        const auto preferences = findPreferences(*display);
        display->raise(preferences.id);
        auto texts = read(*display, preferences);
        if (texts.empty()) throw unreadable(noText);
        // The frame was read before the window was raised, so points computed from it hold as long
        // as the window has not moved.
        return {frameOf(preferences), preferences.pid, std::move(texts)};
    }

    std::vector<Live11TextObservation> capturePreferencesAndPopups() override {
        const auto display = open();
        if (!display) throw notOpen();
        const auto preferences = findPreferences(*display);
        std::vector<Live11TextObservation> all;
        for (const auto& window : display->windowsOf({preferences.pid})) {
            // Keeps the Preferences window and override-redirect windows, the kind menus use, so
            // that text in Live's other windows cannot be mistaken for a menu entry. The merged
            // lines come back without frames: they tell whether a text is present, not where to
            // click.
            if (window.title != "Preferences" && !window.overrideRedirect) continue;
            auto texts = read(*display, window);
            all.insert(all.end(), texts.begin(), texts.end());
        }
        // One window without text is accepted; this fails when none of them gave any. A window
        // without a picture has already thrown in read.
        if (all.empty()) throw unreadable(noText);
        return all;
    }

    bool popupOpen() override {
        const auto display = open(false);
        if (!display) return false;
        const auto windows = display->windowsOf(liveProcesses(*m_workspace));
        return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.overrideRedirect; });
    }

    // Does nothing when that process no longer has a window titled "Preferences".
    void activate(qint64 processIdentifier) override {
        const auto display = open(false);
        if (!display) return;
        for (const auto& window : display->windowsOf({std::int64_t(processIdentifier)}))
            if (window.title == "Preferences") display->raise(window.id);
    }

    void click(Live11Point point) override {
        const auto display = open(false);
        // A click that cannot be sent is reported, unlike typeText and pressKey, which return
        // silently.
        if (!display) throw InstallerError::installFailed("Could not click the detected Ableton Live 11 control");
        // The casts drop the fraction, so 512.9 becomes 512.
        display->click(static_cast<int>(point.x), static_cast<int>(point.y));
    }

    void typeText(const std::string& text) override {
        if (const auto display = open(false)) display->typeText(text);
    }

    void pressKey(int keyCode) override {
        if (const auto display = open(false)) display->pressKey(keyCode);
    }

private:
    // The display, through the library; without the library a look says why, and
    // the other calls act as without a display.
    static std::unique_ptr<reading::Display> open(bool looking = true) {
        const ScreenReadingLibrary& library = screenReading();
        if (!library.module) {
            if (looking) throw unreadable(library.problem);
            return nullptr;
        }
        // The result is passed on untested, so callers check for null even when the library is
        // loaded.
        return library.module->openDisplay();
    }

    // Turns the two failure outcomes into exceptions. An empty list can still come back, and the
    // caller decides whether that is an error.
    static std::vector<Live11TextObservation> read(reading::Display& display, const reading::Window& window) {
        const reading::Reading result = display.readWindow(window);
        if (result.outcome == reading::Reading::Outcome::noPicture) throw unreadable(noPicture);
        if (result.outcome == reading::Reading::Outcome::noRecogniser) throw noRecogniser();
        return observations(result);
    }

    reading::Window findPreferences(reading::Display& display) {
        for (const auto& window : display.windowsOf(liveProcesses(*m_workspace)))
            if (window.title == "Preferences" && !window.overrideRedirect) return window;
        throw notOpen();
    }

    std::shared_ptr<Workspace> m_workspace;
};

}  // namespace

// With a frame at (100, 50) of 800 by 600 and a box centred on (0.25, 0.75), x is 100 + 0.25 * 800
// = 300 and y is 50 + (1 - 0.75) * 600 = 200.
Live11Point screenPoint(const Live11TextObservation& observation, const Live11Frame& frame) {
    return {frame.x + observation.bounds.midX() * frame.width,
            frame.y + (1 - observation.bounds.midY()) * frame.height};
}

std::vector<Live11TextObservation> recognizeText(const unsigned char* pixels, int width, int height, int stride,
                                                 TextLayout layout) {
    // An image without area has no lines, and this answer comes before the library is needed, so
    // it does not throw where the library is missing.
    if (width <= 0 || height <= 0) return {};
    const ScreenReadingLibrary& library = screenReading();
    if (!library.module) throw InstallerError::installFailed("Text recognition is not available: " + library.problem);
    const reading::Reading result =
        library.module->recognize(pixels, width, height, stride,
                                  layout == TextLayout::blocks ? reading::Layout::blocks : reading::Layout::sparse);
    if (result.outcome == reading::Reading::Outcome::noRecogniser) throw noRecogniser();
    return observations(result);
}

std::shared_ptr<Live11Screen> makeX11Live11Screen(std::shared_ptr<Workspace> workspace) {
    return std::make_shared<X11Live11Screen>(std::move(workspace));
}

}  // namespace melko
