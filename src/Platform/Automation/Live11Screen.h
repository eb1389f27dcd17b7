#pragma once
// What the Live 11 settings actions need of the screen: a look at Live's
// Preferences window (and its pop-up menus) as recognised text lines, and
// synthetic clicks and keys. On Linux: X11 capture, Tesseract and XTest, in the
// screen-reading library (Platform/ScreenReading), which the first look, click or
// recognition opens; a look says so when it cannot be opened. Blocking: call it
// off the main thread.

#include <memory>
#include <string>
#include <vector>

#include <QtGlobal>

#include "Platform/Automation/Live11VisualLocator.h"

namespace melko {

class Workspace;

struct Live11Frame {
    double x = 0, y = 0, width = 0, height = 0;  // screen points, origin top left
    bool operator==(const Live11Frame&) const = default;
};

struct Live11Snapshot {
    Live11Frame frame;
    qint64 processIdentifier = 0;
    std::vector<Live11TextObservation> observations;
};

// The screen point of an observation: the centre of its box, the recogniser's
// bottom-up axis turned into the screen's top-down one.
struct Live11Point {
    double x = 0, y = 0;
    bool operator==(const Live11Point&) const = default;
};
Live11Point screenPoint(const Live11TextObservation& observation, const Live11Frame& frame);

class Live11Screen {
public:
    virtual ~Live11Screen() = default;
    // The Preferences window, brought forward, and its texts. InstallerError when
    // there is none ("... did not open") or it shows no text ("Could not read ...").
    virtual Live11Snapshot capturePreferences() = 0;
    // The texts of the Preferences window and of the pop-up menus of its process.
    virtual std::vector<Live11TextObservation> capturePreferencesAndPopups() = 0;
    // Whether a pop-up menu of that process is showing.
    virtual bool popupOpen() = 0;
    virtual void activate(qint64 processIdentifier) = 0;
    virtual void click(Live11Point point) = 0;
    virtual void typeText(const std::string& text) = 0;
    // macOS virtual key codes: 36 Return, 53 Escape.
    virtual void pressKey(int keyCode) = 0;
};

// X11 capture scaled 2x, Tesseract ("eng", sparse text), XTest input, on the
// display of DISPLAY; Live's windows found by _NET_WM_PID among the processes
// the workspace knows as Live.
std::shared_ptr<Live11Screen> makeX11Live11Screen(std::shared_ptr<Workspace> workspace);

// How the recogniser looks for lines: scattered labels (Live's dialogs), or blocks
// of text, which also finds small bold labels that the sparse look passes over.
enum class TextLayout { sparse, blocks };

// Text lines of a 32-bit image (XRGB, `stride` bytes a row), scaled 2x first,
// normalised to the image, lines under 0.01 of its height dropped. InstallerError
// when there is no recogniser (its library or its "eng" data missing).
std::vector<Live11TextObservation> recognizeText(const unsigned char* pixels, int width, int height, int stride,
                                                 TextLayout layout = TextLayout::sparse);

}  // namespace melko
