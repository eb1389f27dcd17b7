#pragma once
// What the screen-reading library offers the platform layer: X11 windows and their
// pictures, XTest input and Tesseract text recognition, for the Live 11 screen
// path. The library (kFileName, among the program's resources) is opened only when
// that path first runs, so no other start loads Tesseract, Leptonica or XTest.
// Both sides build this header; nothing but standard types crosses it, and no
// exception.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace melko::screenreading {

// Raised whenever the contract changes: a library of another version is refused.
inline constexpr int kVersion = 1;
inline constexpr const char* kFileName = "libmelko-screen-reading.so";
// extern "C" Module* melkoScreenReading(): the library's one entry point.
inline constexpr const char* kEntryPoint = "melkoScreenReading";

// A recognised text line, its box normalised to the picture, origin bottom left.
struct TextLine {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;
};

enum class Layout { sparse, blocks };

struct Reading {
    enum class Outcome { read, noPicture, noRecogniser };
    Outcome outcome = Outcome::read;
    std::vector<TextLine> lines;
};

struct Window {
    unsigned long id = 0;
    std::int64_t pid = 0;
    std::string title;
    bool overrideRedirect = false;
    double x = 0, y = 0, width = 0, height = 0;  // screen pixels, origin top left
};

// One connection to the X display; closed when it goes.
class Display {
public:
    virtual ~Display() = default;
    // Mapped top-level windows of these processes, top of the stack first.
    virtual std::vector<Window> windowsOf(const std::vector<std::int64_t>& pids) = 0;
    virtual void raise(unsigned long window) = 0;
    // The text lines of the window's picture (scaled 2x, sparse text).
    virtual Reading readWindow(const Window& window) = 0;
    virtual void click(int x, int y) = 0;
    // Characters without a key are skipped.
    virtual void typeText(const std::string& text) = 0;
    // macOS virtual key codes: 36 Return, 53 Escape; others do nothing.
    virtual void pressKey(int keyCode) = 0;
};

class Module {
public:
    virtual int version() const = 0;
    // The display DISPLAY names; none without one.
    virtual std::unique_ptr<Display> openDisplay() = 0;
    // Text lines of a 32-bit image (XRGB, `stride` bytes a row), scaled 2x first,
    // lines under 0.01 of its height dropped. One recognition at a time.
    virtual Reading recognize(const unsigned char* pixels, int width, int height, int stride, Layout layout) = 0;

protected:
    ~Module() = default;
};

using EntryPoint = Module* (*)();

}  // namespace melko::screenreading
