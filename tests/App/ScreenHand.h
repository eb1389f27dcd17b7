#pragma once
// The whole display as a user sees it, for tests of the real windowed program:
// read with the automation's text recognition, clicked and scrolled through XTest.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include "Platform/Automation/Live11Screen.h"
#include "Platform/Automation/Live11VisualLocator.h"
#include "common/TestSupport.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Bool
#undef Status
#undef None
#undef Unsorted
#undef Always
#undef Success

namespace melko::test {

using namespace std::chrono_literals;

inline std::string normalized(const QString& text) {
    return Live11TextObservation{text.toStdString(), {}}.normalizedText();
}

// The whole display as a user sees it: read with text recognition, clicked and scrolled with XTest.
class Screen {
public:
    explicit Screen(const QString& name) : m_display(XOpenDisplay(name.toLatin1().constData())) {}
    ~Screen() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    std::vector<Live11TextObservation> read() {
        const Window root = DefaultRootWindow(m_display);
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, root, &attributes);
        m_width = attributes.width;
        m_height = attributes.height;
        XImage* image = XGetImage(m_display, root, 0, 0, static_cast<unsigned>(m_width),
                                  static_cast<unsigned>(m_height), AllPlanes, ZPixmap);
        if (!image) return {};
        // The recogniser's own threshold, taken over the whole screen, loses text in the
        // window's dark gradient, so it reads two black-on-white copies: the light text,
        // and the dark labels on light buttons.
        const int width = image->width, height = image->height;
        std::vector<int> brightness(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < width; ++x) {
                const quint32 p = row[x];
                brightness[y * width + x] = int(std::max({p & 0xFFu, (p >> 8) & 0xFFu, (p >> 16) & 0xFFu}));
            }
        }
        // A dark pixel is a label's ink when light fill lies on all four sides of it
        // close by, and mostly light around it: inside a button, not at the dark edge
        // just outside one, nor inside a light letter on the dark window.
        std::vector<long> sums(static_cast<std::size_t>(width + 1) * (height + 1));
        for (int y = 0; y < height; ++y)
            for (long x = 0, run = 0; x < width; ++x) {
                run += brightness[y * width + x];
                sums[(y + 1) * (width + 1) + x + 1] = sums[y * (width + 1) + x + 1] + run;
            }
        const auto meanAround = [&](int x, int y) {
            constexpr int radius = 10;
            const int top = std::max(0, y - radius), bottom = std::min(height, y + radius + 1);
            const int left = std::max(0, x - radius), right = std::min(width, x + radius + 1);
            const long total = sums[bottom * (width + 1) + right] - sums[top * (width + 1) + right] -
                               sums[bottom * (width + 1) + left] + sums[top * (width + 1) + left];
            return double(total) / ((bottom - top) * (right - left));
        };
        constexpr int reach = 16;
        const auto lightWithin = [&](int x, int y, int dx, int dy) {
            for (int k = 1; k <= reach; ++k) {
                const int px = x + dx * k, py = y + dy * k;
                if (px < 0 || py < 0 || px >= width || py >= height) return false;
                if (brightness[py * width + px] > 110) return true;
            }
            return false;
        };
        std::vector<quint32> light(brightness.size()), onButtons(brightness.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int b = brightness[y * width + x];
                light[y * width + x] = b > 120 ? 0u : 0x00FFFFFFu;
                const bool ink = b < 90 && lightWithin(x, y, 1, 0) && lightWithin(x, y, -1, 0) &&
                                 lightWithin(x, y, 0, 1) && lightWithin(x, y, 0, -1) && meanAround(x, y) > 100;
                onButtons[y * width + x] = ink ? 0u : 0x00FFFFFFu;
            }
        const auto* lightBytes = reinterpret_cast<const unsigned char*>(light.data());
        auto seen = recognizeText(lightBytes, width, height, width * 4);
        const auto* buttonBytes = reinterpret_cast<const unsigned char*>(onButtons.data());
        const auto labels = recognizeText(buttonBytes, width, height, width * 4, TextLayout::blocks);
        seen.insert(seen.end(), labels.begin(), labels.end());
        XDestroyImage(image);
        return seen;
    }
    // Where a line holding `text` (or, `whole`, reading just that) is, looking again until it shows.
    std::optional<Live11Point> find(const QString& text, std::chrono::milliseconds within = 60s, bool whole = false) {
        std::optional<Live11Point> found;
        const std::string wanted = normalized(text);
        test::waitUntil(
            [&] {
                const auto lines = read();
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    // The recogniser sometimes breaks a line in two: a text may run on into the next.
                    const std::string here = lines[i].normalizedText();
                    const std::string onward = i + 1 < lines.size() ? here + lines[i + 1].normalizedText() : here;
                    if (whole ? here == wanted : onward.find(wanted) != std::string::npos) {
                        found = screenPoint(lines[i], {0, 0, double(m_width), double(m_height)});
                        return true;
                    }
                }
                return false;
            },
            within);
        if (!found) rememberSeen();
        return found;
    }
    // As a hand does: onto the control, then down and up a moment apart. The pointer
    // stays where it pressed.
    void pressAt(Live11Point point) {
        XTestFakeMotionEvent(m_display, -1, int(point.x), int(point.y), CurrentTime);
        XFlush(m_display);
        QThread::msleep(100);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XFlush(m_display);
        QThread::msleep(80);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void click(Live11Point point) {
        pressAt(point);
        // Then out of the way, so no hover look changes what the next screen reads.
        QThread::msleep(100);
        XTestFakeMotionEvent(m_display, -1, std::max(0, m_width - 1), std::max(0, m_height - 1), CurrentTime);
        XFlush(m_display);
    }
    void scrollDown(int notches) {
        XTestFakeMotionEvent(m_display, -1, m_width / 2, m_height / 2, CurrentTime);
        for (int i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(m_display, 5, True, CurrentTime);
            XTestFakeButtonEvent(m_display, 5, False, CurrentTime);
        }
        // The server delivers the wheel where the pointer was; then out of the way, so
        // a control the scroll brings under the middle of the screen shows no hover look.
        XTestFakeMotionEvent(m_display, -1, std::max(0, m_width - 1), std::max(0, m_height - 1), CurrentTime);
        XFlush(m_display);
    }
    // Clicks the control labelled `text`, not a title that mentions it.
    bool press(const QString& text) {
        const auto point = find(text, 60s, true);
        if (!point) return false;
        click(*point);
        return true;
    }
    // The same, once the control stands still (a scroll may still be moving it):
    // two looks in a row find it at one place.
    bool pressWhereItStays(const QString& text) {
        return pressOnceStill([&] { return find(text, 10s, true); });
    }
    // Where the words of `text` stand whole in a line that holds more: a sidebar row
    // reads with its icon, a segmented picker as one line of all its labels. The
    // recogniser gives a line's place only, so the words' place along it is taken
    // from where their letters stand among the line's.
    std::optional<Live11Point> findWords(const QString& text, std::chrono::milliseconds within = 60s) {
        std::optional<Live11Point> found;
        const std::string wanted = normalized(text);
        test::waitUntil(
            [&] {
                for (const auto& line : read()) {
                    if (const auto point = wordsIn(line, wanted)) {
                        found = point;
                        return true;
                    }
                }
                return false;
            },
            within);
        if (!found) rememberSeen();
        return found;
    }
    bool pressWords(const QString& text) {
        const auto point = findWords(text);
        if (!point) return false;
        click(*point);
        return true;
    }
    bool pressWordsWhereTheyStay(const QString& text) {
        return pressOnceStill([&] { return findWords(text, 10s); });
    }

private:
    void rememberSeen(std::string lead = {}) {
        m_lastSeen = std::move(lead);
        for (const auto& line : read()) m_lastSeen += line.text + " | ";
    }

    template <typename Locate>
    bool pressOnceStill(Locate locate) {
        std::optional<Live11Point> previous, here;
        test::waitUntil(
            [&] {
                previous = here;
                here = locate();
                return here && here == previous;
            },
            60s);
        if (!here || here != previous) {
            rememberSeen(here ? "it was still moving; the screen read: " : "");
            return false;
        }
        click(*here);
        return true;
    }

    std::optional<Live11Point> wordsIn(const Live11TextObservation& line, const std::string& wanted) const {
        const QString raw = QString::fromStdString(line.text);
        struct Word {
            qsizetype start, end;
        };
        std::vector<Word> words;
        for (qsizetype i = 0; i < raw.size();) {
            if (raw[i].isSpace()) {
                ++i;
                continue;
            }
            const qsizetype from = i;
            while (i < raw.size() && !raw[i].isSpace()) ++i;
            words.push_back({from, i});
        }
        const auto letters = [&](const Word& word) { return normalized(raw.mid(word.start, word.end - word.start)); };
        for (std::size_t first = 0; first < words.size(); ++first) {
            // Not from a mark the recogniser made of an icon.
            if (letters(words[first]).empty()) continue;
            std::string joined;
            for (std::size_t last = first; last < words.size() && joined.size() < wanted.size(); ++last) {
                joined += letters(words[last]);
                if (joined != wanted) continue;
                const double along = double(words[first].start + words[last].end) / 2 / double(raw.size());
                const Live11Point middle = screenPoint(line, {0, 0, double(m_width), double(m_height)});
                return Live11Point{(line.bounds.minX() + along * line.bounds.width) * m_width, middle.y};
            }
        }
        return std::nullopt;
    }

    Display* m_display;
    int m_width = 0;
    int m_height = 0;

public:
    // What the screen showed when a search last failed.
    std::string m_lastSeen;
};

}  // namespace melko::test
