// A first run of the real Melko on a private Xvfb display, tried as a new user
// would: a fake Live 12 bundle in ~/Applications, the screen read with the
// automation's text recognition and clicked through XTest. The wizard finds
// Live, installs into it, offers the manual guide, and the last button ends the
// first run and shows the main window.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include "Config/UserDefaults.h"
#include "Platform/Automation/Live11Screen.h"
#include "Platform/Automation/Live11VisualLocator.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"
#include "fakes/FakeLiveUiBundle.h"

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

namespace melko {
namespace {

using namespace std::chrono_literals;
using test::Melko;
using test::PrivateDisplay;

std::string normalized(const QString& text) {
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
        // Dark text on light buttons reads as it is, light text on the dark window inverted.
        auto seen = recognizeText(reinterpret_cast<const unsigned char*>(image->data), image->width, image->height,
                                  image->bytes_per_line);
        for (int y = 0; y < image->height; ++y) {
            auto* row = reinterpret_cast<quint32*>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) row[x] ^= 0x00FFFFFFu;
        }
        auto inverted = recognizeText(reinterpret_cast<const unsigned char*>(image->data), image->width, image->height,
                                      image->bytes_per_line);
        seen.insert(seen.end(), inverted.begin(), inverted.end());
        XDestroyImage(image);
        return seen;
    }
    // Where a line holding `text` is, looking again until it shows.
    std::optional<Live11Point> find(const QString& text, std::chrono::milliseconds within = 60s) {
        std::optional<Live11Point> found;
        test::waitUntil(
            [&] {
                for (const auto& line : read())
                    if (line.normalizedText().find(normalized(text)) != std::string::npos) {
                        found = screenPoint(line, {0, 0, double(m_width), double(m_height)});
                        return true;
                    }
                return false;
            },
            within);
        if (!found) {
            m_lastSeen.clear();
            for (const auto& line : read()) m_lastSeen += line.text + " | ";
        }
        return found;
    }
    void click(Live11Point point) {
        XTestFakeMotionEvent(m_display, -1, int(point.x), int(point.y), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void scrollDown(int notches) {
        XTestFakeMotionEvent(m_display, -1, m_width / 2, m_height / 2, CurrentTime);
        for (int i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(m_display, 5, True, CurrentTime);
            XTestFakeButtonEvent(m_display, 5, False, CurrentTime);
        }
        XFlush(m_display);
    }
    // Clicks the line holding `text`.
    bool press(const QString& text) {
        const auto point = find(text);
        if (!point) return false;
        click(*point);
        return true;
    }

private:
    Display* m_display;
    int m_width = 0;
    int m_height = 0;

public:
    // What the screen showed when a search last failed.
    std::string m_lastSeen;
};

// Not run yet: the recognizer reads the wizard's titles but not its button labels
// (the windowed program draws them as plain system buttons), so the first click
// finds nothing to press.
TEST(WizardFirstRun, DISABLED_FromWelcomeThroughInstallAndTheManualGuideToTheMainWindow) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
    Screen screen(display.name());
    ASSERT_TRUE(screen.ok());

    const QString root = test::home() + QStringLiteral("/platform");
    QDir().mkpath(root);
    const QString bundle = test::makeFakeLiveUiBundle(QStringLiteral("Ableton Live 12 Suite"));
    // A user who has run Live has its User Library.
    const QString userLibrary = test::home() + QStringLiteral("/Music/Ableton/User Library");
    QDir().mkpath(userLibrary);
    UserDefaults().remove("wizardCompleted");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), test::home());
    environment.insert(QStringLiteral("MELKO_PLATFORM_ROOT"), root);
    environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("MELKO_ANALYZER_PORTS"),
                       QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(test::freeTcpPort()));

    Melko melko(environment, {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));

    ASSERT_TRUE(screen.find(QStringLiteral("Welcome to Melko"))) << screen.m_lastSeen << melko.errors.toStdString();
    ASSERT_TRUE(screen.press(QStringLiteral("Get Started")));
    ASSERT_TRUE(screen.find(QStringLiteral("Ready to Install"))) << melko.errors.toStdString();
    ASSERT_TRUE(screen.find(QStringLiteral("Ableton Live 12 Suite")));
    ASSERT_TRUE(screen.press(QStringLiteral("Install")));
    ASSERT_TRUE(screen.find(QStringLiteral("Connect Melko to Ableton"), 120s)) << melko.errors.toStdString();

    // The remote script went into the User Library, the plug-in into a VST3 folder, the choice was kept.
    EXPECT_TRUE(QFileInfo::exists(userLibrary + QStringLiteral("/Remote Scripts/Melko")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/usr/lib/vst3/Melko.vst3")) ||
                QFileInfo::exists(test::home() + QStringLiteral("/.vst3/Melko.vst3")));
    EXPECT_EQ(UserDefaults().string("abletonApplicationPath"), QFileInfo(bundle).absoluteFilePath().toStdString());

    ASSERT_TRUE(screen.press(QStringLiteral("Set Up Manually Instead")));
    ASSERT_TRUE(screen.find(QStringLiteral("Enable Melko Manually")));
    // The finish button is below the three steps.
    std::optional<Live11Point> finish;
    for (int i = 0; i < 12 && !finish; ++i) {
        screen.scrollDown(5);
        QThread::msleep(300);
        finish = screen.find(QStringLiteral("Finish Setup"), 2s);
    }
    ASSERT_TRUE(finish) << "no finish button after scrolling";
    screen.click(*finish);
    ASSERT_TRUE(screen.find(QStringLiteral("Setup Complete"))) << melko.errors.toStdString();
    ASSERT_TRUE(screen.press(QStringLiteral("Start Making Music")));

    EXPECT_TRUE(test::waitUntil([] { return UserDefaults().boolean("wizardCompleted"); }, 30s));
    // The first run ends on the chat tab, and the wizard gives way to the main window.
    EXPECT_TRUE(test::waitUntil([&] { return melko.said("tab chat selected"); }, 60s)) << melko.errors.toStdString();
    EXPECT_FALSE(screen.find(QStringLiteral("Start Making Music"), 3s));
    test::stopFakeLiveUis();
}

}  // namespace
}  // namespace melko
